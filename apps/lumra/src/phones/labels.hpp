#pragma once

// The words of the phone page, one set per interface language: the host's set fills the
// page and names unnamed phones, and every set goes into the page so the phone can show
// its own language. Missing or blank words fall back to built-in English.

#include <array>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/error.hpp"
#include "lumra/base/json.hpp"

namespace lumra::phones {

inline constexpr std::size_t kWordCount = 25;
inline constexpr std::size_t kMostPacks = 12;

struct Labels {
  // In the order of `word_keys()`; lang first, autonym second.
  std::array<std::string, kWordCount> words;
  std::vector<Labels> packs;

  // The word by its key ("title", "on_air", ...); empty for an unknown key.
  const std::string& get(std::string_view key) const;
  const std::string& lang() const { return words[0]; }

  // Cleaned, every blank word in English, the packs cleaned and bounded.
  static Labels or_english(Labels set);
  // The object form of the set, without its packs.
  base::OrderedJson written() const;
};

std::span<const std::string_view, kWordCount> word_keys();

// The "labels" argument: an object by key or an array by position, packs alike.
[[nodiscard]] std::expected<Labels, base::Error> labels_from_json(const base::Json& value);

}  // namespace lumra::phones
