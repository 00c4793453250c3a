#pragma once

// Media viewing as the application holds it: the subtitle keeping of the live runs, one
// for the program in the application state, and the engine host's view of it, the file
// runs and the screen text reader.

#include <atomic>
#include <chrono>
#include <memory>

#include "app/handle.hpp"
#include "host/neighbours.hpp"
#include "viewing/subtitles.hpp"

namespace lumra::app {

class Keeping {
 public:
  Keeping();
  Keeping(const Keeping&) = delete;
  Keeping& operator=(const Keeping&) = delete;

  viewing::Subtitles& subtitles() { return subtitles_; }
  // Ends the run's keeping; the windows are told when a session had been open.
  void end();
  // Where "subtitles-keeping" goes: the web-view layer of the handle that reached it.
  void bind(platform::webview::App* ui) { ui_.store(ui); }

 private:
  void tell(const base::Json& status);

  std::atomic<platform::webview::App*> ui_{nullptr};
  viewing::Subtitles subtitles_;  // last: its writer ends before the rest goes
};

// The application state's keeping, bound to the handle's windows.
Keeping& keeping(Handle h);

// The engine host's view of media viewing over the application state.
std::shared_ptr<host::Viewing> host_viewing(Handle h);

// At quit: a file run is cancelled and awaited at most `limit`; the live keeping's last
// rewrite is made.
void quit_viewing(Handle h, std::chrono::nanoseconds limit);

}  // namespace lumra::app
