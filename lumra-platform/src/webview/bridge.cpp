#include "webview/bridge.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <optional>
#include <set>

#include "lumra/base/json.hpp"
#include "lumra/base/text.hpp"
#include "lumra_webview_embedded.hpp"

namespace lumra::platform::webview {

bool opener_allows(std::string_view url) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (url.size() > prefix.size() && url.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

namespace {

struct Picked {
  std::mutex mu;
  std::set<std::filesystem::path> paths;
};
Picked& picked() {
  static auto* p = new Picked;
  return *p;
}
std::filesystem::path plain(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::path a = std::filesystem::absolute(p, ec);
  return (ec ? p : a).lexically_normal();
}

}  // namespace

void note_picked(const std::filesystem::path& path) {
  Picked& p = picked();
  std::lock_guard lk(p.mu);
  p.paths.insert(plain(path));
}

bool was_picked(const std::filesystem::path& path) {
  if (path.empty()) return false;
  Picked& p = picked();
  std::lock_guard lk(p.mu);
  return p.paths.contains(plain(path));
}

std::string page_url(std::string_view page) {
  if (page.find("://") != std::string_view::npos || page.starts_with("data:") ||
      page.starts_with("about:")) {
    return std::string(page);
  }
  while (page.starts_with('/')) page.remove_prefix(1);
  return fmt::format("{}/{}", kOrigin, page);
}

namespace bridge {
namespace {

using nlohmann::json;

std::string js_string(std::string_view text) { return base::dump_json(json(std::string(text))); }

void not_found(Responder& r, const std::string& name) {
  r.reject(fmt::format("Command {} not found", name));
}

// The argument text of the command layer's binding errors, for the layer's own ops.
std::string bad_arg(const std::string& name, std::string_view key, std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, name, why);
}

template <class T>
[[nodiscard]] std::expected<T, std::string> arg(const Call& c, std::string_view key) {
  const json& a = c.args;
  if (!a.is_object() || !a.contains(key)) {
    return std::unexpected(
        bad_arg(c.name, key, fmt::format("command {} missing required key {}", c.name, key)));
  }
  try {
    return a.at(std::string(key)).get<T>();
  } catch (const std::exception& e) {
    return std::unexpected(bad_arg(c.name, key, e.what()));
  }
}

std::optional<json> opt(const Call& c, std::string_view key) {
  if (!c.args.is_object()) return std::nullopt;
  auto it = c.args.find(key);
  if (it == c.args.end() || it->is_null()) return std::nullopt;
  return *it;
}

DialogOptions dialog_options(const Call& c) {
  DialogOptions o;
  if (auto v = opt(c, "title"); v && v->is_string()) o.title = v->get<std::string>();
  if (auto v = opt(c, "defaultPath"); v && v->is_string()) o.default_path = v->get<std::string>();
  if (auto v = opt(c, "directory"); v && v->is_boolean()) o.directory = v->get<bool>();
  if (auto v = opt(c, "multiple"); v && v->is_boolean()) o.multiple = v->get<bool>();
  if (auto v = opt(c, "filters"); v && v->is_array()) {
    for (const json& f : *v) {
      if (!f.is_object()) continue;
      FileFilter filter;
      if (f.contains("name") && f["name"].is_string()) filter.name = f["name"];
      if (f.contains("extensions") && f["extensions"].is_array()) {
        for (const json& e : f["extensions"]) {
          if (e.is_string()) filter.extensions.push_back(e);
        }
      }
      o.filters.push_back(std::move(filter));
    }
  }
  return o;
}

// The layer's own operations a page may call. False: no such operation.
bool builtin(const Context& ctx, const Call& c) {
  App& app = *ctx.app;
  Responder& r = *c.responder;
  const std::string& op = c.name;
  auto fail = [&](const std::string& text) { r.reject(text); };

  if (op == "plugin:event|listen" || op == "plugin:event|unlisten") {
    r.resolve(nullptr);
    return true;
  }
  if (op == "plugin:event|emit" || op == "plugin:event|emit_to") {
    auto event = arg<std::string>(c, "event");
    if (!event) return fail(event.error()), true;
    json payload = opt(c, "payload").value_or(json(nullptr));
    if (op == "plugin:event|emit") {
      app.emit(*event, payload);
    } else {
      auto target = arg<std::string>(c, "target");
      if (!target) return fail(target.error()), true;
      app.emit_to(*target, *event, payload);
    }
    r.resolve(nullptr);
    return true;
  }
  if (op == "plugin:opener|open_url") {
    auto url = arg<std::string>(c, "url");
    if (!url) return fail(url.error()), true;
    if (auto done = app.open_url(*url); !done) return fail(done.error().message()), true;
    r.resolve(nullptr);
    return true;
  }
  if (op == "plugin:dialog|open") {
    auto picked = app.open_dialog(dialog_options(c));
    if (picked) {
      for (const auto& p : *picked) note_picked(p);
    }
    if (!picked) {
      r.resolve(nullptr);
    } else if (opt(c, "multiple").value_or(false) == true) {
      json list = json::array();
      for (const auto& p : *picked) list.push_back(p.string());
      r.resolve(list);
    } else {
      r.resolve(picked->empty() ? json(nullptr) : json(picked->front().string()));
    }
    return true;
  }
  if (op == "plugin:dialog|save") {
    auto picked = app.save_dialog(dialog_options(c));
    if (picked) note_picked(*picked);
    r.resolve(picked ? json(picked->string()) : json(nullptr));
    return true;
  }
  if (!op.starts_with("plugin:window|")) return false;
  std::string_view what = std::string_view(op).substr(std::string_view("plugin:window|").size());
  static constexpr std::string_view kWindowOps[] = {
      "close",          "minimize",      "set_title",      "set_size",
      "set_fullscreen", "is_fullscreen", "start_dragging", "start_resize_dragging"};
  if (std::find(std::begin(kWindowOps), std::end(kWindowOps), what) == std::end(kWindowOps)) {
    return false;
  }
  WindowPtr w = app.get_window(c.window);
  if (!w) return fail(fmt::format("window {} not found", c.window)), true;
  if (what == "close") {
    w->close();
  } else if (what == "minimize") {
    w->minimize();
  } else if (what == "set_title") {
    auto title = arg<std::string>(c, "title");
    if (!title) return fail(title.error()), true;
    w->set_title(*title);
  } else if (what == "set_size") {
    auto width = arg<double>(c, "width");
    if (!width) return fail(width.error()), true;
    auto height = arg<double>(c, "height");
    if (!height) return fail(height.error()), true;
    // Pages speak logical pixels.
    auto phys = [&](double v) {
      double p = std::round(std::max(0.0, v) * w->scale_factor());
      return static_cast<std::uint32_t>(std::min(p, 4294967295.0));
    };
    w->set_size(Size{phys(*width), phys(*height)});
  } else if (what == "set_fullscreen") {
    auto on = arg<bool>(c, "on");
    if (!on) return fail(on.error()), true;
    w->set_fullscreen(*on);
  } else if (what == "is_fullscreen") {
    r.resolve(w->is_fullscreen());
    return true;
  } else if (what == "start_dragging") {
    w->start_dragging();
  } else if (what == "start_resize_dragging") {
    auto edge = arg<std::string>(c, "edge");
    if (!edge) return fail(edge.error()), true;
    if (auto done = w->start_resize_dragging(*edge); !done) {
      return fail(done.error().message()), true;
    }
  }
  r.resolve(nullptr);
  return true;
}

}  // namespace

std::string make_nonce() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // No randomness: refuse every call rather than accept a guessable token.
    return {};
  }
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

std::string shim_script(std::string_view label, std::string_view nonce) {
  json boot = {{"label", std::string(label)},
               {"nonce", std::string(nonce)},
               {"handler", std::string(kHandler)}};
  return fmt::format("({})({});", lumra::platform::webview::embedded_file("bridge.js"),
                     base::dump_json(boot));
}

std::string event_script(std::string_view event, const nlohmann::json& payload) {
  return fmt::format("window.__LUMRA_EVENT__&&window.__LUMRA_EVENT__({},{});", js_string(event),
                     base::dump_json(payload));
}

bool is_app_origin(std::string_view url) {
  std::string prefix = fmt::format("{}/", kOrigin);
  return url.starts_with(prefix);
}

std::optional<std::string> page_file(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  auto decoded = base::text::percent_decoded(path);
  if (!decoded) return std::nullopt;
  std::string out = std::move(*decoded);
  // Checked after decoding, so an encoded dot or slash cannot make one.
  for (std::size_t start = 0; start <= out.size();) {
    const std::size_t end = std::min(out.find('/', start), out.size());
    if (std::string_view(out).substr(start, end - start) == "..") return std::nullopt;
    start = end + 1;
  }
  return out;
}

std::string call_message(std::string_view nonce, std::string_view name,
                         const nlohmann::json& args) {
  return base::dump_json(base::OrderedJson{
      {"nonce", std::string(nonce)}, {"name", std::string(name)}, {"args", args}});
}

std::string reply_text(bool ok, const nlohmann::json& value) {
  // The value is written straight into the reply, neither wrapped in a copy of it nor
  // dumped apart first: a saved meeting's answer is as large as its file.
  std::string text = ok ? R"({"ok":)" : R"({"err":)";
  nlohmann::detail::serializer<json> out(nlohmann::detail::output_adapter<char>(text), ' ',
                                         json::error_handler_t::replace);
  out.dump(value, false, false, 0);
  text += '}';
  return text;
}

void dispatch_call(const Context& ctx, Call call) {
  if (call.name.starts_with("plugin:")) {
    const auto& granted = *ctx.granted;
    if (std::find(granted.begin(), granted.end(), call.window) == granted.end()) {
      call.responder->reject(fmt::format("Command {} not allowed by ACL", call.name));
      return;
    }
    std::string name = call.name;
    auto responder = call.responder;
    // The layer opens only its own operations to pages; anything else of it is refused.
    if (!builtin(ctx, call)) responder->reject(fmt::format("Command {} not allowed by ACL", name));
    return;
  }
  std::string name = call.name;
  auto responder = call.responder;
  bool handled = false;
  if (ctx.handler && *ctx.handler) {
    try {
      handled = (*ctx.handler)(std::move(call));
    } catch (const std::exception& e) {
      // A handler that throws must not leave the page's promise hanging.
      responder->reject(fmt::format("internal error in {}: {}", name, e.what()));
      return;
    }
  }
  if (!handled) not_found(*responder, name);
}

void dispatch(const Context& ctx, const std::string& window_label, std::string_view nonce,
              std::string_view page_url, std::string_view message,
              std::shared_ptr<Responder> responder) {
  // The token leads every message the shim writes, so a sender without it is turned
  // away before anything else of its message is read.
  const std::string head = fmt::format(R"({{"nonce":"{}")", nonce);
  if (nonce.empty() || !message.starts_with(head) || !is_app_origin(page_url)) {
    responder->reject(std::string(kRefused));
    return;
  }
  std::optional<json> parsed;
  if (message.size() <= kLargestCall) {
    if (auto read = base::parse_json(message)) parsed = std::move(*read);
  }
  if (!parsed || !parsed->is_object() || !parsed->contains("name") ||
      !(*parsed)["name"].is_string()) {
    responder->reject("the page sent a call the bridge cannot read");
    return;
  }
  json& m = *parsed;
  Call call;
  call.name = m["name"];
  call.args = m.contains("args") && !m["args"].is_null() ? std::move(m["args"]) : json::object();
  call.window = window_label;
  call.responder = std::move(responder);
  dispatch_call(ctx, std::move(call));
}

}  // namespace bridge
}  // namespace lumra::platform::webview
