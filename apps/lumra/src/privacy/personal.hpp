#pragma once

// Personal details in a text: e-mail addresses and telephone, payment card and identity
// numbers, found by character position and masked with four bullets. Pure functions.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/json.hpp"

namespace lumra::privacy::personal {

enum class FoundKind : std::uint8_t { Phone = 0, Card = 1, Email = 2, IdNumber = 3 };

// Characters (Unicode scalar values) from `start` up to `end`, exclusive.
struct Found {
  std::size_t start = 0;
  std::size_t end = 0;
  FoundKind kind = FoundKind::Phone;
  bool operator==(const Found&) const = default;
};

inline constexpr std::string_view kMask = "\u2022\u2022\u2022\u2022";

// Sorted by start, never overlapping.
std::vector<Found> find(std::string_view text);
std::vector<Found> find(std::u32string_view text);
// Every finding replaced by the mask; an exact copy when nothing is found.
std::string mask(std::string_view text);
// Every string inside the value masked, in place; keys and other values untouched.
void mask_value(base::Json& value);
// A masked copy when `on`, else the value as given.
base::Json masked(base::Json value, bool on);

std::string_view kind_name(FoundKind k);  // "phone", "card", "email", "id_number"

}  // namespace lumra::privacy::personal
