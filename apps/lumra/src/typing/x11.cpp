// Kept apart: Xlib's macros clash with ordinary names.
#include "typing/x11.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace lumra::typing {

namespace {

// Errors on our own connections (a window that went away between two requests) are
// expected answers, not reasons to end the process; others go to the handler before.
std::mutex g_errors_mu;
std::map<Display*, bool> g_errors;
XErrorHandler g_previous = nullptr;

int on_x_error(Display* d, XErrorEvent* e) {
  {
    std::lock_guard lock(g_errors_mu);
    auto it = g_errors.find(d);
    if (it != g_errors.end()) {
      it->second = true;
      return 0;
    }
  }
  return g_previous ? g_previous(d, e) : 0;
}

void watch_errors(Display* d) {
  std::lock_guard lock(g_errors_mu);
  if (g_errors.empty()) {
    XErrorHandler before = XSetErrorHandler(on_x_error);
    if (before != on_x_error) g_previous = before;
  }
  g_errors[d] = false;
}

void forget_errors(Display* d) {
  std::lock_guard lock(g_errors_mu);
  g_errors.erase(d);
}

// Whether an error came since the last call, after the server answered everything.
bool had_error(Display* d) {
  XSync(d, False);
  std::lock_guard lock(g_errors_mu);
  bool was = g_errors[d];
  g_errors[d] = false;
  return was;
}

// The X server's default split of resource ids: the bits above belong to one client.
constexpr unsigned long kClientBits = ~0x1FFFFFul;

KeySym keysym_of(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
  return 0x01000000 | c;
}

class X11Desktop final : public Desktop {
 public:
  X11Desktop() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    int event = 0, error = 0, major = 0, minor = 0;
    xtest_ = XTestQueryExtension(display_, &event, &error, &major, &minor);
    watch_errors(display_);
  }

  ~X11Desktop() override {
    if (!display_) return;
    {
      std::lock_guard lock(mu_);
      for (auto& [code, sym] : remapped_) set_keysym(static_cast<KeyCode>(code), NoSymbol);
      XSync(display_, False);
    }
    forget_errors(display_);
    XCloseDisplay(display_);
  }

  bool available() override { return display_ && xtest_; }

  Target focused() override {
    if (!display_) return {};
    std::lock_guard lock(mu_);
    Window w = window_property(DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!w) return {};
    return Target{.has = true, .pid = pid_of(w), .window = w};
  }

  bool activate(const Target& target) override {
    if (!display_) return false;
    std::lock_guard lock(mu_);
    Window w = live_window_of(target);
    if (!w) return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
    e.xclient.format = 32;
    // The user's own request (the key they pressed), so the focus rules let it through.
    e.xclient.data.l[0] = 2;
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, DefaultRootWindow(display_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &e);
    return !had_error(display_);
  }

  bool modifiers_down() override {
    if (!display_) return false;
    std::lock_guard lock(mu_);
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    if (mask & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask)) return true;
    // A held shortcut key (Enter) keeps its grab: every key typed meanwhile goes to us.
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    return std::any_of(std::begin(keys), std::end(keys), [](char k) { return k != 0; });
  }

  bool type_piece(std::u32string_view piece) override {
    if (!available()) return false;
    std::lock_guard lock(mu_);
    read_keymap();
    KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
    for (char32_t c : piece) {
      auto [code, shifted] = key_for(keysym_of(c));
      if (!code || (shifted && !shift)) return false;
      if (shifted) XTestFakeKeyEvent(display_, shift, True, CurrentTime);
      XTestFakeKeyEvent(display_, code, True, CurrentTime);
      XTestFakeKeyEvent(display_, code, False, CurrentTime);
      if (shifted) XTestFakeKeyEvent(display_, shift, False, CurrentTime);
    }
    return !had_error(display_);
  }

  bool press_with_control(char letter) override {
    if (!available()) return false;
    std::lock_guard lock(mu_);
    KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
    KeyCode key = XKeysymToKeycode(display_, static_cast<KeySym>(letter));
    if (!control || !key) return false;
    XTestFakeKeyEvent(display_, control, True, CurrentTime);
    XTestFakeKeyEvent(display_, key, True, CurrentTime);
    XTestFakeKeyEvent(display_, key, False, CurrentTime);
    XTestFakeKeyEvent(display_, control, False, CurrentTime);
    return !had_error(display_);
  }

  bool clipboard_owned_by(const Target& target) override {
    if (!display_ || !target.has) return false;
    std::lock_guard lock(mu_);
    Window owner = XGetSelectionOwner(display_, atom("CLIPBOARD"));
    if (!owner) return false;
    if (std::uint32_t pid = pid_of(owner); pid) return pid == target.pid;
    // A toolkit's clipboard window rarely names its process; its id still tells its client.
    return (owner & kClientBits) == (target.window & kClientBits);
  }

 private:
  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  unsigned long window_property(Window w, const char* name, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long value = 0;
    if (XGetWindowProperty(display_, w, atom(name), 0, 1, False, type, &actual, &format, &n, &after,
                           &data) == Success &&
        data && format == 32 && n == 1)
      value = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    had_error(display_);
    return value;
  }

  std::uint32_t pid_of(Window w) {
    return static_cast<std::uint32_t>(window_property(w, "_NET_WM_PID", XA_CARDINAL));
  }

  // The target's window while it exists, else another top window of its process.
  Window live_window_of(const Target& target) {
    if (target.window) {
      XWindowAttributes attributes;
      bool alive = XGetWindowAttributes(display_, target.window, &attributes);
      if (!had_error(display_) && alive) return target.window;
    }
    if (!target.pid) return 0;
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    Window found = 0;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), atom("_NET_CLIENT_LIST"), 0, 4096,
                           False, XA_WINDOW, &actual, &format, &n, &after, &data) == Success &&
        data && format == 32) {
      auto* windows = reinterpret_cast<Window*>(data);
      for (unsigned long i = 0; i < n && !found; ++i)
        if (pid_of(windows[i]) == target.pid) found = windows[i];
    }
    if (data) XFree(data);
    return found;
  }

  void read_keymap() {
    XDisplayKeycodes(display_, &min_code_, &max_code_);
    int count = max_code_ - min_code_ + 1;
    KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code_), count, &per_);
    keymap_.assign(syms, syms + static_cast<std::size_t>(count) * per_);
    XFree(syms);
  }

  KeySym at(int code, int level) const {
    return keymap_[static_cast<std::size_t>(code - min_code_) * per_ + level];
  }

  // The keycode that gives `sym`, and whether Shift is needed; a spare keycode takes a
  // character the keymap lacks.
  std::pair<KeyCode, bool> key_for(KeySym sym) {
    for (int code = min_code_; code <= max_code_; ++code) {
      if (per_ > 0 && at(code, 0) == sym) return used(code, false);
      if (per_ > 1 && at(code, 1) == sym) return used(code, true);
    }
    KeyCode spare = spare_code();
    if (!spare) return {0, false};
    set_keysym(spare, sym);
    remapped_[spare] = sym;
    order_.push_back(spare);
    XSync(display_, False);
    // Clients read the new keymap when they see the mapping change; give them a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    read_keymap();
    return {spare, false};
  }

  // A borrowed keycode just typed is the last to go to another character: the client
  // reads a key with the keymap it holds when it gets to the key, not when it was sent.
  std::pair<KeyCode, bool> used(int code, bool shifted) {
    if (remapped_.contains(code)) {
      std::erase(order_, static_cast<KeyCode>(code));
      order_.push_back(static_cast<KeyCode>(code));
    }
    return {static_cast<KeyCode>(code), shifted};
  }

  KeyCode spare_code() {
    for (int code = max_code_; code >= min_code_; --code) {
      bool empty = true;
      for (int level = 0; level < per_ && empty; ++level) empty = at(code, level) == NoSymbol;
      if (empty && !remapped_.contains(code)) return static_cast<KeyCode>(code);
    }
    if (order_.empty()) return 0;
    // All spares in use: the oldest one goes, after its last key had time to arrive.
    KeyCode oldest = order_.front();
    order_.erase(order_.begin());
    remapped_.erase(oldest);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return oldest;
  }

  void set_keysym(KeyCode code, KeySym sym) {
    std::vector<KeySym> syms(static_cast<std::size_t>(std::max(per_, 2)), NoSymbol);
    if (sym != NoSymbol) syms[0] = syms[1] = sym;
    XChangeKeyboardMapping(display_, code, static_cast<int>(syms.size()), syms.data(), 1);
  }

  Display* display_ = nullptr;
  bool xtest_ = false;
  std::mutex mu_;
  int min_code_ = 8, max_code_ = 255, per_ = 0;
  std::vector<KeySym> keymap_;
  std::map<int, KeySym> remapped_;
  std::vector<KeyCode> order_;
};

}  // namespace

std::unique_ptr<Desktop> x11_desktop() { return std::make_unique<X11Desktop>(); }

}  // namespace lumra::typing
