// Kept apart: Xlib's macros clash with GoogleTest's names.
#include "webview/xkeys.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <functional>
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

void hold_keys(const std::vector<std::string>& keysyms, bool down) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) throw std::runtime_error("no display for key presses");
  std::vector<KeyCode> codes;
  for (const auto& k : keysyms) codes.push_back(XKeysymToKeycode(d, XStringToKeysym(k.c_str())));
  if (down) {
    for (KeyCode k : codes) XTestFakeKeyEvent(d, k, True, 0);
  } else {
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(d, *it, False, 0);
  }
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

void drag(int from_x, int from_y, int to_x, int to_y, std::chrono::milliseconds pause) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) throw std::runtime_error("no display for a drag");
  XTestFakeMotionEvent(d, -1, from_x, from_y, 0);
  XTestFakeButtonEvent(d, 1, True, 0);
  XFlush(d);
  // The page asks the core to start the move; give that a moment.
  std::this_thread::sleep_for(pause);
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

void left_button(bool down) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) throw std::runtime_error("no display for a button");
  XTestFakeButtonEvent(d, 1, down ? True : False, 0);
  XFlush(d);
  XCloseDisplay(d);
}

namespace {

std::vector<unsigned long> property(Display* d, Window w, const char* name, Atom type) {
  Atom actual;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1024, False, type, &actual, &format,
                         &n, &after, &data) == Success &&
      data && format == 32) {
    auto* v = reinterpret_cast<unsigned long*>(data);
    out.assign(v, v + n);
  }
  if (data) XFree(data);
  return out;
}

std::string title_of(Display* d, Window w) {
  Atom actual;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(d, "UTF8_STRING", False), &actual, &format, &n, &after,
                         &data) == Success &&
      data) {
    out.assign(reinterpret_cast<char*>(data), n);
  }
  if (data) XFree(data);
  return out;
}

template <class F>
auto with_display(F f) -> decltype(f(static_cast<Display*>(nullptr))) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) throw std::runtime_error("no display");
  auto out = f(d);
  XCloseDisplay(d);
  return out;
}

}  // namespace

unsigned keycode_of(const std::string& keysym) {
  return with_display(
      [&](Display* d) -> unsigned { return XKeysymToKeycode(d, XStringToKeysym(keysym.c_str())); });
}

unsigned spare_keycode() {
  return with_display([](Display* d) -> unsigned {
    int low = 0, high = 0, per = 0;
    XDisplayKeycodes(d, &low, &high);
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(low), high - low + 1, &per);
    unsigned found = 0;
    for (int code = high; code >= low && !found; --code) {
      const KeySym* row = syms + (code - low) * per;
      if (std::all_of(row, row + per, [](KeySym s) { return s == NoSymbol; }))
        found = static_cast<unsigned>(code);
    }
    XFree(syms);
    return found;
  });
}

unsigned locked_modifiers() {
  return with_display([](Display* d) -> unsigned {
    XkbStateRec state{};
    XkbGetState(d, XkbUseCoreKbd, &state);
    return state.locked_mods;
  });
}

namespace {
bool access_refused = false;
int note_refusal(Display*, XErrorEvent* e) {
  if (e->error_code == BadAccess) access_refused = true;
  return 0;
}
}  // namespace

bool grab_is_free(const std::string& keysym, unsigned modifiers) {
  return with_display([&](Display* d) {
    const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(keysym.c_str()));
    const Window root = DefaultRootWindow(d);
    XSync(d, False);
    access_refused = false;
    auto* before = XSetErrorHandler(note_refusal);
    XGrabKey(d, code, modifiers, root, False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    const bool free = !access_refused;
    if (free) XUngrabKey(d, code, modifiers, root);
    XSync(d, False);
    XSetErrorHandler(before);
    return free;
  });
}

void set_keysyms(unsigned keycode, const std::vector<std::string>& keysyms) {
  with_display([&](Display* d) {
    std::vector<KeySym> syms;
    for (const auto& k : keysyms) syms.push_back(XStringToKeysym(k.c_str()));
    XChangeKeyboardMapping(d, static_cast<int>(keycode), static_cast<int>(syms.size()),
                           syms.data(), 1);
    XSync(d, False);
    return 0;
  });
}

std::vector<std::string> wm_state(const std::string& title) {
  return with_display([&](Display* d) {
    std::vector<std::string> out;
    for (unsigned long w : property(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW)) {
      if (title_of(d, Window(w)) != title) continue;
      for (unsigned long a : property(d, Window(w), "_NET_WM_STATE", XA_ATOM)) {
        char* name = XGetAtomName(d, Atom(a));
        if (name) out.emplace_back(name);
        XFree(name);
      }
    }
    return out;
  });
}

unsigned long wm_desktop(const std::string& title) {
  return with_display([&](Display* d) {
    for (unsigned long w : property(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW)) {
      if (title_of(d, Window(w)) != title) continue;
      auto v = property(d, Window(w), "_NET_WM_DESKTOP", XA_CARDINAL);
      if (!v.empty()) return v.front() & 0xFFFFFFFFul;
    }
    return 0ul;
  });
}

std::vector<std::string> stacking() {
  return with_display([](Display* d) {
    std::vector<std::string> out;
    for (unsigned long w :
         property(d, DefaultRootWindow(d), "_NET_CLIENT_LIST_STACKING", XA_WINDOW)) {
      out.push_back(title_of(d, Window(w)));
    }
    return out;
  });
}

std::optional<std::string> active_title() {
  return with_display([](Display* d) -> std::optional<std::string> {
    auto active = property(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (active.empty() || active.front() == 0) return std::nullopt;
    return title_of(d, Window(active.front()));
  });
}

std::optional<WindowPixels> window_pixels(const std::string& title) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::nullopt;
  std::function<Window(Window)> find = [&](Window w) -> Window {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
      const bool named = title == name;
      XFree(name);
      XWindowAttributes a{};
      if (named && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return w;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
      for (unsigned int i = 0; i < n && !found; ++i) found = find(children[i]);
      if (children) XFree(children);
    }
    return found;
  };
  std::optional<WindowPixels> out;
  XWindowAttributes a{};
  if (Window w = find(DefaultRootWindow(d)); w && XGetWindowAttributes(d, w, &a)) {
    if (XImage* img = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width),
                                static_cast<unsigned>(a.height), AllPlanes, ZPixmap)) {
      WindowPixels p{a.width, a.height, {}};
      p.argb.reserve(static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height));
      const std::uint32_t opaque = a.depth == 32 ? 0u : 0xff000000u;
      for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
          p.argb.push_back(static_cast<std::uint32_t>(XGetPixel(img, x, y)) | opaque);
      XDestroyImage(img);
      out = std::move(p);
    }
  }
  XCloseDisplay(d);
  return out;
}

}  // namespace lumra::platform::webview
