#pragma once

#include <string>
#include <vector>

namespace lumra::platform::webview {

// Presses the keys (X11 key names) together on the current display, then lets go.
void press_together(const std::vector<std::string>& keysyms);

// Moves the pointer to (x, y) on the screen and clicks the left button.
void click_at(int x, int y);

// Presses the left button at `from`, waits, drags to `to` in steps and lets go.
void drag(int from_x, int from_y, int to_x, int to_y);

}  // namespace lumra::platform::webview
