#include "commands/bind.hpp"

#include <fmt/format.h>

#include <limits>

namespace lumra::commands {
namespace {

// How the reader names a value it did not expect.
std::string shown(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", v.get<double>());
    case Json::value_t::string: {
      std::string s = v.get<std::string>();
      if (s.size() > 40) s = s.substr(0, 40) + "…";
      return fmt::format("string {}", base::dump_json(Json(s)));
    }
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

std::string type_error(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", shown(v), expected);
}

template <class U>
std::optional<std::string> read_unsigned(const Json& v, U& out, std::string_view name) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<U>::max())
      return fmt::format("invalid value: integer `{}`, expected {}", n, name);
    out = static_cast<U>(n);
    return std::nullopt;
  }
  if (v.is_number_integer())
    return fmt::format("invalid value: integer `{}`, expected {}", v.get<std::int64_t>(), name);
  return type_error(v, name);
}

}  // namespace

// The reader's own type error for a value that does not fit, or nothing when it fits.
template <class T>
std::optional<std::string> read_as(const Json& value, T& out);

std::string bad_args(std::string_view command, std::string_view key, std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

template <>
std::optional<std::string> read_as(const Json& v, std::string& out) {
  if (!v.is_string()) return type_error(v, "a string");
  out = v.get<std::string>();
  return std::nullopt;
}

template <>
std::optional<std::string> read_as(const Json& v, bool& out) {
  if (!v.is_boolean()) return type_error(v, "a boolean");
  out = v.get<bool>();
  return std::nullopt;
}

template <>
std::optional<std::string> read_as(const Json& v, std::uint32_t& out) {
  return read_unsigned(v, out, "u32");
}

template <>
std::optional<std::string> read_as(const Json& v, std::uint64_t& out) {
  return read_unsigned(v, out, "u64");
}

template <>
std::optional<std::string> read_as(const Json& v, double& out) {
  if (!v.is_number()) return type_error(v, "f64");
  out = v.get<double>();
  return std::nullopt;
}

template <>
std::optional<std::string> read_as(const Json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return type_error(v, "a sequence");
  out.clear();
  for (const Json& e : v) {
    std::string s;
    if (auto why = read_as(e, s)) return why;
    out.push_back(std::move(s));
  }
  return std::nullopt;
}

template <>
std::optional<std::string> read_as(const Json& v, std::vector<std::array<double, 4>>& out) {
  if (!v.is_array()) return type_error(v, "a sequence");
  out.clear();
  for (const Json& e : v) {
    if (!e.is_array()) return type_error(e, "an array of length 4");
    if (e.size() != 4)
      return fmt::format("invalid length {}, expected an array of length 4", e.size());
    std::array<double, 4> four{};
    for (std::size_t i = 0; i < 4; ++i) {
      if (auto why = read_as(e[i], four[i])) return why;
    }
    out.push_back(four);
  }
  return std::nullopt;
}

// A JSON object kept as it is (the settings patch, records a feature reads itself).
template <>
std::optional<std::string> read_as(const Json& v, Json& out) {
  if (!v.is_object()) return type_error(v, "a map");
  out = v;
  return std::nullopt;
}

const Json* Args::field(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

void Args::missing(std::string_view key) {
  error_ =
      bad_args(command_, key, fmt::format("command {} missing required key {}", command_, key));
}

void Args::wrong(std::string_view key, std::string_view why) {
  error_ = bad_args(command_, key, why);
}

template <class T>
T Args::need(std::string_view key) {
  T out{};
  if (error_) return out;
  const Json* v = field(key);
  if (!v) {
    missing(key);
  } else if (auto why = read_as(*v, out)) {
    wrong(key, *why);
  }
  return out;
}

template <class T>
std::optional<T> Args::maybe(std::string_view key) {
  if (error_) return std::nullopt;
  const Json* v = field(key);
  if (!v || v->is_null()) return std::nullopt;
  T out{};
  if (auto why = read_as(*v, out)) {
    wrong(key, *why);
    return std::nullopt;
  }
  return out;
}

Json Args::raw(std::string_view key) {
  if (error_) return nullptr;
  const Json* v = field(key);
  return v ? *v : Json(nullptr);
}

template std::string Args::need<std::string>(std::string_view);
template bool Args::need<bool>(std::string_view);
template std::uint32_t Args::need<std::uint32_t>(std::string_view);
template std::uint64_t Args::need<std::uint64_t>(std::string_view);
template double Args::need<double>(std::string_view);
template std::vector<std::string> Args::need<std::vector<std::string>>(std::string_view);
template std::vector<std::array<double, 4>> Args::need<std::vector<std::array<double, 4>>>(
    std::string_view);
template Json Args::need<Json>(std::string_view);
template std::optional<std::string> Args::maybe<std::string>(std::string_view);
template std::optional<bool> Args::maybe<bool>(std::string_view);
template std::optional<std::uint32_t> Args::maybe<std::uint32_t>(std::string_view);
template std::optional<std::uint64_t> Args::maybe<std::uint64_t>(std::string_view);
template std::optional<double> Args::maybe<double>(std::string_view);
template std::optional<Json> Args::maybe<Json>(std::string_view);

}  // namespace lumra::commands
