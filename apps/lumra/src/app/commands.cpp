#include "app/commands.hpp"

#include <fmt/format.h>

#include "app/state.hpp"
#include "app/theme.hpp"
#include "app/windows.hpp"

namespace lumra::app {
namespace {

using base::Json;

// A required or optional text argument, with the binding error pages are given.
std::expected<std::optional<std::string>, std::string> text_arg(const platform::webview::Call& c,
                                                                const char* key, bool required) {
  auto bad = [&](std::string_view why) {
    return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", key, c.name, why));
  };
  if (!c.args.is_object() || !c.args.contains(key) || c.args[key].is_null()) {
    if (required) return bad(fmt::format("command {} missing required key {}", c.name, key));
    return std::optional<std::string>();
  }
  if (!c.args[key].is_string()) return bad("invalid type: expected a string");
  return std::optional<std::string>(c.args[key].get<std::string>());
}

template <class R>
void answer(platform::webview::Call& c, const std::expected<R, Error>& done) {
  if (done) {
    c.responder->resolve(nullptr);
  } else {
    c.responder->reject(done.error().message());
  }
}

}  // namespace

bool dispatch(Handle h, platform::webview::Call& c) {
  const std::string& name = c.name;
  if (name == "open_window") {
    auto label = text_arg(c, "label", true);
    auto page = text_arg(c, "page", false);
    if (!label) return c.responder->reject(label.error()), true;
    if (!page) return c.responder->reject(page.error()), true;
    answer(c, open_window(h, **label, *page));
  } else if (name == "open_setup_models") {
    answer(c, open_setup_models(h));
  } else if (name == "theme_shown") {
    auto theme = text_arg(c, "theme", true);
    if (!theme) return c.responder->reject(theme.error()), true;
    theme_shown(h, c.window, **theme);
    c.responder->resolve(nullptr);
  } else if (name == "setup_first_language") {
    c.responder->resolve(setup_first_language(h));
  } else if (name == "setup_wants_models") {
    c.responder->resolve(setup_wants_models(h));
  } else if (name == "wait_for_speech") {
    c.responder->resolve(wait_for_speech(h));
  } else {
    return false;
  }
  return true;
}

}  // namespace lumra::app
