#pragma once

// Quitting and restarting. Closing the last window keeps the program in the tray while
// its icon is there; a programmatic exit is always honoured. When the loop ends the
// ordered shutdown runs, then the process ends at once with the code that was asked
// for, or the program starts again in its place.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/neighbours.hpp"

namespace lumra::app {

// The code with which an installed update asks for a new start.
inline constexpr int kRestartCode = 2147483647;
inline constexpr std::chrono::seconds kEngineBound{10};
inline constexpr std::chrono::seconds kModelBound{5};

// What the exit requests so far said.
struct Quitting {
  std::atomic<bool> restarting{false};
  std::atomic<int> code{0};
};
Quitting& quitting();

// An exit request: without a code (the last window closed) it is turned down while the
// tray icon "lumra" exists; with one it decides whether the exit is a restart.
void on_exit_request(Handle h, platform::webview::ExitRequest& request);

// The ordered shutdown; everything that must reach the disk is written here, because
// the process then ends without running destructors.
void shut_down(Handle h);

// Ends the process at once: `cleanup` (the web-view layer's own), the threads still
// running stopped and joined (within a bound), both standard streams flushed, then the
// exit with `code`; no destructors or exit handlers run.
[[noreturn]] void end_now(const std::function<void()>& cleanup, int code);

// Replaces the process with a new start of the program (the same arguments); when that
// fails, the line goes to standard error and the process ends with status 1.
[[noreturn]] void restart(const std::function<void()>& cleanup,
                          const std::vector<std::string>& args);

}  // namespace lumra::app
