#include "lumra/base/json.hpp"

#include <cmath>
#include <set>
#include <vector>

#include "lumra/base/text.hpp"

namespace lumra::base {
namespace {

template <class J>
bool same(const J& a, const J& b) {
  using V = typename J::value_t;
  auto is_int = [](V t) { return t == V::number_integer || t == V::number_unsigned; };
  if (is_int(a.type()) && is_int(b.type())) {
    if (a.is_number_unsigned() && b.is_number_unsigned())
      return a.template get<std::uint64_t>() == b.template get<std::uint64_t>();
    if (a.is_number_unsigned() || b.is_number_unsigned()) {
      const J& u = a.is_number_unsigned() ? a : b;
      const J& s = a.is_number_unsigned() ? b : a;
      std::int64_t sv = s.template get<std::int64_t>();
      return sv >= 0 && static_cast<std::uint64_t>(sv) == u.template get<std::uint64_t>();
    }
    return a.template get<std::int64_t>() == b.template get<std::int64_t>();
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case V::object: {
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto jt = b.find(it.key());
        if (jt == b.end() || !same(*it, *jt)) return false;
      }
      return true;
    }
    case V::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!same(a[i], b[i])) return false;
      return true;
    }
    default:
      return a == b;
  }
}

template <class J>
[[nodiscard]] std::expected<J, Error> parse_strict(std::string_view text) {
  // One set of seen keys per open object.
  std::vector<std::set<std::string>> seen;
  std::string duplicate;
  auto cb = [&](int /*depth*/, typename J::parse_event_t ev, J& parsed) {
    using E = typename J::parse_event_t;
    if (ev == E::object_start) {
      seen.emplace_back();
    } else if (ev == E::object_end) {
      if (!seen.empty()) seen.pop_back();
    } else if (ev == E::key && !seen.empty()) {
      const std::string& k = parsed.template get_ref<const std::string&>();
      if (!seen.back().insert(k).second && duplicate.empty()) duplicate = k;
    }
    return true;
  };
  try {
    J j = J::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/true);
    if (!duplicate.empty()) return std::unexpected(Error("duplicate key \"" + duplicate + "\""));
    return j;
  } catch (const std::exception& e) {
    return std::unexpected(Error(e.what()));
  }
}

}  // namespace

bool json_same(const Json& a, const Json& b) { return same(a, b); }
bool json_same(const OrderedJson& a, const OrderedJson& b) { return same(a, b); }

std::string float_text(double v) {
  if (!std::isfinite(v)) return "null";
  return Json(v).dump();
}

std::expected<Json, Error> parse_json_strict(std::string_view text) {
  return parse_strict<Json>(text);
}

std::expected<OrderedJson, Error> parse_ordered_json_strict(std::string_view text) {
  return parse_strict<OrderedJson>(text);
}

std::expected<Json, Error> parse_json(std::string_view text) {
  Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) {
    try {
      Json again = Json::parse(text.begin(), text.end());
      (void)again;
    } catch (const std::exception& e) {
      return std::unexpected(Error(e.what()));
    }
    return std::unexpected(Error("invalid JSON"));
  }
  return j;
}

std::string dump_json(const Json& j, int indent) {
  return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string dump_json(const OrderedJson& j, int indent) {
  return j.dump(indent, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace lumra::base
