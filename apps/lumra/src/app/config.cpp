#include "app/config.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/pages.hpp"
#include "lumra/base/json.hpp"
#include "lumra/base/text.hpp"
#include "lumra/base/version.hpp"
#include "lumra_app_embedded.hpp"

namespace lumra::app {
namespace {

using base::Json;
namespace webview = platform::webview;

// Reads members by name and type; the first wrong one is the document's fault.
class Reader {
 public:
  explicit Reader(const Json& object, std::string where) : j_(object), where_(std::move(where)) {}

  template <class T>
  T get(const char* key) {
    if (!j_.is_object() || !j_.contains(key)) throw missing(key);
    try {
      return j_.at(key).get<T>();
    } catch (const std::exception&) {
      throw std::runtime_error(fmt::format("{}: {} has the wrong type", where_, key));
    }
  }
  template <class T>
  std::optional<T> maybe(const char* key) {
    if (!j_.is_object() || !j_.contains(key)) throw missing(key);
    if (j_.at(key).is_null()) return std::nullopt;
    return get<T>(key);
  }
  const Json& at(const char* key) {
    if (!j_.is_object() || !j_.contains(key)) throw missing(key);
    return j_.at(key);
  }

 private:
  std::runtime_error missing(const char* key) const {
    return std::runtime_error(fmt::format("{}: {} is missing", where_, key));
  }
  const Json& j_;
  std::string where_;
};

WindowEntry window_entry(const Json& j) {
  Reader r(j, "a window");
  WindowEntry e;
  webview::WindowSpec& s = e.spec;
  s.label = r.get<std::string>("label");
  Reader w(j, "window " + s.label);
  s.page = w.get<std::string>("page");
  s.title = w.get<std::string>("title");
  auto size = w.get<std::array<double, 2>>("size");
  s.width = size[0];
  s.height = size[1];
  s.min_size = w.maybe<std::array<double, 2>>("min");
  s.centred = w.get<bool>("centred");
  s.resizable = w.get<bool>("resizable");
  s.fullscreen = w.get<bool>("fullscreen");
  s.focused = w.get<bool>("focused");
  s.focusable = w.get<bool>("focusable");
  s.transparent = w.get<bool>("transparent");
  s.visible = w.get<bool>("visible");
  s.always_on_top = w.get<bool>("always_on_top");
  s.content_protected = w.get<bool>("content_protected");
  s.skip_taskbar = w.get<bool>("skip_taskbar");
  s.shadow = w.get<bool>("shadow");
  s.decorations = false;
  if (auto theme = w.maybe<std::string>("theme")) {
    if (*theme != "dark" && *theme != "light")
      throw std::runtime_error("window " + s.label + ": no theme " + *theme);
    s.theme = *theme == "dark" ? webview::Theme::Dark : webview::Theme::Light;
  }
  s.background = w.maybe<std::array<std::uint8_t, 4>>("background");
  for (const Json& fx : w.at("effects")) {
    Reader f(fx, "an effect of " + s.label);
    e.effects.push_back(Effect{f.get<int>("material"), std::nullopt, std::nullopt, std::nullopt});
  }
  e.background_throttling = w.get<bool>("throttling");
  return e;
}

AppConfig read_document(const Json& doc, std::span<const std::string_view> hashes) {
  Reader r(doc, "the configuration");
  AppConfig c;
  c.product_name = r.get<std::string>("product_name");
  c.identifier = r.get<std::string>("identifier");
  c.icons = r.get<std::vector<std::string>>("icons");
  c.private_api = r.get<bool>("private_api");
  c.global_interface = r.get<bool>("global_interface");
  auto version = parse_version(base::kVersion);
  if (!version) throw std::runtime_error("the version is not major.minor.patch");
  c.version = *version;
  for (const Json& w : r.at("windows")) {
    WindowEntry e = window_entry(w);
    if (c.window(e.spec.label)) throw std::runtime_error("two windows " + e.spec.label);
    c.windows.push_back(std::move(e));
  }
  Reader s(r.at("security"), "the security settings");
  c.security.policy = s.get<std::string>("policy");
  if (c.security.policy != kPolicy) throw std::runtime_error("the content security policy differs");
  c.security.policy_additions = s.get<std::string>("policy_additions");
  c.security.freeze_prototype = s.get<bool>("freeze_prototype");
  Reader asset(s.at("asset_protocol"), "the asset protocol");
  c.security.asset_protocol = asset.get<bool>("enabled");
  c.security.asset_scope = asset.get<std::vector<std::string>>("scope");
  Reader grant(s.at("grant"), "the grant");
  c.security.grant.windows = grant.get<std::vector<std::string>>("windows");
  c.security.grant.permissions = grant.get<std::vector<std::string>>("permissions");
  c.security.opener_scope = s.get<std::vector<std::string>>("opener_scope");
  for (std::string_view h : hashes) c.security.script_hashes.emplace_back(h);
  Reader plugins(r.at("plugins"), "the plugins");
  Reader up(plugins.at("updater"), "the updater");
  c.updater.endpoints = up.get<std::vector<std::string>>("endpoints");
  c.updater.pubkey = up.get<std::string>("pubkey");
  // Without a key this build has no updates; a key must be one.
  if (!c.updater.pubkey.empty() && !minisign_public_key(c.updater.pubkey))
    throw std::runtime_error("the update key is not a minisign public key");
  Reader win(up.at("windows"), "the updater's Windows settings");
  c.updater.windows_install_mode = win.get<std::string>("installMode");
  return c;
}

}  // namespace

const WindowEntry* AppConfig::window(std::string_view label) const {
  for (const WindowEntry& e : windows) {
    if (e.spec.label == label) return &e;
  }
  return nullptr;
}

std::string AppConfig::content_security_policy() const {
  std::string out = security.policy;
  for (const std::string& h : security.script_hashes) out += " " + h;
  if (!security.policy_additions.empty()) out += "; " + security.policy_additions;
  return out;
}

std::vector<std::string> AppConfig::update_endpoints() const {
  std::vector<std::string> out;
  for (std::string e : updater.endpoints) {
    constexpr std::string_view kSlot = "{{current_version}}";
    for (auto at = e.find(kSlot); at != std::string::npos; at = e.find(kSlot, at)) {
      e.replace(at, kSlot.size(), version.text);
      at += version.text.size();
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<Version> parse_version(std::string_view text) {
  Version v;
  v.text = std::string(text);
  int* parts[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t dot = text.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
    std::string_view digits = text.substr(0, dot);
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *parts[i]);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return v;
}

std::expected<AppConfig, Error> build_config(std::string_view document,
                                             std::span<const std::string_view> hashes) {
  auto doc = base::parse_json_strict(document);
  if (!doc)
    return std::unexpected(Error("the configuration does not read: " + doc.error().message()));
  try {
    return read_document(*doc, hashes);
  } catch (const std::exception& e) {
    return std::unexpected(Error(e.what()));
  }
}

namespace {

// Bits left over past the last whole byte are dropped.
auto from_base64(std::string_view text) {
  return base::text::from_base64(text, base::text::Base64::Standard, base::text::Base64Tail::Any);
}

}  // namespace

bool minisign_public_key(std::string_view base64) {
  auto file = from_base64(base64);
  if (!file || !file->ends_with('\n')) return false;
  std::size_t lf = file->find('\n');
  if (!file->starts_with("untrusted comment: ") || lf + 1 >= file->size()) return false;
  std::string_view key(*file);
  key = key.substr(lf + 1, key.size() - lf - 2);
  auto raw = from_base64(key);
  return raw && raw->size() == 42 && raw->starts_with("Ed");
}

std::string_view carried_document() { return embedded_file("app.conf.json"); }

std::expected<AppConfig, Error> build_config() {
  return build_config(carried_document(), pages::script_hashes());
}

std::span<const std::uint8_t> default_window_icon() {
  // A rounded tile in the accent colour with two caption lines, drawn once.
  static const std::array<std::uint8_t, 32 * 32 * 4> kIcon = [] {
    std::array<std::uint8_t, 32 * 32 * 4> px{};
    auto inside = [](int x, int y) {
      double cx = std::clamp(x + 0.5, 7.0, 25.0), cy = std::clamp(y + 0.5, 7.0, 25.0);
      return std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= 6.0;
    };
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        std::uint8_t* p = &px[static_cast<std::size_t>((y * 32 + x) * 4)];
        if (!inside(x, y)) continue;
        bool line =
            (y >= 12 && y < 15 && x >= 7 && x < 25) || (y >= 18 && y < 21 && x >= 7 && x < 19);
        p[0] = line ? 255 : 76;
        p[1] = line ? 255 : 110;
        p[2] = line ? 255 : 245;
        p[3] = 255;
      }
    }
    return px;
  }();
  return kIcon;
}

}  // namespace lumra::app
