// Kept apart: Xlib's macros clash with ordinary names.
#include "typing/x11.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "lumra/base/thread.hpp"

namespace lumra::typing {

namespace {

// Errors on our own connections (a window that went away between two requests) are
// expected answers, not reasons to end the process; others go to the handler before.
std::mutex g_errors_mu;  // guards g_errors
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

// Held with a typed key, these make it another character or a shortcut.
constexpr unsigned kShortcutMods = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
// How long clients get to take a changed keymap.
constexpr auto kMappingSettles = std::chrono::milliseconds(20);
// What a window that takes no pings, and so cannot tell when it has read a key, gets to
// catch up before a keycode it was sent goes to another character: long enough for a busy
// moment, and still a guess, which the answer owns up to (unsure_part).
constexpr auto kCatchUp = std::chrono::seconds(2);

// How often keycodes kept for a window that has not yet answered its ping are looked at
// again, once the text is over.
constexpr auto kLookAgain = std::chrono::milliseconds(250);
// The texts kept to name the part that may have come out wrong (Desktop::unsure_part).
constexpr std::size_t kTextsKept = 32;

// The X server's default split of resource ids: the bits above belong to one client.
constexpr unsigned long kClientBits = ~0x1FFFFFul;

// Lent keycodes are noted on the root window before the keymap changes, each with its
// lender: a window of the lending connection, which the server destroys with it, marked
// with a random number, as a later client may get the same id. An entry is seven numbers:
// the lender's window and mark, the keycode, the two symbols it showed before the last
// change and the two it shows since. A start takes back the keycodes of lenders that are
// gone while they still show either pair; a key the user mapped since shows another.
constexpr const char* kLentKeys = "_LUMRA_LENT_KEYS";
constexpr const char* kLender = "_LUMRA_LENDER";
constexpr std::size_t kEntry = 7;

KeySym keysym_of(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
  return 0x01000000 | c;
}

// Whether the symbol is a letter with another case, which a lock the key does not use turns.
bool has_case(KeySym sym) {
  KeySym lower = NoSymbol, upper = NoSymbol;
  XConvertCase(sym, &lower, &upper);
  return lower != upper;
}

// The level of a key of `type` with the modifiers `mods` on.
int level_of(const XkbKeyTypeRec& type, unsigned mods) {
  for (int i = 0; i < type.map_count; ++i) {
    const XkbKTMapEntryRec& e = type.map[i];
    if (e.active && (mods & type.mods.mask) == e.mods.mask) return e.level;
  }
  return 0;
}

// The group of its own that a key of `groups` (XKB's group info) gives in the keyboard's
// `group`; -1 for a key without symbols.
int group_of_key(unsigned char groups, int group) {
  const int n = XkbNumGroups(groups);
  if (n == 0) return -1;
  if (group < n) return group;
  switch (XkbOutOfRangeGroupAction(groups)) {
    case XkbRedirectIntoRange:
      return XkbOutOfRangeGroupNumber(groups) < n ? XkbOutOfRangeGroupNumber(groups) : 0;
    case XkbClampIntoRange:
      return n - 1;
    default:
      return group % n;
  }
}

struct FreeXkb {
  void operator()(XkbDescPtr x) const { XkbFreeKeyboard(x, 0, True); }
};

class X11Desktop final : public Desktop {
 public:
  X11Desktop(std::chrono::milliseconds read_wait, std::chrono::milliseconds still_read)
      : read_wait_(read_wait), still_read_(still_read) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    int event = 0, error = 0, major = 0, minor = 0;
    xtest_ = XTestQueryExtension(display_, &event, &error, &major, &minor);
    int opcode = 0;
    major = XkbMajorVersion;
    minor = XkbMinorVersion;
    xkb_ = XkbQueryExtension(display_, &opcode, &event, &error, &major, &minor);
    watch_errors(display_);
    std::lock_guard lock(mu_);
    make_lender();
    take_back_left();
    if (auto started = base::try_spawn("lumra-lent-keys", "the lent keys' return",
                                       [this](std::stop_token stop) { keep(stop); }))
      keeper_ = std::move(*started);
  }

  ~X11Desktop() override {
    if (!display_) return;
    if (keeper_.joinable()) {
      keeper_.request_stop();
      keeper_.join();
    }
    {
      std::lock_guard lock(mu_);
      // Quitting waits for no window: a keycode whose keys one may still read keeps its
      // character past the quit, noted as lent, and the next start takes it back.
      XSync(display_, False);
      take_answers();
      const auto now = std::chrono::steady_clock::now();
      std::map<KeyCode, Pair> back;
      for (const auto& [code, slots] : borrowed_)
        if (std::none_of(slots.begin(), slots.end(), [&](const Slot& s) {
              return now < s.doubt_until || s.pinged > read_up_to_;
            }))
          back[code] = {NoSymbol, NoSymbol};
      write_keys(back);
      forget_lent(back);
      XDestroyWindow(display_, lender_);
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

  std::uint64_t input_focus() override {
    if (!display_) return 0;
    std::lock_guard lock(mu_);
    return focus_window();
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
    return held();
  }

  void begin(std::u32string_view text) override {
    std::lock_guard lock(mu_);
    if (in_text_) close_text();
    text_.assign(text);
    at_ = 0;
    first_of_text_ = keys_ + 1;
    unsure_key_.reset();
    in_text_ = true;
  }

  // Keycodes whose keys are read go back now; the others once they are (see keep).
  void end() override {
    if (!display_) return;
    std::lock_guard lock(mu_);
    if (!in_text_) return;
    close_text();
    take_answers();
    const auto now = std::chrono::steady_clock::now();
    // A window that has not answered yet gets as long as one that cannot answer.
    for (auto& [code, slots] : borrowed_)
      for (Slot& s : slots)
        if (s.pinged > read_up_to_) s.keep_until = std::max(s.keep_until, now + still_read_);
    (void)give_back_read();
    changed_ = true;
    cv_.notify_all();
  }

  void prepare(std::u32string_view piece) override {
    if (!available()) return;
    std::lock_guard lock(mu_);
    read_keymap();
    if (std::all_of(piece.begin(), piece.end(), [&](char32_t c) { return has_key(c); })) return;
    borrow_for(ahead(piece, 0));
  }

  Typed type_piece(std::u32string_view piece) override {
    if (!available()) return {.stop = Typed::Stop::Failed};
    std::lock_guard lock(mu_);
    read_keymap();
    typing_into(focus_window());
    const bool pinged = pings_taken(typed_into_);
    const bool in_order =
        std::u32string_view(text_).substr(std::min(at_, text_.size())).starts_with(piece);
    KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
    bool borrowed = false;
    // While the server is grabbed it hears no other client: no key the user presses comes
    // between the look at the keyboard and the keys.
    bool grabbed = false;
    std::optional<SetAside> aside;
    auto let_go = [&] {
      if (aside) put_back(*aside);
      aside.reset();
      if (grabbed) XUngrabServer(display_);
      grabbed = false;
    };
    Typed done;
    for (; done.characters < piece.size(); ++done.characters) {
      const std::size_t i = done.characters;
      KeySym sym = keysym_of(piece[i]);
      auto [code, shifted] = key_for(sym);
      // More new characters than spare keycodes: the rest of the piece gets keys now.
      if (!code) {
        let_go();
        borrow_for(ahead(piece, i));
        std::tie(code, shifted) = key_for(sym);
      }
      if (!code || (shifted && !shift)) {
        done.stop = Typed::Stop::Failed;
        break;
      }
      if (!grabbed) {
        XGrabServer(display_);
        grabbed = true;
        if (held()) {
          done.stop = Typed::Stop::Held;
          break;
        }
        aside = set_aside(piece.substr(i));
        if (!aside) {
          done.stop = Typed::Stop::Failed;
          break;
        }
      }
      if (shifted) XTestFakeKeyEvent(display_, shift, True, CurrentTime);
      XTestFakeKeyEvent(display_, code, True, CurrentTime);
      XTestFakeKeyEvent(display_, code, False, CurrentTime);
      if (shifted) XTestFakeKeyEvent(display_, shift, False, CurrentTime);
      ++keys_;
      if (auto it = borrowed_.find(code); it != borrowed_.end()) {
        Slot& slot = it->second[shifted ? 1 : 0];
        if (!slot.first) slot.first = keys_;
        if (pinged) {
          slot.pinged = last_borrowed_ = keys_;
        } else {
          const auto now = std::chrono::steady_clock::now();
          if (now >= slot.doubt_until) slot.doubt_from = keys_;
          slot.unpinged = keys_;
          slot.settles = now + kCatchUp;
          slot.doubt_until = now + still_read_;
        }
        borrowed = true;
      }
    }
    let_go();
    if (in_order) at_ += done.characters;
    if (had_error(display_)) {
      done.stop = Typed::Stop::Failed;
      return done;
    }
    // Asked now, the answer comes back while the next pieces are typed.
    if (borrowed) send_ping();
    return done;
  }

  bool keys_read() override {
    if (!available()) return true;
    std::lock_guard lock(mu_);
    const bool read = read_through(last_borrowed_);
    gave_up_ = false;
    return !std::exchange(unconfirmed_, false) && read;
  }

  // The texts as they went in, one after another, from the unsure key on.
  std::u32string unsure_part() override {
    std::lock_guard lock(mu_);
    if (!unsure_key_) return {};
    std::u32string out;
    auto add = [&](std::uint64_t first, std::uint64_t last, std::u32string_view text) {
      if (last < first || last < *unsure_key_) return;
      const std::uint64_t from = std::max(first, *unsure_key_) - first;
      if (from >= text.size()) return;
      out += text.substr(from, last - first + 1 - from);
    };
    for (const Text& t : texts_) add(t.first, t.last, t.text);
    if (in_text_) add(first_of_text_, keys_, text_);
    return out;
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

  bool clipboard_owned_by(const Target& target) override { return owned_by("CLIPBOARD", target); }
  bool primary_owned_by(const Target& target) override { return owned_by("PRIMARY", target); }

 private:
  struct Ping {
    unsigned long token = 0;
    std::uint64_t covers = 0;  // the keys sent before it
  };
  using Pair = std::array<KeySym, 2>;
  using Instant = std::chrono::steady_clock::time_point;
  // One character on a borrowed keycode, and the keys typed with it (numbered, 0: none).
  struct Slot {
    KeySym sym = NoSymbol;
    std::uint64_t first = 0;
    std::uint64_t pinged = 0;    // the last one into a window that takes pings
    std::uint64_t unpinged = 0;  // the last one into a window that does not
    // The first of those since that window may have read them all (doubt_until passed).
    std::uint64_t doubt_from = 0;
    // Until then the keycode waits for that window to catch up before it goes to another.
    Instant settles{};
    // Until then that window may still have keys of it to read: it keeps its character.
    Instant doubt_until{};
    // When the text is over and a window that takes pings has not answered for its keys:
    // until then they are waited for.
    Instant keep_until{};
  };
  // What of the user's keyboard state set_aside changed: the modifiers it unlocked and
  // unlatched, and the groups it changed from.
  struct SetAside {
    unsigned locked = 0, latched = 0;
    std::optional<int> locked_group, latched_group;
  };
  // A text that was typed, and the numbers of its first and last keys.
  struct Text {
    std::uint64_t first = 0, last = 0;
    std::u32string text;
    Instant ended{};
  };

  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  // The user holds a key: a typed key would go out with it.
  bool held() {
    unsigned mask = 0;
    XkbStateRec state{};
    if (xkb_ && XkbGetState(display_, XkbUseCoreKbd, &state) == Success) {
      // Locked and latched ones are no key held: they are set aside for the keys.
      mask = state.base_mods;
    } else {
      Window root = 0, child = 0;
      int rx = 0, ry = 0, wx = 0, wy = 0;
      XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy,
                    &mask);
    }
    if (mask & kShortcutMods) return true;
    // A held shortcut key (Enter) keeps its grab: every key typed meanwhile goes to us.
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    return std::any_of(std::begin(keys), std::end(keys), [](char k) { return k != 0; });
  }

  // Keys carry the keyboard's state as they go out, and the window reads them in it: a
  // locked Caps Lock or Shift turns a letter's case, another layout's group gives a key
  // another character, a latched modifier comes with the first key (and is used up). Of
  // that state, what would change the keys of `upcoming` (the characters to be typed next,
  // up to one without a key) is set aside until put_back. nullopt, with nothing changed,
  // when it cannot be.
  std::optional<SetAside> set_aside(std::u32string_view upcoming) {
    if (!xkb_) {
      // The core keyboard's lock cannot be undone; what is held is held().
      Window root = 0, child = 0;
      int rx = 0, ry = 0, wx = 0, wy = 0;
      unsigned mask = 0;
      XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy,
                    &mask);
      return mask & LockMask ? std::nullopt : std::optional<SetAside>(SetAside{});
    }
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return std::nullopt;
    unsigned matters = kShortcutMods;
    bool grouped = false;
    const XkbDescPtr x = xkb_map_.get();
    for (char32_t c : upcoming) {
      const KeySym sym = keysym_of(c);
      const KeyCode code = key_for(sym).first;
      if (!code) break;
      if (has_case(sym)) matters |= LockMask;
      if (!x || code < x->min_key_code || code > x->max_key_code) continue;
      // Keys are chosen in the first group (key_for).
      if (group_of_key(x->map->key_sym_map[code].group_info, state.group) > 0) grouped = true;
      if (XkbKeyNumGroups(x, code) > 0) matters |= XkbKeyKeyType(x, code, 0)->mods.mask;
    }
    SetAside aside;
    aside.locked = state.locked_mods & matters;
    aside.latched = state.latched_mods;
    if (aside.locked) XkbLockModifiers(display_, XkbUseCoreKbd, aside.locked, 0);
    if (aside.latched) XkbLatchModifiers(display_, XkbUseCoreKbd, aside.latched, 0);
    if (state.latched_group) {
      aside.latched_group = state.latched_group;
      XkbLatchGroup(display_, XkbUseCoreKbd, 0);
    }
    if (grouped && state.locked_group) {
      aside.locked_group = state.locked_group;
      XkbLockGroup(display_, XkbUseCoreKbd, 0);
    }
    if (!aside.locked && !aside.latched && !aside.latched_group && !aside.locked_group)
      return aside;
    XkbStateRec now{};
    if (XkbGetState(display_, XkbUseCoreKbd, &now) == Success && !(now.locked_mods & matters) &&
        !now.latched_mods && !now.latched_group && !(grouped && now.group))
      return aside;
    put_back(aside);
    return std::nullopt;
  }

  // The user's state as set_aside found it; a lock they set is theirs again.
  void put_back(const SetAside& aside) {
    if (aside.locked) XkbLockModifiers(display_, XkbUseCoreKbd, aside.locked, aside.locked);
    if (aside.latched) XkbLatchModifiers(display_, XkbUseCoreKbd, aside.latched, aside.latched);
    if (aside.locked_group)
      XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(*aside.locked_group));
    if (aside.latched_group)
      XkbLatchGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(*aside.latched_group));
  }

  void close_text() {
    in_text_ = false;
    const auto now = std::chrono::steady_clock::now();
    if (keys_ >= first_of_text_) texts_.push_back({first_of_text_, keys_, text_, now});
    while (!texts_.empty() &&
           (texts_.size() > kTextsKept || now - texts_.front().ended > still_read_))
      texts_.pop_front();
  }

  // Gives back, in one change of the keymap, every borrowed keycode whose keys have all
  // been read, or can no longer be waited for; answers when to look at the others again.
  std::optional<Instant> give_back_read() {
    take_answers();
    const auto now = std::chrono::steady_clock::now();
    std::optional<Instant> next;
    auto later = [&](Instant t) { next = std::min(next.value_or(t), t); };
    std::map<KeyCode, Pair> back;
    for (const auto& [code, slots] : borrowed_) {
      bool read = true;
      for (const Slot& s : slots) {
        if (now < s.doubt_until) {
          read = false;
          later(s.doubt_until);
        }
        if (s.pinged > read_up_to_ && now < s.keep_until) {
          read = false;
          later(std::min(s.keep_until, now + kLookAgain));
        }
      }
      if (read) back[code] = {NoSymbol, NoSymbol};
    }
    if (back.empty()) return next;
    write_keys(back);
    for (const auto& [code, syms] : back) borrowed_.erase(code);
    forget_lent(back);
    XSync(display_, False);
    read_keymap();
    return next;
  }

  // Gives keycodes back once they are read, while no text is typed.
  void keep(std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
      const std::optional<Instant> next = in_text_ ? std::nullopt : give_back_read();
      changed_ = false;
      const auto woken = [&] { return changed_; };
      if (next)
        cv_.wait_until(lock, stop, *next, woken);
      else
        cv_.wait(lock, stop, woken);
    }
  }

  // This connection's window that names it as a lender (see kLentKeys).
  void make_lender() {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    lender_ = XCreateWindow(display_, DefaultRootWindow(display_), -1, -1, 1, 1, 0, 0, InputOnly,
                            CopyFromParent, CWOverrideRedirect, &a);
    std::random_device random;
    // Below 2^31: the server keeps 32 bits, and Xlib may give them back with a sign.
    mark_ = static_cast<long>(random() & 0x7FFFFFFF) | 1;
    XChangeProperty(display_, lender_, atom(kLender), XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&mark_), 1);
  }

  std::vector<long> lent_entries() {
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> out;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), atom(kLentKeys), 0, 1 << 16,
                           False, XA_INTEGER, &actual, &format, &n, &after, &data) == Success &&
        data && format == 32) {
      const auto* values = reinterpret_cast<const long*>(data);
      out.assign(values, values + (n - n % kEntry));
    }
    if (data) XFree(data);
    had_error(display_);
    return out;
  }

  void set_lent_entries(const std::vector<long>& entries) {
    const Window root = DefaultRootWindow(display_);
    if (entries.empty()) {
      XDeleteProperty(display_, root, atom(kLentKeys));
      return;
    }
    XChangeProperty(display_, root, atom(kLentKeys), XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(entries.data()),
                    static_cast<int>(entries.size()));
  }

  bool own_entry(const long* e) const {
    return e[0] == static_cast<long>(lender_) && e[1] == mark_;
  }

  // The two symbols a key shows once write_keys has given it `syms`.
  static Pair shown(const Pair& syms) { return {syms[0], syms[1] != NoSymbol ? syms[1] : syms[0]}; }

  // Notes the keycodes about to change from `before` to `after`, before they do. The server
  // is grabbed meanwhile, so that lenders on other connections keep their entries.
  void note_lent(const std::map<KeyCode, Pair>& before, const std::map<KeyCode, Pair>& after) {
    if (after.empty()) return;
    XGrabServer(display_);
    std::vector<long> entries = lent_entries();
    for (const auto& [code, syms] : after) {
      long* entry = nullptr;
      for (std::size_t i = 0; i < entries.size() && !entry; i += kEntry)
        if (own_entry(&entries[i]) && entries[i + 2] == code) entry = &entries[i];
      if (!entry) {
        entries.insert(entries.end(), {static_cast<long>(lender_), mark_, code, 0, 0, 0, 0});
        entry = &entries[entries.size() - kEntry];
      }
      const auto was = before.find(code);
      const Pair from = shown(was != before.end() ? was->second : Pair{NoSymbol, NoSymbol});
      const Pair to = shown(syms);
      entry[3] = static_cast<long>(from[0]);
      entry[4] = static_cast<long>(from[1]);
      entry[5] = static_cast<long>(to[0]);
      entry[6] = static_cast<long>(to[1]);
    }
    set_lent_entries(entries);
    XUngrabServer(display_);
  }

  // Drops the notes of keycodes given back.
  void forget_lent(const std::map<KeyCode, Pair>& back) {
    if (back.empty()) return;
    XGrabServer(display_);
    std::vector<long> entries = lent_entries(), kept;
    for (std::size_t i = 0; i < entries.size(); i += kEntry)
      if (!own_entry(&entries[i]) || !back.contains(static_cast<KeyCode>(entries[i + 2])))
        kept.insert(kept.end(), entries.begin() + static_cast<long>(i),
                    entries.begin() + static_cast<long>(i + kEntry));
    set_lent_entries(kept);
    XUngrabServer(display_);
  }

  bool lender_alive(long window, long mark) {
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const bool read =
        XGetWindowProperty(display_, static_cast<Window>(window), atom(kLender), 0, 1, False,
                           XA_INTEGER, &actual, &format, &n, &after, &data) == Success;
    const bool same =
        read && data && format == 32 && n == 1 && *reinterpret_cast<const long*>(data) == mark;
    if (data) XFree(data);
    return !had_error(display_) && same;
  }

  // Takes back what lenders that are gone (killed runs) left on the keymap.
  void take_back_left() {
    XGrabServer(display_);
    std::vector<long> entries = lent_entries(), kept;
    read_keymap();
    std::map<std::pair<long, long>, bool> alive;
    std::map<KeyCode, Pair> back;
    for (std::size_t i = 0; i < entries.size(); i += kEntry) {
      const long* e = &entries[i];
      auto lender = alive.find({e[0], e[1]});
      if (lender == alive.end())
        lender = alive.emplace(std::pair{e[0], e[1]}, lender_alive(e[0], e[1])).first;
      if (lender->second) {
        kept.insert(kept.end(), e, e + kEntry);
        continue;
      }
      if (e[2] < min_code_ || e[2] > max_code_) continue;
      const Pair shows = {at(static_cast<int>(e[2]), 0),
                          at(static_cast<int>(e[2]), std::min(per_ - 1, 1))};
      auto was = [&](const long* pair) {
        return pair[0] != NoSymbol && static_cast<KeySym>(pair[0]) == shows[0] &&
               static_cast<KeySym>(pair[1]) == shows[1];
      };
      if (was(e + 3) || was(e + 5)) back[static_cast<KeyCode>(e[2])] = {NoSymbol, NoSymbol};
    }
    write_keys(back);
    set_lent_entries(kept);
    XUngrabServer(display_);
    XSync(display_, False);
  }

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

  // The top window that the server sends keys to now; 0 when none.
  Window focus_window() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == DefaultRootWindow(display_)) return 0;
    return managed_window_of(focus);
  }

  bool has_property(Window w, Atom name) {
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_, w, name, 0, 0, False, AnyPropertyType, &actual, &format, &n,
                       &after, &data);
    if (data) XFree(data);
    return !had_error(display_) && actual != None;
  }

  // The window of `w`'s application that the window manager manages (marked with WM_STATE),
  // as _NET_ACTIVE_WINDOW names it: toolkits put the focus on a child of it, and a window
  // manager may focus its frame around it. 0 when `w` is gone.
  Window managed_window_of(Window w) {
    const Atom state = atom("WM_STATE");
    const Window root = DefaultRootWindow(display_);
    while (!has_property(w, state)) {
      Window r = 0, parent = 0, *children = nullptr;
      unsigned n = 0;
      bool ok = XQueryTree(display_, w, &r, &parent, &children, &n);
      if (children) XFree(children);
      if (had_error(display_) || !ok || !parent) return 0;
      if (parent == root) return marked_below(w, state, 3).value_or(w);
      w = parent;
    }
    return w;
  }

  std::optional<Window> marked_below(Window w, Atom state, int depth) {
    Window r = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    bool ok = XQueryTree(display_, w, &r, &parent, &children, &n);
    std::vector<Window> below;
    if (children) below.assign(children, children + n);
    if (children) XFree(children);
    if (had_error(display_) || !ok) return std::nullopt;
    for (Window c : below)
      if (has_property(c, state)) return c;
    if (depth > 1)
      for (Window c : below)
        if (auto found = marked_below(c, state, depth - 1)) return found;
    return std::nullopt;
  }

  // A window reads a key with the keymap it holds when it gets to the key, and a toolkit
  // told of a change fetches the keymap as it is then, not as it was when the key was
  // sent. So a borrowed keycode keeps its character until the window has read the last key
  // typed with it: it answered a ping sent after that key. True once it has; false when no
  // answer came within the wait, or an earlier wait gave up. A window that takes no pings
  // cannot say: its keys get time instead (catch_up).
  bool read_through(std::uint64_t key) {
    take_answers();
    if (key <= read_up_to_) return true;
    if (gave_up_) return false;
    if (!pings_taken(typed_into_)) return true;
    if (pings_.empty() || pings_.back().covers < key) send_ping();
    const auto until = std::chrono::steady_clock::now() + read_wait_;
    while (true) {
      take_answers();
      if (key <= read_up_to_) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd fd{.fd = ConnectionNumber(display_), .events = POLLIN, .revents = 0};
      (void)poll(&fd, 1, static_cast<int>(left.count()) + 1);
    }
    gave_up_ = unconfirmed_ = true;
    return false;
  }

  // Keys go to another window than the last borrowed ones: those are read there first,
  // or given up on, since pings now go to the new one.
  void typing_into(Window w) {
    if (w == typed_into_) return;
    // What the other window missed was told with its own typing.
    const bool told = unconfirmed_;
    (void)read_through(last_borrowed_);
    unconfirmed_ = told;
    if (!pings_.empty()) XSelectInput(display_, DefaultRootWindow(display_), NoEventMask);
    pings_.clear();
    read_up_to_ = keys_;
    gave_up_ = false;
    typed_into_ = w;
  }

  // Asks the client of the window typed into to answer a ping: it answers only after the
  // events queued before the ping, so every key sent until then has been read. A window
  // gone meanwhile reads nothing more.
  void send_ping() {
    if (!pings_taken(typed_into_)) return;
    const Window root = DefaultRootWindow(display_);
    // The answer goes to the root window's substructure listeners.
    if (pings_.empty()) XSelectInput(display_, root, SubstructureNotifyMask);
    // A resource id of this connection: no other client's ping, answered on the same
    // root window, carries it.
    const unsigned long token = XAllocID(display_);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = typed_into_;
    e.xclient.message_type = atom("WM_PROTOCOLS");
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(atom("_NET_WM_PING"));
    e.xclient.data.l[1] = static_cast<long>(token);
    e.xclient.data.l[2] = static_cast<long>(typed_into_);
    XSendEvent(display_, typed_into_, False, NoEventMask, &e);
    if (had_error(display_)) {
      read_up_to_ = keys_;
      pings_.clear();
    } else {
      pings_.push_back({token, keys_});
    }
    if (pings_.empty()) XSelectInput(display_, root, NoEventMask);
  }

  // Takes the answers that came, without waiting. Nothing else reads this connection's
  // events (the keymap's change notices among them).
  void take_answers() {
    const Atom protocols = atom("WM_PROTOCOLS"), ping = atom("_NET_WM_PING");
    while (XPending(display_)) {
      XEvent got;
      XNextEvent(display_, &got);
      if (got.type != ClientMessage || got.xclient.message_type != protocols ||
          static_cast<Atom>(got.xclient.data.l[0]) != ping)
        continue;
      const auto token = static_cast<unsigned long>(got.xclient.data.l[1]);
      auto answered = std::find_if(pings_.begin(), pings_.end(),
                                   [&](const Ping& p) { return p.token == token; });
      if (answered == pings_.end()) continue;
      // Answers come in order: the earlier pings are answered too.
      read_up_to_ = std::max(read_up_to_, answered->covers);
      pings_.erase(pings_.begin(), answered + 1);
      gave_up_ = false;
      if (pings_.empty()) XSelectInput(display_, DefaultRootWindow(display_), NoEventMask);
    }
  }

  // The keymap as the server has it now, and the key that gives each symbol: the lowest
  // keycode with it, without Shift where both give it.
  void read_keymap() {
    XDisplayKeycodes(display_, &min_code_, &max_code_);
    int count = max_code_ - min_code_ + 1;
    KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code_), count, &per_);
    keymap_.assign(syms, syms + static_cast<std::size_t>(count) * per_);
    XFree(syms);
    xkb_map_.reset(xkb_ ? XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd)
                        : nullptr);
    keys_of_.clear();
    for (int code = min_code_; code <= max_code_; ++code)
      for (const bool shifted : {false, true})
        if (KeySym sym = typed_with(code, shifted); sym != NoSymbol)
          keys_of_.emplace(sym, std::pair{static_cast<KeyCode>(code), shifted});
  }

  KeySym at(int code, int level) const {
    return keymap_[static_cast<std::size_t>(code - min_code_) * per_ + level];
  }

  // What a key gives in the first group, with Shift or without and nothing else (the
  // keyboard's own state set aside, see set_aside); NoSymbol when nothing.
  KeySym typed_with(int code, bool shifted) const {
    const XkbDescPtr x = xkb_map_.get();
    if (!x) return shifted < per_ ? at(code, shifted) : NoSymbol;
    if (code < x->min_key_code || code > x->max_key_code || XkbKeyNumGroups(x, code) == 0)
      return NoSymbol;
    const int level = level_of(*XkbKeyKeyType(x, code, 0), shifted ? ShiftMask : 0);
    return level < XkbKeyGroupWidth(x, code, 0) ? XkbKeySymEntry(x, code, level, 0) : NoSymbol;
  }

  bool empty_key(int code) const {
    for (int level = 0; level < per_; ++level)
      if (at(code, level) != NoSymbol) return false;
    return true;
  }

  bool owned_by(const char* selection, const Target& target) {
    if (!display_ || !target.has) return false;
    std::lock_guard lock(mu_);
    Window owner = XGetSelectionOwner(display_, atom(selection));
    if (!owner) return false;
    if (std::uint32_t pid = pid_of(owner); pid) return pid == target.pid;
    // A toolkit's selection window rarely names its process; its id still tells its client.
    return (owner & kClientBits) == (target.window & kClientBits);
  }

  // The keycode that gives `sym` and whether Shift is needed; 0 when the keymap lacks it.
  std::pair<KeyCode, bool> key_for(KeySym sym) const {
    auto it = keys_of_.find(sym);
    return it == keys_of_.end() ? std::pair<KeyCode, bool>{0, false} : it->second;
  }

  bool has_key(char32_t c) const { return keys_of_.contains(keysym_of(c)); }

  // The text from the piece's `i`th character on, when the piece is where the text has got
  // to; else the rest of the piece alone.
  std::u32string_view ahead(std::u32string_view piece, std::size_t i) const {
    const std::u32string_view text(text_);
    if (text.substr(at_).starts_with(piece)) return text.substr(at_ + i);
    return piece.substr(i);
  }

  // Gives keys to the characters at the start of `ahead` that the keymap lacks, and with
  // them to as many of the next ones as the spare keycodes hold (two a keycode, the second
  // with Shift), in one change of the keymap: a text takes as few changes as it has
  // stretches that fit the spares. A borrowed character the stretch does not need gives its
  // place up, those typed least recently first. One whose keys the window may not have read
  // yet does only once it has (it answered a ping), or, in a window that cannot say, once
  // it had the time to catch up; from the first of those keys on, whichever text it was
  // in, the typing is unsure. Characters that find no place get no key.
  void borrow_for(std::u32string_view ahead) {
    const int levels = XKeysymToKeycode(display_, XK_Shift_L) ? 2 : 1;
    std::vector<KeyCode> codes;
    for (const auto& [code, slots] : borrowed_) codes.push_back(code);
    for (int code = min_code_; code <= max_code_; ++code)
      if (!borrowed_.contains(static_cast<KeyCode>(code)) && empty_key(code))
        codes.push_back(static_cast<KeyCode>(code));
    const std::size_t room = codes.size() * static_cast<std::size_t>(levels);
    std::set<KeySym> wanted;
    std::vector<KeySym> missing;
    for (char32_t c : ahead) {
      const KeySym sym = keysym_of(c);
      auto key = keys_of_.find(sym);
      if (wanted.contains(sym) || (key != keys_of_.end() && !borrowed_.contains(key->second.first)))
        continue;
      if (wanted.size() == room) break;
      wanted.insert(sym);
      if (key == keys_of_.end()) missing.push_back(sym);
    }
    if (missing.empty()) return;

    take_answers();
    const auto now = std::chrono::steady_clock::now();
    struct Place {
      KeyCode code;
      int level;
      // It holds keys that a window which cannot say may not have read: those of this text,
      // and any of another while that window may still be reading (see still_read_).
      bool unsure;
      std::uint64_t unsure_from;  // then the first of them that may come out wrong
      bool confirms;              // it waits for the window to answer that it has read them
      bool waits;                 // or for time for it to
      std::uint64_t last;
    };
    std::vector<Place> places;
    for (KeyCode code : codes)
      for (int level = 0; level < levels; ++level) {
        auto it = borrowed_.find(code);
        const Slot s = it != borrowed_.end() ? it->second[level] : Slot{};
        if (s.sym != NoSymbol && wanted.contains(s.sym)) continue;
        std::uint64_t from = std::numeric_limits<std::uint64_t>::max();
        if (now < s.doubt_until) from = s.doubt_from;
        if (s.unpinged >= first_of_text_) from = std::min(from, std::max(s.first, first_of_text_));
        const bool confirms = s.pinged > read_up_to_;
        places.push_back({.code = code,
                          .level = level,
                          .unsure = from != std::numeric_limits<std::uint64_t>::max(),
                          .unsure_from = from,
                          .confirms = confirms,
                          .waits = confirms || now < s.settles,
                          .last = std::max(s.pinged, s.unpinged)});
      }
    std::stable_sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
      return std::tie(a.unsure, a.waits, a.last) < std::tie(b.unsure, b.waits, b.last);
    });
    places.resize(std::min(places.size(), missing.size()));

    std::uint64_t confirm = 0;
    for (const Place& p : places)
      if (p.confirms) confirm = std::max(confirm, borrowed_[p.code][p.level].pinged);
    if (confirm && !read_through(confirm))
      std::erase_if(places, [](const Place& p) { return p.confirms; });
    std::map<KeyCode, Pair> before, changes;
    for (const Place& p : places)
      if (auto it = borrowed_.find(p.code); it != borrowed_.end())
        before[p.code] = {it->second[0].sym, it->second[1].sym};
    for (std::size_t i = 0; i < places.size(); ++i) {
      auto& slots = borrowed_[places[i].code];
      Slot& s = slots[places[i].level];
      catch_up(s);
      if (places[i].unsure)
        unsure_key_ = std::min(unsure_key_.value_or(places[i].unsure_from), places[i].unsure_from);
      s = Slot{.sym = missing[i]};
      changes[places[i].code] = {slots[0].sym, slots[1].sym};
    }
    note_lent(before, changes);
    write_keys(changes);
    XSync(display_, False);
    std::this_thread::sleep_for(kMappingSettles);
    read_keymap();
  }

  // Until a window that cannot say when it has read its keys had the time to read the keys
  // of `s`.
  static void catch_up(const Slot& s) { std::this_thread::sleep_until(s.settles); }

  // One change of the keymap for all of `keys` (level 1 NoSymbol: as level 0; both: the key
  // given back): every change, of neighbouring keycodes or not, makes each client read the
  // keymap again. Through XKB the keys between go back exactly as they are; without it,
  // each run of neighbouring keycodes is a change of its own.
  void write_keys(const std::map<KeyCode, Pair>& keys) {
    if (keys.empty()) return;
    if (XkbDescPtr xkb = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd)) {
      XkbMapChangesRec changes{};
      bool ok = true;
      for (const auto& [code, syms] : keys) {
        int type = XkbTwoLevelIndex;
        const int groups = syms[0] == NoSymbol ? 0 : 1;
        ok =
            ok && XkbChangeTypesOfKey(xkb, code, groups, XkbGroup1Mask, &type, &changes) == Success;
        if (!groups) xkb->map->key_sym_map[code].width = 0;  // as a key that never had any
        if (!ok || !groups) continue;
        KeySym* at = XkbKeySymsPtr(xkb, code);
        at[0] = syms[0];
        at[1] = syms[1] != NoSymbol ? syms[1] : syms[0];
      }
      changes.changed |= XkbKeySymsMask;
      changes.first_key_sym = keys.begin()->first;
      changes.num_key_syms =
          static_cast<unsigned char>(keys.rbegin()->first - keys.begin()->first + 1);
      ok = ok && XkbChangeMap(display_, xkb, &changes);
      XkbFreeKeyboard(xkb, 0, True);
      if (ok) return;
    }
    const auto width = static_cast<std::size_t>(std::max(per_, 2));
    for (auto it = keys.begin(); it != keys.end();) {
      const KeyCode first = it->first;
      std::vector<KeySym> all;
      int n = 0;
      for (; it != keys.end() && it->first == first + n; ++it, ++n) {
        const auto [low, high] = it->second;
        all.resize(all.size() + width, NoSymbol);
        all[all.size() - width] = low;
        all[all.size() - width + 1] = high != NoSymbol ? high : low;
      }
      XChangeKeyboardMapping(display_, first, static_cast<int>(width), all.data(), n);
    }
  }

  // Whether the window answers pings; asked once per window.
  bool pings_taken(Window w) {
    if (!w) return false;
    if (w == asked_pings_of_) return takes_pings_;
    asked_pings_of_ = w;
    Atom* list = nullptr;
    int n = 0;
    takes_pings_ = false;
    if (XGetWMProtocols(display_, w, &list, &n)) {
      for (int i = 0; i < n; ++i) takes_pings_ = takes_pings_ || list[i] == atom("_NET_WM_PING");
      XFree(list);
    }
    had_error(display_);
    return takes_pings_;
  }

  const std::chrono::milliseconds read_wait_;
  const std::chrono::milliseconds still_read_;
  Display* display_ = nullptr;
  bool xtest_ = false;
  bool xkb_ = false;
  std::mutex mu_;  // guards the requests on display_ and the key members below
  int min_code_ = 8, max_code_ = 255, per_ = 0;
  std::vector<KeySym> keymap_;
  std::unique_ptr<XkbDescRec, FreeXkb> xkb_map_;        // the same, through XKB; null without it
  std::map<KeySym, std::pair<KeyCode, bool>> keys_of_;  // see key_for
  // Keys are numbered as they are sent, from 1.
  std::map<KeyCode, std::array<Slot, 2>> borrowed_;  // by level: without Shift, with it
  std::uint64_t keys_ = 0;
  std::uint64_t last_borrowed_ = 0;  // the last key typed with a borrowed keycode into a
                                     // window that takes pings
  std::uint64_t read_up_to_ = 0;     // that window has read the keys up to this one
  std::u32string text_;              // the text being typed, and how far it has got
  std::size_t at_ = 0;
  std::uint64_t first_of_text_ = 1;          // its first key
  std::optional<std::uint64_t> unsure_key_;  // where it may have come out wrong
  Window typed_into_ = 0;                    // the top window the keys went to
  std::deque<Ping> pings_;  // sent to typed_into_, not answered yet, the oldest first
  Window asked_pings_of_ = 0;
  bool takes_pings_ = false;  // of asked_pings_of_
  bool gave_up_ = false;      // no answer came in time, none since
  bool unconfirmed_ = false;  // keys not known to be read since keys_read last told
  bool in_text_ = false;      // between begin and end
  std::deque<Text> texts_;    // the last ones before, the oldest first
  Window lender_ = 0;         // see kLentKeys
  long mark_ = 0;
  std::condition_variable_any cv_;  // tells keep of changed_
  bool changed_ = false;            // a text ended
  std::jthread keeper_;             // runs keep
};

}  // namespace

std::unique_ptr<Desktop> x11_desktop(std::chrono::milliseconds read_wait,
                                     std::chrono::milliseconds still_read) {
  return std::make_unique<X11Desktop>(read_wait, still_read);
}

void give_back_left_keys() {
  // A desktop takes them back as it opens.
  X11Desktop opened(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
}

}  // namespace lumra::typing
