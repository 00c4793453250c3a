#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumra::platform::webview {

// Presses the keys (X11 key names) together on the current display, then lets go.
void press_together(const std::vector<std::string>& keysyms);

// Presses the keys (X11 key names) in order and holds them (true), or lets them go in
// the other order (false).
void hold_keys(const std::vector<std::string>& keysyms, bool down);

// A key code of the keymap that gives `keysym` (0 when none does), and one that gives
// nothing.
unsigned keycode_of(const std::string& keysym);
unsigned spare_keycode();

// Puts the keys (X11 key names) on `keycode` in the keymap, as a program that types a
// character the keymap lacks does; in place on the server when this returns.
void set_keysyms(unsigned keycode, const std::vector<std::string>& keysyms);

// The modifiers locked now (X core mask bits, as Caps Lock sets Lock).
unsigned locked_modifiers();

// Whether another client could grab `keysym` with exactly `modifiers` (X core mask bits)
// on the root window now, that is, no client holds that combination.
bool grab_is_free(const std::string& keysym, unsigned modifiers);

// Moves the pointer to (x, y) on the screen and clicks the left button.
void click_at(int x, int y);

// Presses the left button at `from`, waits `pause` for the move to begin, drags to `to`
// in steps and lets go.
void drag(int from_x, int from_y, int to_x, int to_y,
          std::chrono::milliseconds pause = std::chrono::milliseconds(600));

// Presses (true) or lets go of the left button where the pointer is.
void left_button(bool down);

// The window manager's state atoms ("_NET_WM_STATE_ABOVE", ...) of the client window
// titled `title`; empty when there is none.
std::vector<std::string> wm_state(const std::string& title);

// The workspace of the client window titled `title` (0xFFFFFFFF: every one).
unsigned long wm_desktop(const std::string& title);

// Titles of the client windows from bottom to top, as the window manager stacks them.
std::vector<std::string> stacking();

// The title of the window the window manager made active (empty when it has none);
// nothing when no window is.
std::optional<std::string> active_title();

// A window's own pixels as the X server holds them: 0xAARRGGBB, the colour premultiplied
// by its alpha (opaque where the window has none).
struct WindowPixels {
  int width = 0, height = 0;
  std::vector<std::uint32_t> argb;  // rows top to bottom
  std::uint32_t at(int x, int y) const { return argb[static_cast<std::size_t>(y * width + x)]; }
};

// Those of the shown window titled `title` (XGetImage); nothing when there is none.
std::optional<WindowPixels> window_pixels(const std::string& title);

}  // namespace lumra::platform::webview
