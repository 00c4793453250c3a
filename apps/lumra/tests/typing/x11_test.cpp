// Typing and the selection grab against a real GTK entry of another process, on a
// private display with a window manager.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "fakes.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/testing/desktop.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "lumra/testing/xvfb.hpp"
#include "setup/preview.hpp"
#include "typing/clipboard.hpp"
#include "typing/dictation.hpp"
#include "typing/grab.hpp"
#include "typing/into_desktop.hpp"
#include "typing/speak.hpp"
#include "typing/x11.hpp"
// Last: their macros clash with ordinary names.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace lumra::typing {
namespace {

using testing::eventually;

// One display and one GTK loop for the whole program: GTK opens its display once.
struct Session {
  testing::XDisplay display;
  std::jthread loop;
  Session() {
    std::promise<bool> up;
    auto ready = up.get_future();
    loop = base::spawn("typing-gtk", "typing test", [&up](std::stop_token) {
      bool ok = gtk_init_check(nullptr, nullptr);
      up.set_value(ok);
      if (ok) gtk_main();
    });
    if (!ready.get()) throw std::runtime_error("gtk could not open the display");
  }
  ~Session() {
    g_main_context_invoke(
        nullptr,
        +[](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
    loop.join();
  }
  static Session& get() {
    static Session session;
    return session;
  }
};

// Queued for GTK's loop, never run on the caller's thread (g_main_context_invoke would
// whenever the loop is not running yet).
void on_gtk(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// The entry stands in for another application: under the address sanitizer it walks the
// stack the quick way, since the full walk on each of the many allocations of a long
// line's layout made a 1,500-character text take more than ten minutes to type.
std::vector<std::string> stand_in_env() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  if (!asan) return {};
  return {std::string("ASAN_OPTIONS=") + asan + ":fast_unwind_on_malloc=1"};
}

// Another application: a GTK entry in a child process, its text read back from a file;
// with several titles, one window with an entry for each.
struct Entry {
  testing::TempDir& dir;
  testing::Child child;
  std::vector<std::filesystem::path> outs;
  std::vector<std::uint64_t> windows;

  Entry(testing::TempDir& d, std::string title) : Entry(d, std::vector{std::move(title)}) {}
  Entry(testing::TempDir& d, const std::vector<std::string>& titles) : dir(d) {
    std::vector<std::string> argv{LUMRA_TYPING_ENTRY};
    for (const auto& title : titles) {
      outs.push_back(dir.path() / (title + ".txt"));
      argv.insert(argv.end(), {title, outs.back().string()});
    }
    child = testing::Child::start(argv, {.env = stand_in_env(), .stdin_pipe = true});
    for (const auto& title : titles) {
      std::optional<testing::TopWindow> shown;
      if (!eventually(
              [&] { return (shown = testing::find_window(title, child.pid())).has_value(); }))
        throw std::runtime_error("the entry window did not show");
      windows.push_back(std::stoul(shown->id, nullptr, 16));
    }
  }
  void say(const std::string& line) { child.write_stdin(line + "\n"); }
  // Empty before this returns. An empty text alone holds at once when the entry was empty
  // already, and the clear could then land after the next typed key: a marker comes first.
  void clear(const std::string& marker = "clearing") {
    say("set " + marker);
    if (!eventually([&] { return text() == marker; }))
      throw std::runtime_error("the entry did not take the marker");
    say("set ");
    if (!eventually([&] { return text().empty(); }))
      throw std::runtime_error("the entry did not empty");
  }
  // The window stops reading for `ms` each time its text first reaches one of `at`
  // characters; set before this returns, the entry left empty.
  void stall(int ms, const std::vector<std::size_t>& at) {
    std::string line = "stall " + std::to_string(ms);
    for (std::size_t n : at) line += " " + std::to_string(n);
    say(line);
    clear("stalls set");
  }
  std::string text(std::size_t window = 0) const {
    std::ifstream f(outs.at(window), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  std::uint32_t pid() { return static_cast<std::uint32_t>(child.pid()); }
};

// Another kind of application: a plain Xlib window in a child process, which takes no pings.
struct PlainWindow {
  std::filesystem::path out;
  testing::Child child;

  PlainWindow(testing::TempDir& dir, const std::string& title)
      : out(dir.path() / (title + ".txt")) {
    child = testing::Child::start({LUMRA_TYPING_PLAIN, title, out.string()}, {.stdin_pipe = true});
    if (!eventually([&] { return testing::find_window(title, child.pid()).has_value(); }))
      throw std::runtime_error("the plain window did not show");
  }
  ~PlainWindow() {
    (void)child.write_stdin("quit\n");
    child.stop(std::chrono::seconds(5));
  }
  // The window stops reading for `ms` each time its text first reaches one of `at`
  // characters; set before this returns, the text left empty.
  void stall(int ms, const std::vector<std::size_t>& at) {
    clear();
    std::string line = "stall " + std::to_string(ms);
    for (std::size_t n : at) line += " " + std::to_string(n);
    std::filesystem::remove(out);
    child.write_stdin(line + "\n");
    if (!eventually([&] { return std::filesystem::exists(out); }))
      throw std::runtime_error("the plain window did not take the stalls");
  }
  void clear() {
    std::filesystem::remove(out);
    child.write_stdin("clear\n");
    if (!eventually([&] { return std::filesystem::exists(out) && text().empty(); }))
      throw std::runtime_error("the plain window did not empty");
  }
  std::string text() const {
    std::ifstream f(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // The keymap changes it was told of since it started.
  long changes() const {
    std::ifstream f(out.string() + ".changes");
    long n = 0;
    f >> n;
    return n;
  }
  std::uint32_t pid() { return static_cast<std::uint32_t>(child.pid()); }
};

struct X11Test : ::testing::Test {
  Session& session = Session::get();
  testing::TempDir dir;
  std::unique_ptr<Desktop> desktop = x11_desktop();
  std::unique_ptr<Pasteboard> board = gtk_pasteboard(on_gtk);
  Inserter inserter{*desktop, *board, base::real_clock()};

  // Once the window manager names the entry's window and the server's focus is in it too:
  // a window manager still busy with keymap changes may do the second only later.
  template <class App>
  Target focus_on(App& w) {
    EXPECT_TRUE(eventually([&] {
      Target front = desktop->focused();
      return front.pid == w.pid() && desktop->input_focus() == front.window;
    }));
    return desktop->focused();
  }
};

TEST_F(X11Test, TypedAndPastedUnicodeArrivesIntact) {
  Entry entry(dir, "typing-target");
  Target target = focus_on(entry);
  ASSERT_TRUE(target.has);
  const std::string text = "Hello 안녕하세요 こんにちは カタカナ 😀👍 café";
  auto typed = inserter.insert(target, text, Method::Type);
  ASSERT_TRUE(typed) << name_of(typed.error());
  EXPECT_TRUE(*typed);
  EXPECT_TRUE(eventually([&] { return entry.text() == text; })) << entry.text();

  entry.clear();
  auto pasted = inserter.insert(target, "붙여넣기\nworks 🎉", Method::Paste);
  ASSERT_TRUE(pasted) << name_of(pasted.error());
  EXPECT_FALSE(*pasted);
  EXPECT_TRUE(eventually([&] { return entry.text() == "붙여넣기 works 🎉"; })) << entry.text();

  ASSERT_TRUE(inserter.undo(target));
  EXPECT_TRUE(eventually([&] { return entry.text().empty(); })) << entry.text();
}

// Characters the keyboard has are typed with its own keys, the space and the tilde at the
// ends of the printable ASCII range among them: the keymap never changes for them.
TEST_F(X11Test, ASpaceAndATildeAreTypedWithTheKeyboardsOwnKeys) {
  PlainWindow plain(dir, "typing-own-keys");
  Target target = focus_on(plain);
  // The first synthetic key gives the keyboard the keymap of the server's device for them,
  // which clients are told of as a change: that one comes before the count.
  ASSERT_TRUE(inserter.insert(target, "x", Method::Type));
  ASSERT_TRUE(eventually([&] { return plain.text() == "x"; })) << plain.text();
  plain.clear();
  const long changes = plain.changes();
  const std::string text = "a ~ b~c";
  auto typed = inserter.insert(target, text, Method::Type);
  ASSERT_TRUE(typed) << name_of(typed.error());
  EXPECT_TRUE(eventually([&] { return plain.text() == text; })) << plain.text();
  EXPECT_EQ(plain.changes(), changes);
}

TEST_F(X11Test, ThePasteLeavesTheClipboardAsItWas) {
  Entry entry(dir, "typing-clip");
  Target target = focus_on(entry);
  entry.say("copy what the user copied");
  ASSERT_TRUE(eventually([&] { return board->read_text() == "what the user copied"; }));
  ASSERT_TRUE(inserter.insert(target, "inserted", Method::Paste));
  EXPECT_TRUE(eventually([&] { return entry.text() == "inserted"; }));
  EXPECT_EQ(board->read_text(), "what the user copied");
}

TEST_F(X11Test, ATargetClosedBeforeTypingGetsNothingAndNeitherDoesAnyOther) {
  Entry first(dir, "typing-first");
  Target target = focus_on(first);
  Entry second(dir, "typing-second");
  focus_on(second);
  first.say("quit");
  ASSERT_TRUE(eventually([&] { return !first.child.running(); }));

  auto typed = inserter.insert(target, "must not land", Method::Type);
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error(), InsertError::NoTarget);
  ASSERT_FALSE(inserter.insert(target, "must not land", Method::Paste));
  second.say("set kept");
  ASSERT_TRUE(eventually([&] { return second.text() == "kept"; }));
  EXPECT_EQ(inserter.undo(target).error(), InsertError::NoTarget);
  // Give stray keys time to arrive before looking.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(second.text(), "kept");
}

// The noted window is gone but its application has another: that one takes the text, not
// the other application's window that is in front.
TEST_F(X11Test, AClosedTargetWindowGivesWayToItsApplicationsOtherWindow) {
  Entry app(dir, std::vector<std::string>{"typing-two-first", "typing-two-second"});
  Entry other(dir, "typing-two-other");
  ASSERT_TRUE(desktop->activate({.has = true, .pid = app.pid(), .window = app.windows[0]}));
  ASSERT_TRUE(eventually([&] { return desktop->focused().window == app.windows[0]; }));
  Target target = desktop->focused();
  ASSERT_TRUE(desktop->activate({.has = true, .pid = other.pid(), .window = other.windows[0]}));
  ASSERT_TRUE(eventually([&] { return desktop->focused().pid == other.pid(); }));
  app.say("close");
  ASSERT_TRUE(eventually([&] { return !testing::find_window("typing-two-first", app.pid()); }));
  ASSERT_EQ(desktop->focused().pid, other.pid());

  auto typed = inserter.insert(target, "to the other window", Method::Type);
  ASSERT_TRUE(typed) << name_of(typed.error());
  EXPECT_TRUE(*typed);
  EXPECT_TRUE(eventually([&] { return app.text(1) == "to the other window"; })) << app.text(1);
  EXPECT_EQ(other.text(), "");
}

// The user closes the window being typed into, or turns to another application's, while
// a long text is typed: the rest goes nowhere.
TEST_F(X11Test, TypingStopsWhenItsWindowClosesOrLosesTheFocus) {
  for (bool closes : {true, false}) {
    SCOPED_TRACE(closes ? "closed" : "focused away");
    Entry other(dir, closes ? "typing-b-closed" : "typing-b-away");
    Target other_target = focus_on(other);
    Entry entry(dir, closes ? "typing-a-closed" : "typing-a-away");
    Target target = focus_on(entry);

    struct Interrupting final : ForwardingDesktop {
      std::function<void()> act;
      int readied = 0;
      using ForwardingDesktop::ForwardingDesktop;
      void prepare(std::u32string_view p) override {
        if (++readied == 3) act();
        inner.prepare(p);
      }
    } interrupting(*desktop);
    interrupting.act = [&] {
      if (closes)
        entry.say("quit");
      else
        (void)desktop->activate(other_target);
      EXPECT_TRUE(eventually([&] { return desktop->focused().window != target.window; }));
    };
    Inserter in(interrupting, *board, base::real_clock());
    std::string text;
    for (int i = 0; text.size() < 5000; ++i) text += "word" + std::to_string(i) + " ";
    auto typed = in.insert(target, text, Method::Type);
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error(), InsertError::NoTarget);

    // Keys arrive in order: once these are in, anything sent before them is too.
    ASSERT_TRUE(inserter.insert(other_target, "after", Method::Type));
    EXPECT_TRUE(eventually([&] { return other.text() == "after"; })) << other.text();
    // What was sent before the focus moved may still be dropped by the entry, once it
    // knows it lost the focus; more than that never reached it.
    if (!closes) {
      EXPECT_TRUE(text.substr(0, 40).starts_with(entry.text())) << entry.text();
    }
  }
}

// Many different characters, as dictated Korean and Japanese have: typing them keeps
// changing the keymap, and the window manager busy reading it.
std::string mixed_text(std::size_t characters) {
  std::u32string s;
  for (char32_t i = 0; s.size() < characters; ++i) {
    s += U"word ";
    s += static_cast<char32_t>(0xAC00 + (i * 37) % 11172);
    s += static_cast<char32_t>(0xAC00 + (i * 53 + 7) % 11172);
    s += U' ';
    s += static_cast<char32_t>(0x3041 + i % 86);
    s += static_cast<char32_t>(0x4E00 + (i * 13) % 2000);
    s += static_cast<char32_t>(0x1F600 + i % 80);
    s += U' ';
  }
  s.resize(characters);
  return base::text::to_utf8(s);
}

// Where two long texts part, in characters, with a few on either side: short enough to read.
std::string where_they_part(const std::string& got, const std::string& wanted) {
  const std::u32string a = base::text::to_u32(got), b = base::text::to_u32(wanted);
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  if (i == a.size() && i == b.size()) return "the same";
  auto around = [&](const std::u32string& s) {
    const std::size_t from = i < 5 ? 0 : i - 5;
    return base::text::to_utf8(s.substr(from, 15));
  };
  return "at character " + std::to_string(i) + " of " + std::to_string(b.size()) + ": got \"" +
         around(a) + "\" (" + std::to_string(a.size()) + " in all), wanted \"" + around(b) + "\"";
}

// A user's click into the middle of a window, with the server's own pointer. False when
// another window covers that point.
bool click_into(std::uint64_t window) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  const Window root = DefaultRootWindow(d);
  XWindowAttributes a{};
  int x = 0, y = 0;
  Window child = 0, frame = window;
  bool ok = XGetWindowAttributes(d, window, &a) &&
            XTranslateCoordinates(d, window, root, a.width / 2, a.height / 2, &x, &y, &child);
  // The window manager's frame around the window is what the root shows at the point.
  for (Window parent = 0, r = 0, *children = nullptr; ok; frame = parent) {
    unsigned n = 0;
    ok = XQueryTree(d, frame, &r, &parent, &children, &n);
    if (children) XFree(children);
    if (parent == root) break;
  }
  ok = ok && XTranslateCoordinates(d, root, root, x, y, &x, &y, &child) && child == frame;
  if (ok) {
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
  }
  XCloseDisplay(d);
  return ok;
}

// A click into another application's window while a long mixed text is typed: the keys
// follow the server's focus at once, whenever the window manager tells of it.
TEST_F(X11Test, AClickIntoAnotherWindowMidTypingStopsTheRest) {
  Entry clicked(dir, "typing-clicked");
  Entry entry(dir, "typing-before-click");
  Target target = focus_on(entry);
  struct Clicking final : ForwardingDesktop {
    std::uint64_t into = 0;
    int readied = 0;
    bool clicked = false;
    using ForwardingDesktop::ForwardingDesktop;
    void prepare(std::u32string_view p) override {
      if (++readied == 6) clicked = click_into(into);
      inner.prepare(p);
    }
  } clicking(*desktop);
  clicking.into = clicked.windows[0];
  Inserter in(clicking, *board, base::real_clock());
  const std::string text = mixed_text(5000);
  auto typed = in.insert(target, text, Method::Type);
  ASSERT_TRUE(clicking.clicked) << "the other window was covered";
  ASSERT_FALSE(typed) << "answered typed";
  EXPECT_EQ(typed.error(), InsertError::NoTarget);

  // Keys arrive in order: once the mark is in, anything sent before it is too.
  ASSERT_TRUE(eventually([&] { return desktop->focused().pid == clicked.pid(); }));
  ASSERT_TRUE(inserter.insert(desktop->focused(), "|end", Method::Type));
  ASSERT_TRUE(eventually([&] { return clicked.text().ends_with("|end"); })) << clicked.text();
  // The piece sent while the focus moved may land there; nothing after it.
  const std::string stray = clicked.text().substr(0, clicked.text().size() - 4);
  EXPECT_LE(base::text::to_u32(stray).size(), 20u) << stray;
  EXPECT_TRUE(text.starts_with(entry.text())) << entry.text();
}

// Keys as a user's hand presses or lets go of them, on a connection of its own.
void press_keys(const std::vector<KeySym>& keys, bool down) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  for (KeySym k : keys) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), down, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
}

// The user presses the pause shortcut (Control+Shift+0) mid-text and holds Control and
// Shift for a second, as a piece is readied or right before its keys go: the typing waits,
// no typed key goes out with them, and the shortcut still reaches the client that grabbed it.
TEST_F(X11Test, KeysTheUserHoldsMidTextNeverGoOutWithTheTypedKeys) {
  std::unique_ptr<Display, int (*)(Display*)> shortcut(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_TRUE(shortcut);
  const KeyCode zero = XKeysymToKeycode(shortcut.get(), XK_0);
  XGrabKey(shortcut.get(), zero, ControlMask | ShiftMask, DefaultRootWindow(shortcut.get()), False,
           GrabModeAsync, GrabModeAsync);
  XSync(shortcut.get(), False);
  const std::string text = flatten(mixed_text(600));
  for (const bool at_keys : {false, true}) {
    SCOPED_TRACE(at_keys ? "right before the keys" : "as the piece is readied");
    Entry entry(dir, at_keys ? "typing-held-keys" : "typing-held-readied");
    Target target = focus_on(entry);
    struct Pressing final : ForwardingDesktop {
      bool at_keys = false;
      int readied = 0;
      bool armed = false;
      std::jthread letting_go;
      using ForwardingDesktop::ForwardingDesktop;
      void press() {
        press_keys({XK_Control_L, XK_Shift_L, XK_0}, true);
        press_keys({XK_0}, false);
        letting_go = base::spawn("typing-let-go", "typing test", [](std::stop_token) {
          std::this_thread::sleep_for(std::chrono::seconds(1));
          press_keys({XK_Shift_L, XK_Control_L}, false);
        });
      }
      void prepare(std::u32string_view p) override {
        inner.prepare(p);
        if (++readied != 6) return;
        if (at_keys)
          armed = true;
        else
          press();
      }
      // Asked last before the keys go.
      std::uint64_t input_focus() override {
        const std::uint64_t w = inner.input_focus();
        if (std::exchange(armed, false)) press();
        return w;
      }
    } pressing(*desktop);
    pressing.at_keys = at_keys;
    Inserter in(pressing, *board, base::real_clock());
    auto typed = in.insert(target, text, Method::Type);
    ASSERT_TRUE(typed) << name_of(typed.error());
    ASSERT_TRUE(pressing.letting_go.joinable()) << "never pressed";
    pressing.letting_go.join();
    EXPECT_TRUE(eventually([&] { return entry.text() == text; }))
        << where_they_part(entry.text(), text);
    std::ifstream combos(entry.outs[0].string() + ".combos");
    long n = 0;
    combos >> n;
    EXPECT_EQ(n, 0) << "keys went out as combinations";

    int heard = 0;
    XSync(shortcut.get(), False);
    while (XPending(shortcut.get())) {
      XEvent e;
      XNextEvent(shortcut.get(), &e);
      heard += e.type == KeyPress && e.xkey.keycode == zero;
    }
    EXPECT_EQ(heard, 1) << "the shortcut was not heard";
  }
}

// The state of the keyboard that stays between keys: the locked modifiers, the locked group
// (the layout a switch chose), and the modifiers latched for the next key (sticky keys).
struct Locks {
  unsigned mods = 0;
  int group = 0;
  unsigned latched = 0;
  bool operator==(const Locks&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Locks& l) {
    return out << "locked " << l.mods << ", group " << l.group << ", latched " << l.latched;
  }
};

Locks locks() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return {};
  XkbStateRec s{};
  XkbGetState(d, XkbUseCoreKbd, &s);
  XCloseDisplay(d);
  return {.mods = s.locked_mods, .group = s.locked_group, .latched = s.latched_mods};
}

void set_locks(Locks locks) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  XkbLockModifiers(d, XkbUseCoreKbd, 0xFF, locks.mods);
  XkbLockGroup(d, XkbUseCoreKbd, static_cast<unsigned>(locks.group));
  XkbLatchModifiers(d, XkbUseCoreKbd, 0xFF, locks.latched);
  XSync(d, False);
  XCloseDisplay(d);
}

// The display's keymap as this object found it, put back when it goes.
class SavedLayouts {
 public:
  explicit SavedLayouts(const testing::TempDir& dir)
      : saved_((dir.path() / "keymap.xkb").string()), display_(std::getenv("DISPLAY")) {
    if (!testing::run({"xkbcomp", "-xkb", display_, saved_}).ok())
      throw std::runtime_error("the keymap could not be saved");
  }
  ~SavedLayouts() { (void)testing::run({"xkbcomp", saved_, display_}); }
  SavedLayouts(const SavedLayouts&) = delete;
  SavedLayouts& operator=(const SavedLayouts&) = delete;

  // The keyboard's layouts (one group each) and options, as a user's settings make them.
  void use(const std::string& layouts, const std::string& options) {
    if (!testing::run({"setxkbmap", "-layout", layouts, "-option", "", "-option", options}).ok())
      throw std::runtime_error("the layouts could not be set");
  }

 private:
  std::string saved_;
  std::string display_;
};

// Keys carry the keyboard's state as they go out: with a lock on, or another layout's group
// active, a key gives another character than the one it was chosen for (a letter in the
// other case, one of the other script), in a toolkit's entry and in a plain Xlib window
// alike. Whatever the state, the text arrives as given, the answer is typed, and the user's
// locks and group are as they left them.
TEST_F(X11Test, TheTextArrivesAsGivenWhateverTheLocksAndTheLayoutGroup) {
  // Letters of both cases on the keyboard's keys and on borrowed ones; then borrowed ones
  // alone, with no letter on the keyboard's keys in the same piece, and the Arabic decimal
  // separator, which the keypad gives with Shift or with Num Lock (with both, Delete).
  const std::string texts[] = {
      "Hello World, Meeting at 3 PM on Friday? OK. 회의 ABC xyz naïve Élan", "ë ï, 3 é Ü 3٫5"};
  const std::string keypad = "kpdl:momayyezoss";
  SavedLayouts layouts(dir);

  struct Case {
    const char* name;
    std::vector<KeySym> pressed;  // lock keys the user presses
    Locks locked;                 // or set otherwise (a layout switch, a Shift Lock key)
    bool two_layouts;
  };
  const Case cases[] = {
      {"Caps Lock", {XK_Caps_Lock}, {}, false},
      {"Num Lock", {XK_Num_Lock}, {}, false},
      {"Shift locked", {}, {.mods = ShiftMask}, false},
      {"Shift latched", {}, {.latched = ShiftMask}, false},
      {"the second layout", {}, {.group = 1}, true},
      {"Caps Lock in the second layout", {XK_Caps_Lock}, {.group = 1}, true},
  };
  auto each_case = [&](auto& window) {
    Target target = focus_on(window);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      layouts.use(c.two_layouts ? "us,ru" : "us", keypad);
      window.clear();
      set_locks(c.locked);
      for (KeySym k : c.pressed) {
        press_keys({k}, true);
        press_keys({k}, false);
      }
      const Locks before = locks();
      ASSERT_NE(before, Locks{}) << "the keyboard took no lock";
      std::string all;
      for (const std::string& text : texts) {
        auto typed = inserter.insert(target, text, Method::Type);
        EXPECT_EQ(locks(), before);
        ASSERT_TRUE(typed) << name_of(typed.error());
        EXPECT_TRUE(*typed);
        all += text;
      }
      set_locks({});
      // Keys arrive in order: once the mark is in, the text before it is as it will stay.
      ASSERT_TRUE(inserter.insert(target, "|", Method::Type));
      ASSERT_TRUE(eventually([&] { return window.text().ends_with("|"); })) << window.text();
      EXPECT_EQ(window.text(), all + "|");
    }
  };
  {
    SCOPED_TRACE("a GTK entry");
    Entry entry(dir, "typing-locks");
    each_case(entry);
  }
  {
    SCOPED_TRACE("a plain window");
    PlainWindow plain(dir, "typing-plain-locks");
    each_case(plain);
  }
}

TEST_F(X11Test, TheGrabReadsTheSelectionThenReplacesAndUndoes) {
  Entry entry(dir, "typing-grab");
  focus_on(entry);
  entry.say("set 선택된 글 to change");
  entry.say("select");
  ASSERT_TRUE(eventually([&] { return board->read_primary() == "선택된 글 to change"; }));
  Grab grab(inserter, *desktop, *board, base::real_clock(), static_cast<std::uint32_t>(getpid()));
  auto g = grab.selected();
  EXPECT_EQ(g.text, "선택된 글 to change");
  ASSERT_TRUE(g.origin);
  EXPECT_EQ(g.origin->pid, entry.pid());

  ASSERT_TRUE(grab.paste(g.origin, "바뀐 글"));
  EXPECT_TRUE(eventually([&] { return entry.text() == "바뀐 글"; })) << entry.text();
  ASSERT_TRUE(grab.undo(g.origin));
  EXPECT_TRUE(eventually([&] { return entry.text() == "선택된 글 to change"; })) << entry.text();
}

TEST_F(X11Test, ACopyByAnotherClientDuringTheGrabSurvives) {
  Entry other(dir, "typing-other");
  Entry entry(dir, "typing-front");
  focus_on(entry);
  entry.say("set nothing selected here");
  entry.say("deselect");
  other.say("copy before the grab");
  ASSERT_TRUE(eventually([&] { return board->read_text() == "before the grab"; }));
  ASSERT_TRUE(eventually([&] { return !board->read_primary().has_value(); }));

  // The other client copies while the grab waits for the front application's copy.
  struct Meddling final : ForwardingDesktop {
    Entry& other;
    Pasteboard& board;
    Meddling(Desktop& d, Entry& o, Pasteboard& b) : ForwardingDesktop(d), other(o), board(b) {}
    bool press_with_control(char c) override {
      if (c == 'c') {
        other.say("copy made during the grab");
        (void)eventually([&] { return board.read_text() == "made during the grab"; });
      }
      return inner.press_with_control(c);
    }
  } meddling(*desktop, other, *board);
  Inserter in(meddling, *board, base::real_clock());
  Grab grab(in, meddling, *board, base::real_clock(), static_cast<std::uint32_t>(getpid()));
  (void)grab.selected();
  EXPECT_EQ(board->read_text(), "made during the grab");
}

TEST_F(X11Test, TheGrabsOwnMarkerGivesWayToThePreviousClipboard) {
  Entry entry(dir, "typing-restore");
  focus_on(entry);
  entry.say("copy earlier copy");
  entry.say("set words");
  entry.say("deselect");
  ASSERT_TRUE(eventually([&] { return board->read_text() == "earlier copy"; }));
  ASSERT_TRUE(eventually([&] { return !board->read_primary().has_value(); }));
  Grab grab(inserter, *desktop, *board, base::real_clock(), static_cast<std::uint32_t>(getpid()));
  auto g = grab.selected();
  EXPECT_EQ(g.text, "");
  EXPECT_EQ(board->read_text(), "earlier copy");
}

// Nothing selected in front, an older selection in another application: PRIMARY still
// holds that one, and the grab must not take it for the text in front.
TEST_F(X11Test, TheGrabPassesOverAnOlderSelectionInAnotherApplication) {
  Entry other(dir, "typing-older");
  focus_on(other);
  other.say("set selected a while ago");
  other.say("select");
  ASSERT_TRUE(eventually([&] { return board->read_primary() == "selected a while ago"; }));
  Entry entry(dir, "typing-nothing");
  focus_on(entry);
  entry.say("set nothing selected here");
  entry.say("deselect");
  ASSERT_TRUE(eventually([&] { return entry.text() == "nothing selected here"; }));
  ASSERT_EQ(board->read_primary(), "selected a while ago");
  Grab grab(inserter, *desktop, *board, base::real_clock(), static_cast<std::uint32_t>(getpid()));
  auto g = grab.selected();
  EXPECT_EQ(g.text, "");
  ASSERT_TRUE(g.origin);
  EXPECT_EQ(g.origin->pid, entry.pid());
}

// Keycodes with no symbol, which the typing borrows for characters the keymap lacks.
int spare_keycodes() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 0;
  int low = 0, high = 0, per = 0, spare = 0;
  XDisplayKeycodes(d, &low, &high);
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(low), high - low + 1, &per);
  for (int code = 0; code <= high - low; ++code)
    spare += std::all_of(syms + code * per, syms + (code + 1) * per,
                         [](KeySym s) { return s == NoSymbol; });
  XFree(syms);
  XCloseDisplay(d);
  return spare;
}

// More characters than spare keycodes: a borrowed keycode goes to a new character, and
// never to one typed just before it, whose key the entry may not have read yet.
TEST_F(X11Test, CharactersBeyondTheSpareKeycodesArriveIntact) {
  const int spare = spare_keycodes();
  ASSERT_GT(spare, 0);
  Entry entry(dir, "typing-spares");
  Target target = focus_on(entry);
  auto syllable = [](char32_t base, int i) {
    return base::text::to_utf8(std::u32string(1, base + static_cast<char32_t>(i) * 3));
  };
  // Every spare is borrowed and some given back; then each of the oldest still borrowed
  // comes again, straight before a character that needs a keycode.
  std::string first, second;
  for (int i = 0; i < spare + 10; ++i) first += syllable(0xAC00, i);
  for (int i = 0; i < spare; ++i) second += syllable(0xAC00, i + 10) + syllable(0xB000, i);
  for (const std::string& text : {first, second}) {
    entry.clear();
    ASSERT_TRUE(inserter.insert(target, text, Method::Type));
    EXPECT_TRUE(eventually([&] { return entry.text() == text; })) << entry.text();
  }
}

// The last keys of a typing may still wait in the window's queue when the desktop goes
// and gives its borrowed keycodes back: the window must still read them as typed.
TEST_F(X11Test, TheLastBorrowedCharactersArriveThoughTheDesktopGoesAtOnce) {
  Entry entry(dir, "typing-last-keys");
  Target target = focus_on(entry);
  for (const std::string text : {"𠀋", "un café", "naïve", "Grüße 𠀋é ï"}) {
    SCOPED_TRACE(text);
    for (int round = 0; round < 5; ++round) {
      entry.clear();
      {
        auto own = x11_desktop();
        Inserter in(*own, *board, base::real_clock());
        ASSERT_TRUE(in.insert(target, text, Method::Type));
      }
      // Keys arrive in order: once the mark is in, the text before it is as it will stay.
      ASSERT_TRUE(inserter.insert(target, "|", Method::Type));
      ASSERT_TRUE(eventually([&] { return entry.text().ends_with("|"); })) << entry.text();
      EXPECT_EQ(entry.text(), text + "|");
    }
  }
}

// A window that stops reading for a while, mid-text and as the last keys come, while a long
// mixed text is typed and the desktop goes right after: borrowed keycodes wait for it.
TEST_F(X11Test, ASlowWindowGetsEveryCharacterInOrder) {
  Entry entry(dir, "typing-slow");
  Target target = focus_on(entry);
  const std::string text = flatten(mixed_text(1500));
  entry.stall(1500, {700, 1490});
  {
    // Patient beyond the stalls: under a sanitizer on a busy machine this entry can fall
    // more than the program's own ten seconds behind, which rightly answers "unconfirmed".
    auto own = x11_desktop(std::chrono::seconds(120));
    Inserter in(*own, *board, base::real_clock());
    auto typed = in.insert(target, text, Method::Type);
    ASSERT_TRUE(typed) << name_of(typed.error());
    EXPECT_TRUE(*typed);
  }
  // Keys arrive in order: once the mark is in, the text before it is as it will stay.
  ASSERT_TRUE(inserter.insert(target, "|", Method::Type));
  ASSERT_TRUE(eventually([&] { return entry.text().ends_with("|"); }))
      << where_they_part(entry.text(), text + "|");
  EXPECT_TRUE(entry.text() == text + "|") << where_they_part(entry.text(), text + "|");
}

// A window that stops reading for longer than the desktop waits for it: the answer is
// never typed. Mid-text, no keycode goes to another character meanwhile, so typing stops
// there; at the end, nothing is given back; what the window reads later is as typed.
TEST_F(X11Test, AWindowThatDoesNotReadInTimeIsNeverAnsweredTyped) {
  const int spare = spare_keycodes();
  ASSERT_GT(spare, 0);
  // Past the mid-text stall, more new characters than spare keycodes.
  const std::string text = flatten(mixed_text(100 + 12 * static_cast<std::size_t>(spare)));
  const std::size_t length = base::text::to_u32(text).size();
  for (std::size_t at : {std::size_t{100}, length - 10}) {
    SCOPED_TRACE(at);
    Entry entry(dir, "typing-stuck-" + std::to_string(at));
    Target target = focus_on(entry);
    entry.stall(6000, {at});
    auto own = x11_desktop(std::chrono::seconds(1));
    Inserter in(*own, *board, base::real_clock());
    auto typed = in.insert(target, text, Method::Type);
    ASSERT_FALSE(typed) << "answered typed";
    EXPECT_EQ(typed.error(), InsertError::Unconfirmed);

    ASSERT_TRUE(inserter.insert(target, "|", Method::Type));
    ASSERT_TRUE(eventually([&] { return entry.text().ends_with("|"); }))
        << where_they_part(entry.text(), text);
    // A window behind for longer than the wait on a busy machine may stop the typing
    // earlier still; what it got is what was typed, up to some point.
    const std::string got = entry.text().substr(0, entry.text().size() - 1);
    EXPECT_TRUE(text.starts_with(got)) << where_they_part(got, text);
    if (at == 100) {
      EXPECT_LT(got.size(), text.size());
    }
  }
}

// Dictated-looking words in Korean, Japanese and English, `length` characters in sections
// of `section`: the Korean and Japanese words of each section are made of its own `letters`
// characters, as a talk moves from one matter to the next.
std::string dictated(std::size_t length, std::size_t section, std::size_t letters) {
  const std::u32string english[] = {U"dog", U"move", U"meeting", U"report", U"team"};
  std::u32string s;
  std::uint32_t seed = 7;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  while (s.size() < length) {
    if (!s.empty()) s += U' ';
    if (next() % 3 == 0) {
      s += english[next() % 5];
      continue;
    }
    for (std::uint32_t i = 0, n = 2 + next() % 3; i < n; ++i) {
      const std::size_t j = s.size() / section * letters + next() % letters;
      const char32_t kinds[] = {static_cast<char32_t>(0xAC00 + j * 37 % 11172),   // 회
                                static_cast<char32_t>(0x3041 + j % 83),           // じ
                                static_cast<char32_t>(0x4E00 + j * 13 % 20000)};  // 会
      s += kinds[j % 3];
    }
  }
  s.resize(length);
  return flatten(base::text::to_utf8(s));
}

std::size_t without_keys(const std::string& text) {
  const std::u32string s = base::text::to_u32(text);
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char32_t c) { return c > 0x7E; }));
}

// A window that cannot say when it has read a key falls behind for 1.5 s, twice, while a long
// mixed text is typed: no keycode goes to another character while it may still have keys of
// it to read, so every character arrives in order. When the text needs the spare keycodes
// more than once, that rests on the time the window was given, and the answer says from
// where the text may be wrong; when it does not, nothing can be, and the answer is typed.
// Either way the keymap changes a few times, not for every few characters.
TEST_F(X11Test, AWindowThatTakesNoPingsGetsEveryCharacterOrIsToldWhichPartMayBeWrong) {
  const int spare = spare_keycodes();
  ASSERT_GT(spare, 0);
  const auto letters = static_cast<std::size_t>(spare);
  struct Case {
    const char* name;
    std::string text;
    bool fits;
  };
  const Case cases[] = {
      {"new characters the spare keycodes hold", dictated(5000, 5000, letters), true},
      {"many times more", dictated(5000, 500, letters), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PlainWindow plain(dir, "typing-plain");
    Target target = focus_on(plain);
    plain.stall(1500, {510, 2715});
    const long changes_before = plain.changes();
    {
      auto own = x11_desktop();
      Inserter in(*own, *board, base::real_clock());
      auto typed = in.insert(target, k.text, Method::Type);
      if (k.fits) {
        ASSERT_TRUE(typed) << name_of(typed.error());
      } else {
        ASSERT_FALSE(typed) << "answered typed";
        ASSERT_EQ(typed.error(), InsertError::Unsure) << name_of(typed.error());
        EXPECT_FALSE(in.unsure_part().empty());
        EXPECT_TRUE(k.text.ends_with(in.unsure_part())) << in.unsure_part();
      }
    }
    const long changes = plain.changes() - changes_before;
    // Keys arrive in order: once the mark is in, the text before it is as it will stay.
    ASSERT_TRUE(inserter.insert(target, "|", Method::Type));
    ASSERT_TRUE(eventually([&] { return plain.text().ends_with("|"); }))
        << where_they_part(plain.text(), k.text + "|");
    EXPECT_TRUE(plain.text() == k.text + "|") << where_they_part(plain.text(), k.text + "|");
    EXPECT_LT(static_cast<std::size_t>(changes), without_keys(k.text) / 20) << changes;
  }
}

// Two short texts one second apart into a window that cannot say when it has read its keys
// and stops reading for 4 s early in the first: a keycode of the first never goes to a
// character of the second while the window may still read it. Where the second fits beside
// the first, both arrive exact and typed; where it needs the first's keycodes, its answer
// says from where the texts may be wrong, and the window has them exact before that.
TEST_F(X11Test, ALaterTextNeverChangesAnEarlierOneUnsaidInAWindowThatTakesNoPings) {
  const int spare = spare_keycodes();
  ASSERT_GT(spare, 2);
  auto syllables = [](int from, int n) {
    std::u32string s;
    for (int i = from; i < from + n; ++i) s += static_cast<char32_t>(0xAC00 + i * 3);
    return base::text::to_utf8(s);
  };
  // The first text takes all but two of the places the spare keycodes give.
  const int places = 2 * spare;
  const std::string first = syllables(0, places - 2);
  struct Case {
    const char* name;
    std::string second;
    bool fits;
  };
  const Case cases[] = {
      {"the second fits beside the first", syllables(0, 10) + syllables(places, 2), true},
      {"the second needs the first's keycodes", syllables(places, 12), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlainWindow plain(dir, "typing-plain-two");
    Target target = focus_on(plain);
    plain.stall(4000, {2});
    const std::string both = first + c.second;
    auto own = x11_desktop();
    Inserter in(*own, *board, base::real_clock());
    auto one = in.insert(target, first, Method::Type);
    ASSERT_TRUE(one) << name_of(one.error());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto two = in.insert(target, c.second, Method::Type);
    // Keys arrive in order: once the mark is in, the text before it is as it will stay. The
    // desktop lives on meanwhile, as the program's does.
    ASSERT_TRUE(inserter.insert(target, "|", Method::Type));
    ASSERT_TRUE(eventually([&] { return plain.text().ends_with("|"); }))
        << where_they_part(plain.text(), both + "|");
    const std::string got = plain.text().substr(0, plain.text().size() - 1);
    if (c.fits) {
      ASSERT_TRUE(two) << name_of(two.error());
      EXPECT_TRUE(got == both) << where_they_part(got, both);
      continue;
    }
    ASSERT_FALSE(two) << "answered typed";
    ASSERT_EQ(two.error(), InsertError::Unsure) << name_of(two.error());
    const std::string part = in.unsure_part();
    ASSERT_TRUE(both.ends_with(part)) << part;
    // The keycodes it had to take were the first text's.
    EXPECT_GT(part.size(), c.second.size()) << part;
    const std::size_t exact = both.size() - part.size();
    EXPECT_TRUE(got.substr(0, exact) == both.substr(0, exact)) << where_they_part(got, both);
  }
}

// The texts kept to name the part that may be wrong are the last 32 before the one typed:
// texts one after another within the time a window that takes no pings may still read, the
// first filling every place the spare keycodes give, the last taking the place of the
// first's first character. With 33 texts that one is still kept; with 34 the part begins
// with the second.
TEST_F(X11Test, TheUnsurePartBeginsWithTheOldestOfTheLast32Texts) {
  const int spare = spare_keycodes();
  ASSERT_GT(spare, 0);
  std::u32string filling;
  for (int i = 0; i < 2 * spare; ++i) filling += static_cast<char32_t>(0xAC00 + i * 3);
  for (const std::size_t count : {std::size_t{33}, std::size_t{34}}) {
    SCOPED_TRACE(count);
    PlainWindow plain(dir, "typing-plain-" + std::to_string(count));
    Target target = focus_on(plain);
    std::vector<std::string> texts = {base::text::to_utf8(filling)};
    while (texts.size() + 1 < count) texts.push_back("t" + std::to_string(texts.size() + 1));
    texts.push_back(base::text::to_utf8(std::u32string(1, 0xAC00 + 6 * spare)));
    auto own = x11_desktop();
    Inserter in(*own, *board, base::real_clock());
    for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
      auto typed = in.insert(target, texts[i], Method::Type);
      ASSERT_TRUE(typed) << i << ": " << name_of(typed.error());
    }
    auto last = in.insert(target, texts.back(), Method::Type);
    ASSERT_FALSE(last) << "answered typed";
    ASSERT_EQ(last.error(), InsertError::Unsure) << name_of(last.error());
    std::string all, kept;  // kept: the last one and the 32 before it
    for (std::size_t i = 0; i < texts.size(); ++i) {
      all += texts[i];
      if (i + 1 + 32 >= count) kept += texts[i];
    }
    EXPECT_EQ(in.unsure_part(), kept);
    ASSERT_TRUE(inserter.insert(target, "|", Method::Type));
    ASSERT_TRUE(eventually([&] { return plain.text().ends_with("|"); })) << plain.text();
    EXPECT_TRUE(plain.text() == all + "|") << where_they_part(plain.text(), all + "|");
  }
}

// The keymap of this display, as its clients read it: the core symbols and modifiers, and
// per key its XKB types, symbols, actions, behaviour and explicit parts.
std::vector<unsigned long> keymap_print() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return {};
  std::vector<unsigned long> out;
  int low = 0, high = 0, per = 0;
  XDisplayKeycodes(d, &low, &high);
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(low), high - low + 1, &per);
  out.assign(syms, syms + (high - low + 1) * per);
  XFree(syms);
  XModifierKeymap* mods = XGetModifierMapping(d);
  out.insert(out.end(), mods->modifiermap, mods->modifiermap + 8 * mods->max_keypermod);
  XFreeModifiermap(mods);
  XkbDescPtr x = XkbGetMap(d, XkbAllMapComponentsMask, XkbUseCoreKbd);
  for (int k = x->min_key_code; k <= x->max_key_code; ++k) {
    const XkbSymMapRec& m = x->map->key_sym_map[k];
    for (unsigned long part :
         {0ul + m.group_info, 0ul + m.width, 0ul + m.kt_index[0], 0ul + m.kt_index[1],
          0ul + m.kt_index[2], 0ul + m.kt_index[3], 0ul + x->server->c_explicit[k],
          0ul + x->server->vmodmap[k], 0ul + x->server->behaviors[k].type,
          0ul + x->server->behaviors[k].data})
      out.push_back(part);
    for (int i = 0; i < XkbKeyNumSyms(x, k); ++i) out.push_back(XkbKeySymsPtr(x, k)[i]);
    const int acts = XkbKeyHasActions(x, k) ? XkbKeyNumActions(x, k) : 0;
    for (int i = 0; i < acts; ++i) {
      const XkbAction& a = XkbKeyActionsPtr(x, k)[i];
      for (unsigned long part :
           {0ul + a.any.type, 0ul + a.any.data[0], 0ul + a.any.data[1], 0ul + a.any.data[2]})
        out.push_back(part);
    }
  }
  XkbFreeKeyboard(x, 0, True);
  XCloseDisplay(d);
  return out;
}

// A typing borrows spare keycodes, in changes that span the keys between them: once the
// window has read the text, every key is as it was, while the desktop lives on.
TEST_F(X11Test, TypingLeavesTheKeymapAsItWas) {
  const std::vector<unsigned long> before = keymap_print();
  ASSERT_FALSE(before.empty());
  Entry entry(dir, "typing-keymap");
  Target target = focus_on(entry);
  const std::string text = mixed_text(400);
  auto own = x11_desktop();
  Inserter in(*own, *board, base::real_clock());
  ASSERT_TRUE(in.insert(target, text, Method::Type));
  EXPECT_TRUE(eventually([&] { return keymap_print() == before; }));
  EXPECT_TRUE(eventually([&] { return entry.text() == text; }))
      << where_they_part(entry.text(), text);
}

// The core keymap: the symbols of every keycode from the lowest, `per` to a keycode.
std::vector<KeySym> core_keymap(int& low, int& per) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return {};
  int high = 0;
  XDisplayKeycodes(d, &low, &high);
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(low), high - low + 1, &per);
  std::vector<KeySym> out(syms, syms + (high - low + 1) * per);
  XFree(syms);
  XCloseDisplay(d);
  return out;
}

// Whether the server has closed the connections of the lenders named on the display, as it
// does in its own time once their process is gone: their windows are no longer the root's.
bool lenders_gone() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  const Window root = DefaultRootWindow(d);
  Atom actual = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, root, XInternAtom(d, "_LUMRA_LENT_KEYS", False), 0, 1 << 16, False,
                     XA_INTEGER, &actual, &format, &n, &after, &data);
  std::set<Window> lenders;
  for (unsigned long i = 0; data && format == 32 && i + 7 <= n; i += 7)
    lenders.insert(static_cast<Window>(reinterpret_cast<long*>(data)[i]));
  if (data) XFree(data);
  Window r = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  bool gone = XQueryTree(d, root, &r, &parent, &children, &count);
  for (unsigned i = 0; gone && i < count; ++i) gone = !lenders.contains(children[i]);
  if (children) XFree(children);
  XCloseDisplay(d);
  return gone;
}

// The keymap as this object found it, put back when it goes.
class SavedKeymap {
 public:
  SavedKeymap() : d_(XOpenDisplay(nullptr)) {
    if (!d_) throw std::runtime_error("no display");
    saved_ = XkbGetMap(d_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  }
  ~SavedKeymap() {
    XkbMapChangesRec all{};
    all.changed = XkbKeySymsMask;
    all.first_key_sym = saved_->min_key_code;
    all.num_key_syms = static_cast<unsigned char>(saved_->max_key_code - saved_->min_key_code + 1);
    XkbChangeMap(d_, saved_, &all);
    XSync(d_, False);
    XkbFreeKeyboard(saved_, 0, True);
    XCloseDisplay(d_);
  }
  SavedKeymap(const SavedKeymap&) = delete;
  SavedKeymap& operator=(const SavedKeymap&) = delete;

  // A key the user maps to `sym`, as xmodmap does.
  void map(int code, KeySym sym) {
    XChangeKeyboardMapping(d_, code, 1, &sym, 1);
    XSync(d_, False);
  }

 private:
  Display* d_;
  XkbDescPtr saved_ = nullptr;
};

// A typing run killed mid-text leaves its borrowed keycodes changed: the next desktop takes
// them back as it opens, but not a key the user has mapped since, and types the next text
// whole.
TEST_F(X11Test, WhatAKilledRunLentIsTakenBackByTheNextDesktop) {
  const std::vector<unsigned long> before = keymap_print();
  int low = 0, per = 0;
  const std::vector<KeySym> core_before = core_keymap(low, per);
  ASSERT_FALSE(core_before.empty());
  const std::string text = mixed_text(5000);
  const auto file = dir.path() / "text.txt";
  std::ofstream(file, std::ios::binary) << text;
  for (const bool user_maps : {false, true}) {
    SCOPED_TRACE(user_maps ? "a lent key mapped by the user since" : "as the run left them");
    SavedKeymap saved;
    Entry entry(dir, user_maps ? "typing-killed-mapped" : "typing-killed");
    Target target = focus_on(entry);
    testing::Child typer = testing::Child::start({LUMRA_TYPING_TYPER, file.string()});
    ASSERT_TRUE(eventually([&] { return base::text::to_u32(entry.text()).size() >= 1500; }));
    typer.signal(SIGKILL);
    ASSERT_TRUE(typer.wait_for(std::chrono::seconds(30)).has_value());
    ASSERT_TRUE(eventually(lenders_gone));
    ASSERT_NE(keymap_print(), before) << "the run left nothing to take back";
    // Keys arrive in order: once the mark is in, none of the run's is still on its way.
    ASSERT_TRUE(inserter.insert(target, "|", Method::Type));
    ASSERT_TRUE(eventually([&] { return entry.text().ends_with("|"); }));

    int mine = 0;
    const KeySym user_sym = XK_F35;
    if (user_maps) {
      const std::vector<KeySym> left = core_keymap(low, per);
      for (std::size_t code = 0; code * per < left.size() && !mine; ++code)
        if (left[code * per] != NoSymbol && core_before[code * per] == NoSymbol)
          mine = low + static_cast<int>(code);
      ASSERT_NE(mine, 0);
      saved.map(mine, user_sym);
    }

    auto next = x11_desktop();
    if (!user_maps) {
      EXPECT_TRUE(keymap_print() == before);
    } else {
      std::vector<KeySym> now = core_keymap(low, per);
      EXPECT_EQ(now[static_cast<std::size_t>(mine - low) * per], user_sym);
      std::fill_n(now.begin() + (mine - low) * per, per, NoSymbol);
      EXPECT_TRUE(now == core_before);
    }
    entry.clear();
    Inserter in(*next, *board, base::real_clock());
    const std::string again = flatten(mixed_text(600));
    auto typed = in.insert(target, again, Method::Type);
    ASSERT_TRUE(typed) << name_of(typed.error());
    EXPECT_TRUE(eventually([&] { return entry.text() == again; }))
        << where_they_part(entry.text(), again);
  }
  EXPECT_TRUE(keymap_print() == before);
}

// The program quits right after a text into a window that takes no pings and has stopped
// reading: the keys it has yet to read keep their characters past the quit, noted on the
// display, and the next start takes them back.
TEST_F(X11Test, AQuitRightAfterATextLeavesTheWindowsUnreadKeysTheirCharacters) {
  const std::vector<unsigned long> before = keymap_print();
  PlainWindow plain(dir, "typing-plain-quit");
  Target target = focus_on(plain);
  plain.stall(4000, {2});
  const std::string text = "회의를 금요일로 옮길 수 있을까요? 감사합니다.";
  {
    auto own = x11_desktop();
    Inserter in(*own, *board, base::real_clock());
    auto typed = in.insert(target, text, Method::Type);
    ASSERT_TRUE(typed) << name_of(typed.error());
    EXPECT_TRUE(*typed);
  }
  // Keys arrive in order: once the mark is in, the text before it is as it will stay.
  ASSERT_TRUE(inserter.insert(target, "|", Method::Type));
  ASSERT_TRUE(eventually([&] { return plain.text().ends_with("|"); })) << plain.text();
  EXPECT_EQ(plain.text(), text + "|");
  ASSERT_TRUE(eventually(lenders_gone));
  EXPECT_FALSE(keymap_print() == before) << "nothing stayed lent";
  auto next = x11_desktop();
  EXPECT_TRUE(keymap_print() == before);
}

// The note of lent keys lies on the root window, where any client may write anything: a
// bounded run of random notes, and one of about 100 KB, each read by a new desktop, which
// takes back nothing that was never lent and types as before.
TEST_F(X11Test, WhatANewDesktopReadsOfLentKeysMayBeAnything) {
  const std::vector<unsigned long> before = keymap_print();
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const Window root = DefaultRootWindow(d);
  const Atom lent = XInternAtom(d, "_LUMRA_LENT_KEYS", False);
  std::mt19937 random(20261231);
  auto note = [&](std::size_t n) {
    std::vector<long> values(n);
    for (long& v : values) {
      // Now and then a keycode's range, a real window's id or nothing, else any number.
      switch (random() % 4) {
        case 0:
          v = static_cast<long>(random() % 300);
          break;
        case 1:
          v = static_cast<long>(root);
          break;
        case 2:
          v = 0;
          break;
        default:
          v = static_cast<long>((static_cast<unsigned long>(random()) << 32) ^ random());
      }
    }
    XChangeProperty(d, root, lent, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()),
                    static_cast<int>(values.size()));
    XSync(d, False);
  };
  for (int round = 0; round < 40; ++round) {
    note(random() % 64);
    auto desktop = x11_desktop();
    ASSERT_TRUE(keymap_print() == before) << "round " << round;
  }
  note(100 * 1024 / sizeof(long));
  auto desktop = x11_desktop();
  EXPECT_TRUE(keymap_print() == before);
  XDeleteProperty(d, root, lent);
  XCloseDisplay(d);
  Entry entry(dir, "typing-after-noise");
  Target target = focus_on(entry);
  Inserter in(*desktop, *board, base::real_clock());
  const std::string text = flatten(mixed_text(200));
  ASSERT_TRUE(in.insert(target, text, Method::Type));
  EXPECT_TRUE(eventually([&] { return entry.text() == text; }))
      << where_they_part(entry.text(), text);
}

// While it lives, the keycode `open` is the only one without a symbol: every other spare one
// holds one of the private-use characters. The keymap is as it was afterwards.
class OnlySpare {
 public:
  explicit OnlySpare(int open) : d_(XOpenDisplay(nullptr)) {
    if (!d_) throw std::runtime_error("no display");
    saved_ = XkbGetMap(d_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    XkbDescPtr changed = XkbGetMap(d_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    int type = XkbOneLevelIndex;
    for (int k = changed->min_key_code; k <= changed->max_key_code; ++k) {
      if (k == open) {
        XkbChangeTypesOfKey(changed, k, 0, XkbGroup1Mask, &type, nullptr);
      } else if (XkbKeyNumSyms(changed, k) == 0) {
        XkbChangeTypesOfKey(changed, k, 1, XkbGroup1Mask, &type, nullptr);
        XkbKeySymsPtr(changed, k)[0] = 0x100E000 + k;
      }
    }
    write(changed);
    XkbFreeKeyboard(changed, 0, True);
  }
  ~OnlySpare() {
    write(saved_);
    XkbFreeKeyboard(saved_, 0, True);
    XCloseDisplay(d_);
  }
  OnlySpare(const OnlySpare&) = delete;
  OnlySpare& operator=(const OnlySpare&) = delete;

 private:
  void write(XkbDescPtr desc) {
    XkbMapChangesRec all{};
    all.changed = XkbKeySymsMask;
    all.first_key_sym = desc->min_key_code;
    all.num_key_syms = static_cast<unsigned char>(desc->max_key_code - desc->min_key_code + 1);
    XkbChangeMap(d_, desc, &all);
    XSync(d_, False);
  }
  Display* d_;
  XkbDescPtr saved_ = nullptr;
};

// The lowest and the highest keycode are lent as any other, when they are the only spares.
TEST_F(X11Test, TheFirstAndLastKeycodesAreLentWhenTheyAreTheOnlySpares) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_TRUE(d);
  int low = 0, high = 0;
  XDisplayKeycodes(d, &low, &high);
  XCloseDisplay(d);
  Entry entry(dir, "typing-ends");
  Target target = focus_on(entry);
  for (int open : {low, high}) {
    SCOPED_TRACE(open);
    entry.clear();
    OnlySpare only(open);
    ASSERT_EQ(spare_keycodes(), 1);
    auto own = x11_desktop();
    Inserter in(*own, *board, base::real_clock());
    auto typed = in.insert(target, "한 é", Method::Type);
    ASSERT_TRUE(typed) << name_of(typed.error());
    EXPECT_TRUE(eventually([&] { return entry.text() == "한 é"; })) << entry.text();
  }
}

// Another X client asks for what the clipboard offers: the markers that keep dictated text
// out of clipboard histories stand beside the text put for a paste, and beside what is put
// back after it.
class OtherClient {
 public:
  OtherClient() : d_(XOpenDisplay(nullptr)) {
    if (!d_) throw std::runtime_error("no display");
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
  }
  ~OtherClient() {
    XDestroyWindow(d_, w_);
    XCloseDisplay(d_);
  }
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;

  // The data of one target; none when the owner refuses it.
  std::optional<std::string> get(const char* target) {
    const Atom into = XInternAtom(d_, "LUMRA_TEST_CLIPBOARD", False);
    XConvertSelection(d_, XInternAtom(d_, "CLIPBOARD", False), XInternAtom(d_, target, False), into,
                      w_, CurrentTime);
    XFlush(d_);
    XEvent e{};
    if (!eventually([&] { return XCheckTypedWindowEvent(d_, w_, SelectionNotify, &e); }))
      return std::nullopt;
    if (e.xselection.property == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> out;
    if (XGetWindowProperty(d_, w_, into, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n,
                           &after, &data) == Success &&
        type != None) {
      const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
      out.emplace(reinterpret_cast<const char*>(data), n * unit);
    }
    if (data) XFree(data);
    return out;
  }

  std::vector<std::string> targets() {
    std::vector<std::string> names;
    auto atoms = get("TARGETS");
    if (!atoms) return names;
    for (std::size_t i = 0; i + sizeof(long) <= atoms->size(); i += sizeof(long)) {
      long atom = 0;
      std::memcpy(&atom, atoms->data() + i, sizeof(long));
      char* name = XGetAtomName(d_, static_cast<Atom>(atom));
      if (name) names.emplace_back(name);
      if (name) XFree(name);
    }
    return names;
  }

 private:
  Display* d_;
  Window w_ = 0;
};

TEST_F(X11Test, TheClipboardOffersEveryMarkerToOtherClients) {
  Entry entry(dir, "typing-markers");
  entry.say("copy copied before");
  ASSERT_TRUE(eventually([&] { return board->read_text() == "copied before"; }));
  OtherClient other;
  auto offers_markers_with = [&](const std::string& text) {
    const std::vector<std::string> targets = other.targets();
    const std::pair<const char*, const char*> markers[] = {
        {"org.nspasteboard.TransientType", ""},
        {"org.nspasteboard.ConcealedType", ""},
        {"x-kde-passwordManagerHint", "secret"},
    };
    for (auto [marker, data] : markers) {
      EXPECT_NE(std::find(targets.begin(), targets.end(), marker), targets.end()) << marker;
      EXPECT_EQ(other.get(marker), std::optional<std::string>(data)) << marker;
    }
    EXPECT_EQ(other.get("UTF8_STRING"), std::optional<std::string>(text));
  };
  auto kept = board->put_marked("dictated 받아쓰기");
  ASSERT_TRUE(kept) << kept.error().message();
  {
    SCOPED_TRACE("the text for a paste");
    offers_markers_with("dictated 받아쓰기");
  }
  board->restore(*kept);
  {
    SCOPED_TRACE("put back");
    offers_markers_with("copied before");
  }
}

// The whole way of a dictated line in preview mode: my speech's script, the dictation's
// run, the controller's phases on the real clock, and the entry in front at the press.
TEST_F(X11Test, ADictatedPreviewLineIsInsertedIntoTheApplicationInFront) {
  Entry entry(dir, "typing-dictated");
  focus_on(entry);
  struct Preview final : QuietSpeech {
    bool preview() override { return true; }
    std::vector<myspeech::ScriptStep> script() override {
      std::vector<myspeech::ScriptStep> steps;
      const setup::preview::Script script = setup::preview::my_speech_script();
      for (const auto& step : script.steps()) steps.push_back({step.event, step.delay_ms});
      return steps;
    }
  };
  auto speech = std::make_shared<Preview>();
  std::string first_line;
  for (const auto& step : speech->script())
    if (step.event.value("kind", "") == "line") {
      first_line = step.event.value("target", "");
      break;
    }
  ASSERT_FALSE(first_line.empty());
  SpeechDictation dictation(speech, [] { return false; });

  std::vector<base::Json> views;
  auto [to_controller, commands] = base::unbounded<Command>();
  struct Around final : IntoDesktop {
    Around(Dictation& d, Desktop& desktop, Inserter& inserter, std::vector<base::Json>& views)
        : IntoDesktop(d, desktop, inserter), views(views) {}
    SpeakSettings settings() override { return SpeakSettings{.on = true, .method = Method::Paste}; }
    void show(const base::Json& v, bool) override { views.push_back(v); }
    std::vector<base::Json>& views;
  };
  Controller c(std::make_shared<Around>(dictation, *desktop, inserter, views), to_controller,
               std::make_shared<ViewSlot>());
  // The controller's thread, run here: commands in, then the timers.
  auto turn_until = [&](const std::function<bool()>& done) {
    return eventually([&] {
      if (auto got = commands.recv_timeout(std::chrono::milliseconds(100))) c.handle(*got);
      c.tick();
      return done();
    });
  };
  auto phase = [&] { return views.empty() ? "" : views.back().value("phase", ""); };

  c.handle(Command{.kind = Command::Kind::Press});
  ASSERT_TRUE(turn_until([&] { return views.back().value("text", "") == first_line; }))
      << views.back().dump();
  c.handle(Command{.kind = Command::Kind::Release});
  ASSERT_TRUE(turn_until([&] { return phase() == "preview"; })) << views.back().dump();
  c.handle(Command{.kind = Command::Kind::Enter});
  EXPECT_EQ(phase(), "done") << views.back().dump();
  EXPECT_TRUE(eventually([&] { return entry.text() == first_line; })) << entry.text();
}

}  // namespace
}  // namespace lumra::typing
