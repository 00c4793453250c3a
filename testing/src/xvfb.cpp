#include "lumra/testing/xvfb.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "lumra/testing/eventually.hpp"
#include "lumra/testing/files.hpp"

namespace lumra::testing {

namespace {

using namespace std::chrono_literals;

bool exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

template <class F>
bool wait_until(F ready, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return ready();
}

// A lock file whose server is gone is left by a crash; Xvfb takes such a number over.
bool display_in_use(const std::string& num) {
  std::string lock = "/tmp/.X" + num + "-lock";
  if (!exists(lock)) return exists("/tmp/.X11-unix/X" + num);
  std::string text;
  try {
    text = read_file(lock);
  } catch (const std::exception&) {
    return true;
  }
  long pid = std::atol(text.c_str());
  return pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace

ScreenImage::Rgb ScreenImage::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return {};
  std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

ScreenImage read_ppm(const std::string& bytes) {
  std::size_t pos = 0;
  auto token = [&]() -> std::string {
    for (;;) {
      while (pos < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
      if (pos < bytes.size() && bytes[pos] == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
        continue;
      }
      break;
    }
    std::size_t start = pos;
    while (pos < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
    return bytes.substr(start, pos - start);
  };
  if (token() != "P6") return {};
  int w = std::atoi(token().c_str()), h = std::atoi(token().c_str());
  if (token() != "255" || w <= 0 || h <= 0) return {};
  ++pos;  // the one white-space byte before the pixels
  std::size_t need = static_cast<std::size_t>(w) * h * 3;
  if (bytes.size() < pos + need) return {};
  ScreenImage img;
  img.width = w;
  img.height = h;
  img.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                 bytes.begin() + static_cast<std::ptrdiff_t>(pos + need));
  return img;
}

XDisplay::XDisplay(int width, int height) : dir_(std::make_unique<TempDir>("lumra-x")) {
  std::string xvfb = find_program("Xvfb").string();
  if (xvfb.empty()) throw std::runtime_error("Xvfb is not installed");
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // Start from a number that differs between concurrent test programs.
  int first = 100 + static_cast<int>(getpid() % 400);
  for (int i = 0; i < 50 && name_.empty(); ++i) {
    int n = first + i;
    std::string num = std::to_string(n);
    if (display_in_use(num)) continue;
    ChildOptions o;
    o.stdout_path = o.stderr_path = *dir_ / ("xvfb-" + num + ".log");
    Child c = Child::start({xvfb, ":" + num, "-screen", "0", screen, "-nolisten", "tcp"}, o);
    // Ours once its lock names it: another test may have raced for the same number.
    auto owned = [&] {
      try {
        return std::atol(read_file("/tmp/.X" + num + "-lock").c_str()) == c.pid() &&
               exists("/tmp/.X11-unix/X" + num);
      } catch (const std::exception&) {
        return false;
      }
    };
    bool up = wait_until([&] { return owned() || !c.running(); }, kPatience);
    if (up && c.running() && owned()) {
      name_ = ":" + num;
      xvfb_ = std::move(c);
    }
  }
  if (name_.empty()) throw std::runtime_error("no free display number for Xvfb");
  // The socket shows before the server takes clients; ask it something first.
  bool answering = wait_until(
      [&] {
        RunOptions o;
        o.env = {"DISPLAY=" + name_};
        o.timeout = 30s;
        return run({"xdpyinfo"}, o).ok();
      },
      kPatience);
  if (!answering) throw std::runtime_error("Xvfb on " + name_ + " does not answer");

  // Everything the desktop's programs keep (caches, settings, recent files, the
  // accessibility bus's socket) goes into private folders, never the user's own.
  std::vector<std::pair<std::string, std::string>> session = {
      {"XDG_RUNTIME_DIR", (*dir_ / "run").string()},
      {"XDG_CONFIG_HOME", (*dir_ / "config").string()},
      {"XDG_CACHE_HOME", (*dir_ / "cache").string()},
      {"XDG_DATA_HOME", (*dir_ / "data").string()},
      {"GSETTINGS_BACKEND", "memory"},
      {"MESA_SHADER_CACHE_DISABLE", "true"},
      {"NO_AT_BRIDGE", "1"},
      {"GTK_A11Y", "none"}};
  std::vector<std::string> session_env;
  for (const auto& [key, value] : session) {
    if (key.starts_with("XDG_")) std::filesystem::create_directories(value);
    session_env.push_back(key + "=" + value);
  }
  std::filesystem::permissions(*dir_ / "run", std::filesystem::perms::owner_all);

  std::string bus_path = (*dir_ / "bus").string();
  ChildOptions quiet;
  quiet.stdout_path = quiet.stderr_path = *dir_ / "bus.log";
  quiet.env = session_env;
  bus_ = Child::start(
      {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus_path},
      quiet);
  if (!wait_until([&] { return exists(bus_path) || !bus_.running(); }, kPatience) ||
      !bus_.running()) {
    throw std::runtime_error("the session bus did not start");
  }

  auto set = [&](const char* key, const std::string& value) {
    const char* old = std::getenv(key);
    saved_env_.emplace_back(key, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(key, value.c_str(), 1);
  };
  set("DISPLAY", name_);
  set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus_path);
  for (const auto& [key, value] : session) set(key.c_str(), value);

  ChildOptions wm;
  wm.stdout_path = wm.stderr_path = *dir_ / "openbox.log";
  wm.env = session_env;
  wm.env.push_back("DISPLAY=" + name_);
  // GLib's allocator settings that a sanitizer run sets for our own programs are not for
  // the window manager: with the slice allocator off and freed blocks cleared, openbox
  // falls over mid-test (signal 11), and no window opened after that is managed.
  wm.env.push_back("G_SLICE=");
  wm.env.push_back("G_DEBUG=");
  auto takes_display = [&] {
    RunOptions o;
    o.env = {"DISPLAY=" + name_};
    o.timeout = 30s;
    RunResult r = run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, o);
    return r.ok() && r.out.find("window id") != std::string::npos;
  };
  // Under a heavy load openbox now and then fails to connect at its start; try again.
  bool managed = false;
  for (int attempt = 0; attempt < 3 && !managed; ++attempt) {
    wm_ = Child::start({"openbox", "--sm-disable"}, wm);
    managed = wait_until([&] { return takes_display() || !wm_.running(); }, 60s) && wm_.running() &&
              takes_display();
    if (!managed) std::this_thread::sleep_for(300ms);
  }
  if (!managed) {
    std::string log;
    try {
      log = read_file(*dir_ / "openbox.log");
    } catch (const std::exception&) {
    }
    throw std::runtime_error("openbox did not take the display " + name_ +
                             (wm_.running() ? "" : " (it ended)") + ": " + log);
  }
}

XDisplay::~XDisplay() {
  wm_.stop();
  bus_.stop();
  xvfb_.stop();
  // Programs that drew on the display (a web view's helper processes) end when it
  // goes; give them a moment so that nothing writes into the folders after they are
  // removed.
  std::this_thread::sleep_for(300ms);
  for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
    if (it->second) {
      setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      unsetenv(it->first.c_str());
    }
  }
}

ScreenImage XDisplay::capture() const {
  std::filesystem::path out = *dir_ / "screen.ppm";
  RunOptions o;
  o.env = {"DISPLAY=" + name_};
  // A loaded machine takes its time over a whole screen; the limit only stops a hang.
  o.timeout = kPatience;
  RunResult r = run({"import", "-window", "root", "-depth", "8", "ppm:" + out.string()}, o);
  if (!r.ok())
    throw std::runtime_error("import could not take the screen" +
                             std::string(r.timed_out ? " in time" : "") + ": " + r.err);
  return read_ppm(read_file(out));
}

}  // namespace lumra::testing
