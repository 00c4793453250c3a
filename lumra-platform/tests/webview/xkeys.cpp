// Kept apart: Xlib's macros clash with GoogleTest's names.
#include "webview/xkeys.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace lumra::platform::webview {

void press_together(const std::vector<std::string>& keysyms) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) throw std::runtime_error("no display for key presses");
  std::vector<KeyCode> codes;
  for (const auto& k : keysyms) codes.push_back(XKeysymToKeycode(d, XStringToKeysym(k.c_str())));
  for (KeyCode k : codes) XTestFakeKeyEvent(d, k, True, 0);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(d, *it, False, 0);
  XFlush(d);
  XCloseDisplay(d);
}

void click_at(int x, int y) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) throw std::runtime_error("no display for a click");
  XTestFakeMotionEvent(d, -1, x, y, 0);
  XTestFakeButtonEvent(d, 1, True, 0);
  XTestFakeButtonEvent(d, 1, False, 0);
  XFlush(d);
  XCloseDisplay(d);
}

void drag(int from_x, int from_y, int to_x, int to_y) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) throw std::runtime_error("no display for a drag");
  XTestFakeMotionEvent(d, -1, from_x, from_y, 0);
  XTestFakeButtonEvent(d, 1, True, 0);
  XFlush(d);
  // The page asks the core to start the move; give that a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  for (int i = 1; i <= 10; ++i) {
    XTestFakeMotionEvent(d, -1, from_x + (to_x - from_x) * i / 10,
                         from_y + (to_y - from_y) * i / 10, 0);
    XFlush(d);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  XTestFakeButtonEvent(d, 1, False, 0);
  XFlush(d);
  XCloseDisplay(d);
}

}  // namespace lumra::platform::webview
