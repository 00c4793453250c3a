// The participants' notice as a user copies it: through the program to the X clipboard.

#include "e2e/program.hpp"
// After the test headers: Xlib's macros would rename theirs.
#include <X11/Xlib.h>

namespace lumra::e2e {
namespace {

// The clipboard's text as another program on the display pastes it; none when nobody
// offers one within the limit.
std::optional<std::string> clipboard_text(std::chrono::milliseconds limit = 10s) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::nullopt;
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom into = XInternAtom(d, "LUMRA_PASTE", False);
  XConvertSelection(d, XInternAtom(d, "CLIPBOARD", False), utf8, into, w, CurrentTime);
  XFlush(d);
  std::optional<std::string> text;
  bool answered = false;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!answered && std::chrono::steady_clock::now() < until) {
    if (!XPending(d)) {
      std::this_thread::sleep_for(20ms);
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    if (e.type != SelectionNotify) continue;
    answered = true;
    if (e.xselection.property == None) break;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, into, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
      text.emplace(reinterpret_cast<const char*>(data), count);
      XFree(data);
    }
  }
  XDestroyWindow(d, w);
  XCloseDisplay(d);
  return text;
}
#undef None
#undef Bool
#undef Status
#undef True
#undef False

TEST_F(Program, TheParticipantsNoticeReachesTheClipboardAndTheCaptionsSayItWasCopied) {
  start({"LUMRA_PREVIEW=1"});
  ASSERT_TRUE(eventually([&] {
    return look("app/index.html", "document.readyState") == "complete" || !lumra_.running();
  })) << log();
  // The status line shows the notice for a few seconds only, and a slow machine may look
  // later than that: every text it shows is kept.
  ASSERT_EQ(look("app/index.html",
                 "(() => { const el = document.getElementById('state'); window.__stateSeen = [];"
                 " new MutationObserver(() => window.__stateSeen.push(el.textContent))"
                 ".observe(el, {childList: true, characterData: true, subtree: true});"
                 " return true; })()"),
            true)
      << log();
  ASSERT_EQ(look("app/index.html",
                 "(window.__lumraNotice = null, window.__LUMRA__.invoke('tell_participants', {})"
                 ".then((t) => { window.__lumraNotice = {text: t}; }, (e) => { "
                 "window.__lumraNotice = {error: String(e)}; }), true)"),
            true)
      << log();
  Json told;
  ASSERT_TRUE(eventually([&] {
    told = look("app/index.html", "window.__lumraNotice");
    return told.is_object() || !lumra_.running();
  })) << log();
  ASSERT_TRUE(told.contains("text")) << told.dump() << log();
  const std::string text = told["text"].get<std::string>();
  EXPECT_TRUE(text.starts_with("I'm using Lumra for live captions")) << text;
  EXPECT_EQ(clipboard_text(), text);
  EXPECT_TRUE(eventually([&] {
    return look("app/index.html",
                "window.__stateSeen.includes('Notice copied. Paste it into the chat.')") == true;
  })) << look("app/index.html", "window.__stateSeen").dump()
      << log();
  quit();
}

}  // namespace
}  // namespace lumra::e2e
