#pragma once

// What both implementations share between a page and the core: the call message, the
// checks on who may call, the layer's own page-callable operations and the scripts
// that hand events to pages. Keeping it in one place makes the fake answer exactly
// as the real web view does.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/platform/webview/app.hpp"

namespace lumra::platform::webview::bridge {

// The message handler name pages post to.
inline constexpr std::string_view kHandler = "lumra";

// The page-side shim, to run at document start in the top frame of every page.
std::string shim_script(std::string_view label, std::string_view nonce);

// A fresh random token tying calls to the top frame that was given the shim.
std::string make_nonce();

// The script that hands one event to a page's listeners.
std::string event_script(std::string_view event, const nlohmann::json& payload);

// "lumra://app/..." only; the page's address as the web view reports it.
bool is_app_origin(std::string_view url);

// The page file a request's path asks for: without its leading slashes, percent-decoded.
// Nothing for a malformed escape or a ".." part, which no page file has.
std::optional<std::string> page_file(std::string_view path);

// Past this a page's message is refused unread: parsing it would hold the window.
inline constexpr std::size_t kLargestCall = std::size_t(16) << 20;

// The answer to a call from anything but the window's own page.
inline constexpr std::string_view kRefused = "calls from this page are not allowed";

struct Context {
  App* app = nullptr;
  const std::vector<std::string>* granted = nullptr;  // labels that may use "plugin:" ops
  const CommandHandler* handler = nullptr;
};

// One call from a page. `message` is the text the shim posted; `page_url` the page's
// current address; `nonce` the window's token. The token is checked first, then the
// message is read once, within its size and nesting limits. Every outcome goes to
// `responder`.
void dispatch(const Context& ctx, const std::string& window_label, std::string_view nonce,
              std::string_view page_url, std::string_view message,
              std::shared_ptr<Responder> responder);

// The same, for a call that is already parsed and comes from the window's own page
// (the fake's way in, and the real one's after its checks).
void dispatch_call(const Context& ctx, Call call);

// The text the shim posts for one call.
std::string call_message(std::string_view nonce, std::string_view name, const nlohmann::json& args);

// The reply text the shim reads: {"ok": value} or {"err": error}.
std::string reply_text(bool ok, const nlohmann::json& value);

}  // namespace lumra::platform::webview::bridge
