#include "lumra/testing/pulse.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "lumra/testing/eventually.hpp"
#include "lumra/testing/files.hpp"

namespace lumra::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool PulseDaemon::available() { return !find_program("pulseaudio").empty(); }

PulseDaemon::PulseDaemon(const std::string& modules)
    : dir_("lumra-pulse"), socket_(dir_ / "native") {
  const std::string d = dir_.path().string();
  fs::create_directories(dir_ / "home");
  fs::create_directories(dir_ / "run");
  ::chmod((dir_ / "run").c_str(), 0700);
  const fs::path script = dir_ / "default.pa";
  write_file(script, "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                         socket_.string() + "\n" + modules);
  ChildOptions options;
  options.env = {"HOME=" + d + "/home", "XDG_RUNTIME_DIR=" + d + "/run",
                 "XDG_CONFIG_HOME=" + d + "/home/.config", "PULSE_RUNTIME_PATH=" + d + "/run/pulse",
                 "PULSE_STATE_PATH=" + d + "/state"};
  options.stdout_path = dir_ / "daemon.log";
  options.stderr_path = options.stdout_path;
  child_ = Child::start({find_program("pulseaudio").string(), "-n", "-F", script.string(),
                         "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=true",
                         "--system=false", "--use-pid-file=false", "--realtime=false",
                         "--high-priority=false", "--log-target=stderr"},
                        options);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!fs::exists(socket_) && child_.running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  if (!fs::exists(socket_)) {
    child_.stop();
    throw std::runtime_error("the PulseAudio daemon did not start:\n" + log());
  }
}

PulseDaemon::~PulseDaemon() { child_.stop(); }

std::string PulseDaemon::log() const {
  std::error_code ec;
  if (!fs::exists(dir_ / "daemon.log", ec)) return {};
  return read_file(dir_ / "daemon.log");
}

void PulseDaemon::kill() {
  child_.signal(SIGKILL);
  (void)child_.wait_for(5s);
}

}  // namespace lumra::testing
