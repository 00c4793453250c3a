#pragma once

// One running copy per user: the first process holds a lock and listens on a Unix socket
// in the user's runtime folder; a later one hands its arguments over there and ends
// (successfully), and the running one brings forward the window that fits its state.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lumra/platform/webview/app.hpp"
#include "os/app.hpp"
#include "settings/record.hpp"

namespace lumra::os::instance {

// The status a second launch ends with once it has handed over: its work is done.
inline constexpr int kHandedOverStatus = 0;

struct Launch {
  std::vector<std::string> args;  // the first is the program's path
  std::string cwd;
};

class Plugin {
 public:
  enum class Outcome {
    First,       // this process is the one instance and listens for others
    HandedOver,  // another instance runs and has the arguments
    Unanswered,  // another instance holds the lock but did not take the arguments
  };
  explicit Plugin(std::filesystem::path dir) : dir_(std::move(dir)) {}
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // `on_second` runs on the listening thread for every later launch.
  Outcome start(const Launch& self, std::function<void(Launch)> on_second);
  const std::filesystem::path& dir() const { return dir_; }

 private:
  void listen_loop(std::stop_token stop);
  void listen_until(std::stop_token stop, int wake);

  std::filesystem::path dir_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::function<void(Launch)> on_second_;
  std::jthread thread_;
};

// $XDG_RUNTIME_DIR/lumra-instance, else /tmp/lumra-<uid>: made 0700, refused when it is
// a link or someone else's.
std::optional<std::filesystem::path> default_dir();
// None when a settings file is named by LUMRA_CONFIG or preview mode is on.
std::unique_ptr<Plugin> plugin(bool preview_mode);

// What the hand-over needs of the running application.
struct Running {
  platform::webview::App* app = nullptr;
  std::function<settings::Settings()> settings;
  std::function<bool()> unreadable;  // the settings file was unreadable and not replaced
  std::function<bool()> is_running;  // a live session runs
  std::function<bool()> one_on_one;  // the window shell's face-to-face flag
  OpenWindow open;
};

// The window a second launch brings forward.
std::string window_for(const settings::Settings& s, bool unreadable, bool running, bool one_on_one);
void second_launch(const Running& app, const std::vector<std::string>& args);
[[noreturn]] void end_profile_taken();

}  // namespace lumra::os::instance
