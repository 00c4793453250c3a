#pragma once

// Shortcut texts as the layer's global shortcuts read them: modifiers and one key.
// "CommandOrControl+Shift+H" and "Control+Shift+KeyH" are the same hot key.

#include <optional>
#include <string>
#include <string_view>

namespace lumra::platform::webview {

struct HotKey {
  bool control = false;  // "Control", "CommandOrControl"
  bool shift = false;
  bool alt = false;
  bool super = false;  // "Super", "Command"
  std::string key;     // the X11 key name: "space", "h", "F7", "KP_5"
  bool operator==(const HotKey&) const = default;
};

// Nothing when the text is no shortcut.
std::optional<HotKey> parse_hotkey(std::string_view text);

}  // namespace lumra::platform::webview
