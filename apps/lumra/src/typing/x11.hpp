#pragma once

// The desktop of an X11 session: the focused window and its process from the window
// manager's hints, the server's own input focus, activation through the window manager,
// synthetic keys through XTest.
// Characters the keymap lacks are lent spare keycodes, noted on the display, and given back
// once the window has read the keys of a text; what a run that was killed left, or one that
// quit while a window may still have been reading, is taken back at the next start. Keys
// go out with the user's locks, latches and layout group set aside where these would make
// them other characters, and put back right after.

#include <chrono>
#include <memory>

#include "typing/insert.hpp"

namespace lumra::typing {

// Opens its own connection to $DISPLAY; without one every operation answers "no display".
// `read_wait`: how long the window in front gets to confirm it has read the keys typed
// with a borrowed keycode, each time one is needed again or given back. A window that
// cannot confirm (it takes no pings) gets a fixed time instead, and a text for which that
// was needed is answered unsure (Desktop::unsure_part). `still_read`: how long such a
// window may still be reading keys sent to it: their keycodes keep their characters as
// long, and a text that must give one to another character meanwhile is answered unsure.
std::unique_ptr<Desktop> x11_desktop(
    std::chrono::milliseconds read_wait = std::chrono::seconds(10),
    std::chrono::milliseconds still_read = std::chrono::seconds(30));

// Takes back the keycodes that a run which never gave them back lent, where they still hold
// what it put there. Nothing without a display.
void give_back_left_keys();

}  // namespace lumra::typing
