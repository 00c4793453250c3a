#include "lumra/base/json.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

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

// Builds the value in one pass. nlohmann's parser with a callback rescans the parent
// container at every closing brace, which makes a long array of objects quadratic.
template <class J>
class Builder {
 public:
  using string_t = typename J::string_t;

  Builder(J& root, bool refuse_duplicates) : root_(root), refuse_duplicates_(refuse_duplicates) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(typename J::number_integer_t v) { return put(v); }
  bool number_unsigned(typename J::number_unsigned_t v) { return put(v); }
  bool number_float(typename J::number_float_t v, const string_t&) { return put(v); }
  bool string(string_t& v) { return put(std::move(v)); }
  bool binary(typename J::binary_t& v) { return put(J::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(J::value_t::object); }
  bool start_array(std::size_t) { return open(J::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    J& object = *open_.back();
    const std::size_t before = object.size();
    if (refuse_duplicates_ && duplicate_.empty()) {
      slot_ = &object[k];
      // Later faults in the text still take precedence, so reading goes on.
      if (object.size() == before) duplicate_ = k;
    } else {
      slot_ = &object[std::move(k)];
    }
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    error_ = e.what();
    return false;
  }

  // Why the text was refused, or nothing.
  std::optional<std::string> fault() const {
    if (!error_.empty()) return error_;
    if (!duplicate_.empty()) return "duplicate key \"" + duplicate_ + "\"";
    return std::nullopt;
  }

 private:
  template <class V>
  J* place(V&& v) {
    if (open_.empty()) {
      root_ = J(std::forward<V>(v));
      return &root_;
    }
    J& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(J(std::forward<V>(v)));
      return &parent.back();
    }
    *slot_ = J(std::forward<V>(v));
    return slot_;
  }
  template <class V>
  bool put(V&& v) {
    place(std::forward<V>(v));
    return true;
  }
  bool open(typename J::value_t kind) {
    if (open_.size() >= kJsonDepth) {
      error_ = "nesting deeper than " + std::to_string(kJsonDepth) + " levels";
      return false;
    }
    open_.push_back(place(kind));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  J& root_;
  bool refuse_duplicates_;
  std::vector<J*> open_;
  J* slot_ = nullptr;
  std::string duplicate_;
  std::string error_;
};

// The reader ends the text at a NUL byte, so bytes after one would go unread: a value that
// stops at a NUL is no whole text.
Error stopped_at_nul(std::string_view text, std::size_t nul) {
  const std::string_view before = text.substr(0, nul);
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  const std::size_t last = before.rfind('\n');
  const std::size_t column = last == std::string_view::npos ? nul + 1 : nul - last;
  return Error(fmt::format("parse error at line {}, column {}: a NUL byte, which is not JSON", line,
                           column));
}

template <class J>
[[nodiscard]] std::expected<J, Error> parse_with(std::string_view text, bool refuse_duplicates) {
  J value;
  Builder<J> builder(value, refuse_duplicates);
  try {
    (void)J::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& e) {
    return std::unexpected(Error(e.what()));
  }
  if (auto fault = builder.fault()) return std::unexpected(Error(std::move(*fault)));
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
    return std::unexpected(stopped_at_nul(text, nul));
  return value;
}

}  // namespace

bool json_same(const Json& a, const Json& b) { return same(a, b); }
bool json_same(const OrderedJson& a, const OrderedJson& b) { return same(a, b); }

std::string float_text(double v) {
  if (!std::isfinite(v)) return "null";
  return Json(v).dump();
}

std::expected<Json, Error> parse_json_strict(std::string_view text) {
  return parse_with<Json>(text, true);
}

std::expected<OrderedJson, Error> parse_ordered_json_strict(std::string_view text) {
  return parse_with<OrderedJson>(text, true);
}

std::expected<Json, Error> parse_json(std::string_view text) {
  return parse_with<Json>(text, false);
}

std::string dump_json(const Json& j, int indent) {
  return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string dump_json(const OrderedJson& j, int indent) {
  return j.dump(indent, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace lumra::base
