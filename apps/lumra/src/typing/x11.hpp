#pragma once

// The desktop of an X11 session: the focused window and its process from the window
// manager's hints, the server's own input focus, activation through the window manager,
// synthetic keys through XTest.
// Characters the keymap lacks are put on spare keycodes for as long as this object lives.

#include <memory>

#include "typing/insert.hpp"

namespace lumra::typing {

// Opens its own connection to $DISPLAY; without one every operation answers "no display".
std::unique_ptr<Desktop> x11_desktop();

}  // namespace lumra::typing
