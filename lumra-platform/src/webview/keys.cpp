#include "webview/keys.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "lumra/base/text.hpp"

namespace lumra::platform::webview::keys {

namespace {

using base::text::lower;

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 34> kNamed{{
    {"space", "space"},
    {"enter", "Return"},
    {"return", "Return"},
    {"tab", "Tab"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"backspace", "BackSpace"},
    {"delete", "Delete"},
    {"insert", "Insert"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"},
    {"arrowup", "Up"},
    {"arrowdown", "Down"},
    {"arrowleft", "Left"},
    {"arrowright", "Right"},
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
    {"period", "period"},
    {"comma", "comma"},
    {"slash", "slash"},
    {"backslash", "backslash"},
    {"semicolon", "semicolon"},
    {"quote", "apostrophe"},
    {"bracketleft", "bracketleft"},
    {"bracketright", "bracketright"},
    {"minus", "minus"},
    {"equal", "equal"},
    {"backquote", "grave"},
    {"printscreen", "Print"},
    {"pause", "Pause"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kNumpad{{
    {"numpadadd", "KP_Add"},
    {"numpadsubtract", "KP_Subtract"},
    {"numpadmultiply", "KP_Multiply"},
    {"numpaddivide", "KP_Divide"},
    {"numpaddecimal", "KP_Decimal"},
    {"numpadenter", "KP_Enter"},
}};

std::optional<std::string> key_name(std::string_view part) {
  std::string l = lower(part);
  if (part.size() == 1 && is_alnum(part[0])) return lower(part);
  if (l.size() == 4 && l.starts_with("key") && is_alnum(l[3]) && !(l[3] >= '0' && l[3] <= '9')) {
    return l.substr(3);
  }
  if (l.size() == 6 && l.starts_with("digit") && l[5] >= '0' && l[5] <= '9') return l.substr(5);
  if (l.size() == 7 && l.starts_with("numpad") && l[6] >= '0' && l[6] <= '9') {
    return fmt::format("KP_{}", l[6]);
  }
  if (l.size() >= 2 && l.size() <= 3 && l[0] == 'f') {
    int n = 0;
    for (char c : l.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n >= 1 && n <= 24 && l[1] != '0') return fmt::format("F{}", n);
    return std::nullopt;
  }
  for (const auto& [name, x] : kNamed) {
    if (l == name) return std::string(x);
  }
  for (const auto& [name, x] : kNumpad) {
    if (l == name) return std::string(x);
  }
  return std::nullopt;
}

}  // namespace

std::expected<Keys, Error> parse(std::string_view text) {
  auto refuse = [&] { return std::unexpected(Error(fmt::format("{} is not a shortcut", text))); };
  Keys k;
  bool have_key = false;
  std::size_t start = 0;
  for (;;) {
    std::size_t plus = text.find('+', start);
    std::string_view part =
        text.substr(start, plus == std::string_view::npos ? plus : plus - start);
    std::string l = lower(part);
    if (part.empty() || have_key) return refuse();
    if (l == "commandorcontrol" || l == "cmdorctrl" || l == "commandorctrl" ||
        l == "cmdorcontrol" || l == "control" || l == "ctrl") {
      k.control = true;
    } else if (l == "command" || l == "cmd" || l == "super" || l == "meta") {
      k.super = true;
    } else if (l == "shift") {
      k.shift = true;
    } else if (l == "alt" || l == "option") {
      k.alt = true;
    } else if (auto name = key_name(part)) {
      k.key = std::move(*name);
      have_key = true;
    } else {
      return refuse();
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!have_key) return refuse();
  return k;
}

std::string accelerator(const Keys& k) {
  std::string out;
  if (k.control) out += "<Control>";
  if (k.shift) out += "<Shift>";
  if (k.alt) out += "<Alt>";
  if (k.super) out += "<Super>";
  return out + k.key;
}

}  // namespace lumra::platform::webview::keys
