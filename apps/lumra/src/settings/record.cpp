#include "settings/record.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lumra/base/text.hpp"

namespace lumra::settings {
namespace {

constexpr std::string_view kKeys[] = {
#define LUMRA_SETTINGS_KEY(k, name, ...) #name,
#include "settings/keys.inc"
#undef LUMRA_SETTINGS_KEY
};

// --- writing ------------------------------------------------------------------------

template <class J>
J geometry_json(const Geometry& g) {
  J o = J::object();
  o["x"] = g.x;
  o["y"] = g.y;
  o["width"] = g.width;
  o["height"] = g.height;
  return o;
}

template <class J>
J value_json(bool v) {
  return J(v);
}
template <class J>
J value_json(const std::string& v) {
  return J(v);
}
template <class J>
J value_json(std::uint32_t v) {
  return J(v);
}
template <class J>
J value_json(std::uint64_t v) {
  return J(v);
}
template <class J>
J value_json(double v) {
  return std::isfinite(v) ? J(v) : J(nullptr);
}
template <class J>
J value_json(const kind::Texts& v) {
  J a = J::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}
template <class J>
J value_json(const kind::TextMap& v) {
  J o = J::object();
  for (const auto& [k, s] : v) o[k] = s;
  return o;
}
template <class J>
J value_json(const kind::GeometryMap& v) {
  J o = J::object();
  for (const auto& [k, g] : v) o[k] = geometry_json<J>(g);
  return o;
}
template <class J>
J value_json(const kind::OptGeometry& v) {
  return v ? geometry_json<J>(*v) : J(nullptr);
}
template <class J>
J value_json(const kind::OptConsent& v) {
  if (!v) return J(nullptr);
  J o = J::object();
  o["version"] = v->version;
  o["agreed_at"] = v->agreed_at;
  return o;
}
template <class J>
J value_json(const kind::OptBool& v) {
  return v ? J(*v) : J(nullptr);
}

template <class J>
J write(const Settings& s, Form form) {
  J o = J::object();
#define LUMRA_SETTINGS_KEY(k, name, ...) \
  if (form == Form::Merge || #name != kApiKey) o[#name] = value_json<J>(s.name);
#include "settings/keys.inc"
#undef LUMRA_SETTINGS_KEY
  for (const auto& [k, v] : s.unknown_keys) o[k] = J(v);
  return o;
}

// --- reading ------------------------------------------------------------------------

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      return "string " + v.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

Error invalid_type(const Json& v, std::string_view expected) {
  return Error("invalid type: " + describe(v) + ", expected " + std::string(expected));
}
Error invalid_value(const Json& v, std::string_view expected) {
  return Error("invalid value: " + describe(v) + ", expected " + std::string(expected));
}

using Read = std::expected<void, Error>;

[[nodiscard]] Read read_unsigned(const Json& v, std::uint64_t max, std::string_view name,
                                 std::uint64_t& out) {
  if (v.is_number_unsigned()) {
    std::uint64_t n = v.get<std::uint64_t>();
    if (n > max) return std::unexpected(invalid_value(v, name));
    out = n;
    return {};
  }
  if (v.is_number_integer()) return std::unexpected(invalid_value(v, name));  // negative
  return std::unexpected(invalid_type(v, name));
}

[[nodiscard]] Read read_value(const Json& v, bool& out) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  out = v.get<bool>();
  return {};
}
[[nodiscard]] Read read_value(const Json& v, std::string& out) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  out = v.get<std::string>();
  return {};
}
[[nodiscard]] Read read_value(const Json& v, std::uint32_t& out) {
  std::uint64_t n = 0;
  LUMRA_TRY(r, read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32", n));
  out = static_cast<std::uint32_t>(n);
  return {};
}
[[nodiscard]] Read read_value(const Json& v, std::uint64_t& out) {
  return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64", out);
}
[[nodiscard]] Read read_value(const Json& v, double& out) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
  double d = v.get<double>();
  if (!std::isfinite(d)) return std::unexpected(invalid_value(v, "a finite f64"));
  out = d;
  return {};
}
[[nodiscard]] Read read_value(const Json& v, std::int32_t& out) {
  constexpr std::string_view name = "i32";
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() >
        static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
      return std::unexpected(invalid_value(v, name));
  } else if (v.is_number_integer()) {
    std::int64_t n = v.get<std::int64_t>();
    if (n < std::numeric_limits<std::int32_t>::min() ||
        n > std::numeric_limits<std::int32_t>::max())
      return std::unexpected(invalid_value(v, name));
  } else {
    return std::unexpected(invalid_type(v, name));
  }
  out = v.get<std::int32_t>();
  return {};
}
[[nodiscard]] Read read_value(const Json& v, kind::Texts& out) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  kind::Texts list;
  for (const auto& e : v) {
    std::string s;
    LUMRA_TRY(r, read_value(e, s));
    list.push_back(std::move(s));
  }
  out = std::move(list);
  return {};
}

template <class T>
[[nodiscard]] Read member(const Json& o, std::string_view name, T& out) {
  auto it = o.find(std::string(name));
  if (it == o.end()) return std::unexpected(Error("missing field `" + std::string(name) + "`"));
  return read_value(*it, out);
}

[[nodiscard]] Read read_value(const Json& v, Geometry& out) {
  // Also an array of the four numbers in the same order.
  if (v.is_array()) {
    if (v.size() != 4) {
      return std::unexpected(Error("invalid length " + std::to_string(v.size()) +
                                   ", expected struct Geometry with 4 elements"));
    }
    Geometry g;
    LUMRA_TRY(x, read_value(v[0], g.x));
    LUMRA_TRY(y, read_value(v[1], g.y));
    LUMRA_TRY(w, read_value(v[2], g.width));
    LUMRA_TRY(h, read_value(v[3], g.height));
    out = g;
    return {};
  }
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct Geometry"));
  Geometry g;
  LUMRA_TRY(x, member(v, "x", g.x));
  LUMRA_TRY(y, member(v, "y", g.y));
  LUMRA_TRY(w, member(v, "width", g.width));
  LUMRA_TRY(h, member(v, "height", g.height));
  out = g;
  return {};
}
[[nodiscard]] Read read_value(const Json& v, VoiceConsent& out) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct VoiceConsent"));
  VoiceConsent c;
  LUMRA_TRY(ver, member(v, "version", c.version));
  LUMRA_TRY(at, member(v, "agreed_at", c.agreed_at));
  out = std::move(c);
  return {};
}
template <class T>
[[nodiscard]] Read read_value(const Json& v, std::map<std::string, T>& out) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
  std::map<std::string, T> m;
  for (auto it = v.begin(); it != v.end(); ++it) {
    T value{};
    LUMRA_TRY(r, read_value(*it, value));
    m.emplace(it.key(), std::move(value));
  }
  out = std::move(m);
  return {};
}
template <class T>
[[nodiscard]] Read read_value(const Json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  LUMRA_TRY(r, read_value(v, value));
  out = std::move(value);
  return {};
}

}  // namespace

std::span<const std::string_view> keys() { return kKeys; }

bool is_key(std::string_view key) {
  return std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys);
}

bool Settings::operator==(const Settings& other) const {
#define LUMRA_SETTINGS_KEY(k, name, ...) \
  if (!(name == other.name)) return false;
#include "settings/keys.inc"
#undef LUMRA_SETTINGS_KEY
  if (unknown_keys.size() != other.unknown_keys.size()) return false;
  for (const auto& [k, v] : unknown_keys) {
    auto it = other.unknown_keys.find(k);
    if (it == other.unknown_keys.end() || !base::json_same(v, it->second)) return false;
  }
  return true;
}

OrderedJson Settings::to_ordered(Form form) const { return write<OrderedJson>(*this, form); }
Json Settings::to_json(Form form) const { return write<Json>(*this, form); }
std::string Settings::to_text(Form form) const { return base::dump_json(to_ordered(form), 2); }

std::expected<Settings, Error> Settings::from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct Settings"));
  Settings s;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    const Json& v = *it;
    Read r;
#define LUMRA_SETTINGS_KEY(k, name, ...)                  \
  if (key == #name) {                                     \
    r = read_value(v, s.name);                            \
    if (!r) return std::unexpected(std::move(r).error()); \
    continue;                                             \
  }
#include "settings/keys.inc"
#undef LUMRA_SETTINGS_KEY
    s.unknown_keys[key] = v;
  }
  return s;
}

void tidy_phrases(std::vector<std::string>& phrases) {
  if (phrases.size() > 6) phrases.resize(6);
  for (auto& p : phrases) {
    std::string out;
    for (auto word : base::text::split_whitespace(p)) {
      if (!out.empty()) out += ' ';
      out += word;
    }
    out = std::string(base::text::trim_end(base::text::cut_chars(out, 120)));
    p = std::move(out);
  }
  while (!phrases.empty() && phrases.back().empty()) phrases.pop_back();
}

}  // namespace lumra::settings
