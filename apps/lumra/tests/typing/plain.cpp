// A plain Xlib window for the typing tests, as Xlib, Xt and Motif programs make them: its
// protocols name WM_DELETE_WINDOW but not _NET_WM_PING, so it cannot tell anyone when it
// has read a key. Its text is what XLookupString makes of each key as it reads it.
//   lumra_typing_plain TITLE OUT_FILE
// OUT_FILE holds the text after every run of keys read; OUT_FILE.changes the number of
// keymap changes it was told of. Lines on standard input: "clear" empties the text,
// "stall MS AT..." makes the window stop reading for MS milliseconds when its text first
// reaches each AT characters, "quit" ends.

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// The character a keysym stands for; 0 for keys that give none (Shift).
char32_t character_of(KeySym sym) {
  if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF))
    return static_cast<char32_t>(sym);
  if (sym >= 0x01000100 && sym <= 0x0110FFFF) return static_cast<char32_t>(sym - 0x01000000);
  return 0;
}

void write_atomically(const std::string& path, const std::string& data) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << data;
  }
  std::rename(tmp.c_str(), path.c_str());
}

struct Plain {
  Display* d = nullptr;
  Window w = 0;
  std::string out;
  std::string text;
  std::size_t length = 0;  // in characters
  long changes = 0;
  long stall_ms = 0;
  std::vector<std::size_t> stall_at;  // the shortest first
  bool quit = false;

  void save() {
    write_atomically(out, text);
    write_atomically(out + ".changes", std::to_string(changes));
  }

  void on_line(const std::string& line) {
    if (line == "clear") {
      text.clear();
      length = 0;
      save();
    } else if (line.rfind("stall ", 0) == 0) {
      std::istringstream words(line.substr(6));
      words >> stall_ms;
      stall_at.clear();
      for (std::size_t at = 0; words >> at;) stall_at.push_back(at);
      std::sort(stall_at.begin(), stall_at.end());
      save();  // the caller waits for this as its sign that the stalls are set
    } else if (line == "quit") {
      quit = true;
    }
  }

  void on_event(XEvent& e, Atom delete_window) {
    if (e.type == MappingNotify) {
      XRefreshKeyboardMapping(&e.xmapping);
      if (e.xmapping.request == MappingKeyboard) ++changes;
    } else if (e.type == KeyPress) {
      char bytes[16];
      KeySym sym = NoSymbol;
      XLookupString(&e.xkey, bytes, sizeof bytes, &sym, nullptr);
      if (char32_t c = character_of(sym)) {
        text += utf8(c);
        ++length;
        if (!stall_at.empty() && length >= stall_at.front()) {
          stall_at.erase(stall_at.begin());
          save();
          // The loop stands still: the display's events wait unread.
          std::this_thread::sleep_for(std::chrono::milliseconds(stall_ms));
        }
      }
    } else if (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == delete_window) {
      quit = true;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  Plain win;
  win.out = argv[2];
  win.d = XOpenDisplay(nullptr);
  if (!win.d) return 1;
  Display* d = win.d;
  win.w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 400, 60, 0, 0,
                              WhitePixel(d, DefaultScreen(d)));
  XStoreName(d, win.w, argv[1]);
  const std::string title = argv[1];
  XChangeProperty(d, win.w, XInternAtom(d, "_NET_WM_NAME", False),
                  XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  const long pid = getpid();
  XChangeProperty(d, win.w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  Atom delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(d, win.w, &delete_window, 1);
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = True;
  XSetWMHints(d, win.w, &hints);
  XSelectInput(d, win.w, KeyPressMask | FocusChangeMask | StructureNotifyMask);
  // Reads its keymap now, as a program that has looked a key up already holds it.
  (void)XkbKeycodeToKeysym(d, 8, 0, 0);
  XMapRaised(d, win.w);
  XFlush(d);
  win.save();

  std::string pending;
  while (!win.quit) {
    pollfd fds[2] = {{.fd = ConnectionNumber(d), .events = POLLIN, .revents = 0},
                     {.fd = 0, .events = POLLIN, .revents = 0}};
    if (!XPending(d)) (void)poll(fds, 2, 100);
    bool read_keys = false;
    while (XPending(d) && !win.quit) {
      XEvent e;
      XNextEvent(d, &e);
      read_keys = read_keys || e.type == KeyPress || e.type == MappingNotify;
      win.on_event(e, delete_window);
    }
    if (read_keys) win.save();
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buf[512];
      ssize_t n = read(0, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        win.on_line(pending.substr(0, nl));
        pending.erase(0, nl + 1);
      }
    }
  }
  XDestroyWindow(d, win.w);
  XCloseDisplay(d);
  return 0;
}
