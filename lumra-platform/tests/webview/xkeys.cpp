// Kept apart: Xlib's macros clash with GoogleTest's names.
#include "webview/xkeys.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <stdexcept>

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

}  // namespace lumra::platform::webview
