// Kept apart: Xlib's macros clash with the rest of the layer's names.
#include "webview/grabs.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace lumra::platform::webview {

namespace {

using Combo = KeyGrabs::Combo;

constexpr unsigned kCore = 0xff;  // Shift, Lock, Control and Mod1 to Mod5

struct FreeKeymap {
  void operator()(XkbDescPtr xkb) const { XkbFreeKeyboard(xkb, 0, True); }
};
using Keymap = std::unique_ptr<XkbDescRec, FreeKeymap>;

Keymap keymap(GdkDisplay* display) {
  return Keymap(XkbGetMap(GDK_DISPLAY_XDISPLAY(display), XkbAllClientInfoMask, XkbUseCoreKbd));
}

// The modifiers that choose `level` of the key's first group; nothing when none does.
std::optional<unsigned> level_modifiers(XkbDescPtr xkb, int code, int level) {
  if (level == 0) return 0u;
  XkbKeyTypePtr type = XkbKeyKeyType(xkb, code, 0);
  for (int k = 0; k < type->map_count; ++k) {
    if (type->map[k].active && type->map[k].level == level) return type->map[k].mods.mask;
  }
  return std::nullopt;
}

// Caps Lock, and the modifiers that Num Lock and Scroll Lock set where the keymap has them.
unsigned lock_modifiers(XkbDescPtr xkb) {
  unsigned locks = LockMask;
  for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
    if (XkbKeyNumGroups(xkb, code) == 0) continue;
    for (int level = 0; level < XkbKeyGroupWidth(xkb, code, 0); ++level) {
      KeySym sym = XkbKeySymEntry(xkb, code, level, 0);
      if (sym == XK_Num_Lock || sym == XK_Scroll_Lock) locks |= xkb->map->modmap[code];
    }
  }
  return locks;
}

// Every key code of the first group that gives `keyval`, with the modifiers asked for, the
// ones its level needs, and each lock key on or off: the server matches the state exactly.
std::set<Combo> combos_of(GdkDisplay* display, XkbDescPtr xkb, guint keyval,
                          GdkModifierType modifiers) {
  if (!xkb || keyval == 0) return {};
  GdkModifierType real = modifiers;
  gdk_keymap_map_virtual_modifiers(gdk_keymap_get_for_display(display), &real);
  const unsigned asked_virtual = modifiers & (GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK);
  if (asked_virtual && (real & kCore) == (modifiers & kCore)) return {};  // no key sets it
  const unsigned base = real & kCore;
  const unsigned locks = lock_modifiers(xkb) & ~base;
  std::set<Combo> out;
  for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
    if (XkbKeyNumGroups(xkb, code) == 0) continue;
    for (int level = 0; level < XkbKeyGroupWidth(xkb, code, 0); ++level) {
      if (XkbKeySymEntry(xkb, code, level, 0) != keyval) continue;
      if (auto need = level_modifiers(xkb, code, level)) {
        for (unsigned on = locks;; on = (on - 1) & locks) {
          out.insert({static_cast<unsigned>(code), base | *need | on});
          if (on == 0) break;
        }
      }
      break;
    }
  }
  return out;
}

void ungrab_all(GdkDisplay* display, const std::vector<Combo>& combos) {
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  gdk_x11_display_error_trap_push(display);
  for (const Combo& c : combos) XUngrabKey(x, static_cast<int>(c.keycode), c.modifiers,
                                           GDK_ROOT_WINDOW());
  // Waits for the server, as a grab does: let go once this returns.
  [[maybe_unused]] const gint refused = gdk_x11_display_error_trap_pop(display);
}

}  // namespace

KeyGrabs::KeyGrabs(std::function<void(const std::string&)> pressed)
    : pressed_(std::move(pressed)) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  display_ = display;
  gdk_window_add_filter(gdk_get_default_root_window(), &KeyGrabs::filter, this);
  keys_changed_ = g_signal_connect(
      gdk_keymap_get_for_display(display_), "keys-changed",
      G_CALLBACK(+[](GdkKeymap*, gpointer self) { static_cast<KeyGrabs*>(self)->keys_changed(); }),
      this);
}

KeyGrabs::~KeyGrabs() {
  if (!display_) return;
  std::vector<Combo> all;
  for (const auto& [name, h] : held_) all.insert(all.end(), h.combos.begin(), h.combos.end());
  ungrab_all(display_, all);
  g_signal_handler_disconnect(gdk_keymap_get_for_display(display_), keys_changed_);
  gdk_window_remove_filter(gdk_get_default_root_window(), &KeyGrabs::filter, this);
}

bool KeyGrabs::grab(const std::string& name, guint keyval, GdkModifierType modifiers) {
  if (!display_ || held_.contains(name)) return false;
  std::set<Combo> combos = combos_of(display_, keymap(display_).get(), keyval, modifiers);
  if (combos.empty() || !take(combos, name)) return false;
  held_[name] = Held{keyval, modifiers, std::move(combos)};
  return true;
}

void KeyGrabs::ungrab(const std::string& name) {
  auto it = held_.find(name);
  if (it == held_.end()) return;
  release(it->second.combos, name);
  held_.erase(it);
}

bool KeyGrabs::held_elsewhere(const Combo& c, const std::string& name) const {
  return std::ranges::any_of(held_, [&](const auto& entry) {
    return entry.first != name && entry.second.combos.contains(c);
  });
}

bool KeyGrabs::take(const std::set<Combo>& combos, const std::string& name) {
  if (combos.empty()) return true;
  Display* x = GDK_DISPLAY_XDISPLAY(display_);
  gdk_x11_display_error_trap_push(display_);
  for (const Combo& c : combos) {
    XGrabKey(x, static_cast<int>(c.keycode), c.modifiers, GDK_ROOT_WINDOW(), False,
             GrabModeAsync, GrabModeAsync);
  }
  // Waits for the server's answer: once it is back, the grabs are in place or refused.
  if (gdk_x11_display_error_trap_pop(display_) == 0) return true;
  release(combos, name);
  return false;
}

void KeyGrabs::release(const std::set<Combo>& combos, const std::string& name) {
  std::vector<Combo> gone;
  std::ranges::copy_if(combos, std::back_inserter(gone),
                       [&](const Combo& c) { return !held_elsewhere(c, name); });
  ungrab_all(display_, gone);
}

// The keymap is announced as changed whenever another keyboard types, with the same keys
// as before: a grab let go and taken again would lose the press that comes meanwhile. So a
// combination moves only when its keys did, onto the new keys before off the old ones.
void KeyGrabs::keys_changed() {
  Keymap now = keymap(display_);
  for (auto& [name, h] : held_) {
    std::set<Combo> wanted = combos_of(display_, now.get(), h.keyval, h.modifiers);
    if (wanted == h.combos) continue;
    std::set<Combo> added, gone, kept;
    std::ranges::set_difference(wanted, h.combos, std::inserter(added, added.end()));
    std::ranges::set_difference(h.combos, wanted, std::inserter(gone, gone.end()));
    std::ranges::set_intersection(wanted, h.combos, std::inserter(kept, kept.end()));
    if (take(added, name)) kept.insert(added.begin(), added.end());
    h.combos = std::move(kept);
    release(gone, name);
  }
}

GdkFilterReturn KeyGrabs::filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  const auto* e = static_cast<const XEvent*>(xevent);
  if (e->type != KeyPress) return GDK_FILTER_CONTINUE;
  auto* self = static_cast<KeyGrabs*>(data);
  const Combo pressed{e->xkey.keycode, e->xkey.state & kCore};
  std::vector<std::string> names;
  for (const auto& [name, h] : self->held_) {
    if (h.combos.contains(pressed)) names.push_back(name);
  }
  // Told once the look-up is done: a handler may grab or let go.
  for (const auto& name : names) self->pressed_(name);
  return GDK_FILTER_CONTINUE;
}

}  // namespace lumra::platform::webview
