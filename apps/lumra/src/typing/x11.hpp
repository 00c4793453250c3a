#pragma once

// The desktop of an X11 session: the focused window and its process from the window
// manager's hints, the server's own input focus, activation through the window manager,
// synthetic keys through XTest.
// Characters the keymap lacks are put on spare keycodes for as long as this object lives.

#include <chrono>
#include <memory>

#include "typing/insert.hpp"

namespace lumra::typing {

// Opens its own connection to $DISPLAY; without one every operation answers "no display".
// `read_wait`: how long the window in front gets to confirm it has read the keys typed
// with a borrowed keycode, each time one is needed again or given back. A window that
// cannot confirm (it takes no pings) gets a fixed time instead, and a text for which that
// was needed is answered unsure (Desktop::unsure_from).
std::unique_ptr<Desktop> x11_desktop(
    std::chrono::milliseconds read_wait = std::chrono::seconds(10));

}  // namespace lumra::typing
