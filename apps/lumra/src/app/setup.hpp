#pragma once

// The setup sequence: run once when the event loop starts. It prepares the folders and
// crash capture, reads the settings, registers the application state, opens the first
// window, puts up the tray, the menu bar and the shortcuts, and starts the background
// services that live for the rest of the process. An error ends the start.

#include <expected>
#include <string>

#include "app/neighbours.hpp"

namespace lumra::app {

[[nodiscard]] std::expected<void, Error> setup(Handle h);

// The first window: "setup" until first-run setup is done, then "start"; with a named
// settings file or in preview mode "room" for the room view, else "captions".
std::string first_window(bool setup_done, bool preview, bool named, const Settings& s,
                         bool one_on_one);

// How long prepared models are kept after a session, from `keep_warm_minutes`.
std::chrono::seconds keep_time(std::uint32_t minutes);

}  // namespace lumra::app
