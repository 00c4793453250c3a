#pragma once

// What the X server tells of a client window found by its title (kept out of the tests'
// headers: Xlib's macros clash with theirs).

#include <string>

namespace lumra::shell::test {

// The client window's id; 0 when none has that title.
unsigned long x_window(const std::string& title);
// How many rectangles make up its input shape (0: every click passes through).
int input_rects(unsigned long window);
// Whether the window manager keeps it above the others.
bool kept_above(const std::string& title);

}  // namespace lumra::shell::test
