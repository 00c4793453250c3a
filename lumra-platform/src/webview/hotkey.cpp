#include "lumra/platform/webview/hotkey.hpp"

#include "webview/keys.hpp"

namespace lumra::platform::webview {

std::optional<HotKey> parse_hotkey(std::string_view text) {
  auto k = keys::parse(text);
  if (!k) return std::nullopt;
  return HotKey{k->control, k->shift, k->alt, k->super, k->key};
}

}  // namespace lumra::platform::webview
