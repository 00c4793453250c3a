#pragma once

// Shortcut texts ("CommandOrControl+Shift+Space", "Alt+KeyK") and the key names the
// X11 key grabs take.

#include <expected>
#include <string>
#include <string_view>

#include "lumra/platform/webview/app.hpp"

namespace lumra::platform::webview::keys {

struct Keys {
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  std::string key;  // the X11 key name: "space", "k", "F5", "KP_Add"
  bool operator==(const Keys&) const = default;
};

// Modifiers (any order, any letter case) then exactly one key.
[[nodiscard]] std::expected<Keys, Error> parse(std::string_view text);

// "<Control><Shift>space"
std::string accelerator(const Keys& k);

}  // namespace lumra::platform::webview::keys
