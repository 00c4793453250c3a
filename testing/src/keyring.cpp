#include "lumra/testing/keyring.hpp"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "lumra/testing/eventually.hpp"
#include "lumra/testing/files.hpp"

namespace lumra::testing {
namespace {

using namespace std::chrono_literals;

template <class Ready>
bool wait_until(Ready ready, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

}  // namespace

KeyringSession::KeyringSession() : home_("lumra-keyring") {
  std::filesystem::create_directory(home_ / "run");
  ::chmod((home_ / "run").c_str(), 0700);
  auto address_file = home_ / "bus-address";
  ChildOptions bus_options;
  bus_options.stdout_path = address_file;
  bus_options.stderr_path = home_ / "bus.log";
  bus_ = Child::start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, bus_options);
  if (!wait_until(
          [&] {
            std::ifstream in(address_file);
            std::getline(in, address_);
            return !address_.empty() && in.good();
          },
          kPatience))
    throw std::runtime_error("the private session bus did not start");

  ChildOptions keyring_options;
  keyring_options.env = env();
  keyring_options.stdin_pipe = true;
  keyring_options.stdout_path = home_ / "keyring.log";
  keyring_options.stderr_path = home_ / "keyring.log";
  keyring_ =
      Child::start({"gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"},
                   keyring_options);
  keyring_.write_stdin("PASS");
  keyring_.close_stdin();
  // Asking the owner never activates a second keyring through the bus.
  RunOptions ask;
  ask.env = env();
  ask.timeout = 30s;
  if (!wait_until(
          [&] {
            auto r = run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                          "string:org.freedesktop.secrets"},
                         ask);
            return r.ok() && r.out.find("boolean true") != std::string::npos;
          },
          kPatience))
    throw std::runtime_error("the keyring did not come up on the private bus");
}

KeyringSession::~KeyringSession() {
  keyring_.stop();
  bus_.stop();
}

std::vector<std::string> KeyringSession::env() const {
  return {"DBUS_SESSION_BUS_ADDRESS=" + address_, "HOME=" + home_.path().string(),
          "XDG_RUNTIME_DIR=" + (home_ / "run").string()};
}

}  // namespace lumra::testing
