#pragma once

// The program's entry and the assembly of the application around the web-view layer:
// the single-instance hand-over, the shared state objects, the command and window-event
// handlers, the configuration built on a thread of its own, and the event loop, which
// runs the setup sequence first and the shutdown last.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/neighbours.hpp"

namespace lumra::app {

struct RunOptions {
  std::vector<std::string> args;  // the program's own arguments, the path first
  // Makes the web-view layer; the WebKitGTK one when empty.
  std::function<std::expected<std::unique_ptr<platform::webview::App>, Error>(const AppConfig&)>
      make_ui;
  // The pages' commands, registered after the shared state objects; none: every call is
  // refused as not found.
  std::function<platform::webview::CommandHandler(Handle)> commands;
  // Puts other neighbours in place before anything reaches them (a test's probe).
  std::function<void(Neighbours&)> neighbours;
};

// Never returns: the process ends inside the exit path or starts again.
[[noreturn]] void run(RunOptions options);

// What every window event goes through first.
void window_event(Handle h, const WindowPtr& window, platform::webview::WindowEvent& event);

// Registers the shared state objects, in their order.
void register_shared_states(States& states);
// Gives the shared states that need it the application handle.
void bind_shared_states(Handle h);

// Builds `build` on a thread with an 8 MiB stack and waits for it; what it throws or
// fails with ends the process with status 101.
AppConfig build_on_config_thread(const std::function<std::expected<AppConfig, Error>()>& build);

// The first thing the program does: the broken-pipe signal ignored, then the
// large-block cache step (which may start the program again).
void enter();

}  // namespace lumra::app
