#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lumra/base/error.hpp"

namespace lumra::base {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Equality that tells kinds apart: 1 is not 1.0. Integers compare by value whatever
// their signedness. Object key order does not matter.
bool json_same(const Json& a, const Json& b);
bool json_same(const OrderedJson& a, const OrderedJson& b);

// Shortest text that reads back to the same double, in JSON's form ("1.0", "0.1",
// "1e+300"); non-finite values give "null".
std::string float_text(double v);

// Every reader below refuses values nested deeper than this, before building them: the
// values are copied, compared and written recursively.
inline constexpr std::size_t kJsonDepth = 256;

// A reader that refuses duplicate keys and anything after the value. Error texts
// name what is wrong and where. Linear in the text.
[[nodiscard]] std::expected<Json, Error> parse_json_strict(std::string_view text);
[[nodiscard]] std::expected<OrderedJson, Error> parse_ordered_json_strict(std::string_view text);
// The ordinary reader (last duplicate wins), with errors as values.
[[nodiscard]] std::expected<Json, Error> parse_json(std::string_view text);

// Dumps without throwing on invalid UTF-8 in strings (bad bytes become U+FFFD).
std::string dump_json(const Json& j, int indent = -1);
std::string dump_json(const OrderedJson& j, int indent = -1);

}  // namespace lumra::base
