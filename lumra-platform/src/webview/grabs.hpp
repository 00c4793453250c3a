#pragma once

// Key combinations grabbed for the whole desktop on the X display's root window.

#include <gdk/gdk.h>

#include <functional>
#include <map>
#include <set>
#include <string>

namespace lumra::platform::webview {

// Main loop only. Where the display is not X11, nothing can be grabbed.
class KeyGrabs {
 public:
  // `pressed` is told the name of a grabbed combination each time its key goes down.
  explicit KeyGrabs(std::function<void(const std::string&)> pressed);
  ~KeyGrabs();
  KeyGrabs(const KeyGrabs&) = delete;
  KeyGrabs& operator=(const KeyGrabs&) = delete;

  // Grabs a key value with modifiers (as from gtk_accelerator_parse) under `name`, with
  // every state of the lock keys; in place on the server when this answers. False when
  // the keyboard has no such key or modifier, or another program holds the combination.
  bool grab(const std::string& name, guint keyval, GdkModifierType modifiers);
  void ungrab(const std::string& name);

  // What the server matches a grab on: a key code and the exact modifier state.
  struct Combo {
    unsigned keycode = 0;
    unsigned modifiers = 0;
    auto operator<=>(const Combo&) const = default;
  };

 private:
  struct Held {
    guint keyval = 0;
    GdkModifierType modifiers{};
    std::set<Combo> combos;
  };

  bool held_elsewhere(const Combo& c, const std::string& name) const;
  bool take(const std::set<Combo>& combos, const std::string& name);
  void release(const std::set<Combo>& combos, const std::string& name);
  void keys_changed();
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent* event, gpointer self);

  std::function<void(const std::string&)> pressed_;
  std::map<std::string, Held> held_;
  GdkDisplay* display_ = nullptr;  // null where it is not X11
  gulong keys_changed_ = 0;
};

}  // namespace lumra::platform::webview
