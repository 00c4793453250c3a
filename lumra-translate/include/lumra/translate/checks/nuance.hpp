#pragma once

// Notes on meeting phrases that say less, or something else, than their words.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::translate::checks::nuance {

struct Entry {
  std::vector<std::string> phrases;  // lowercase, ASCII apostrophes, whole words
  std::string note;                  // shown unchanged
};

struct Nuance {
  std::string phrase;     // as it occurs in the line, with the line's capitals
  std::string_view note;  // the entry's note
  friend bool operator==(const Nuance&, const Nuance&) = default;
};

// The entries of the English–Korean pair (English phrases, Korean notes).
std::span<const Entry> en_ko_entries();

// The first phrase of the first entry that occurs in the line, or nothing.
std::optional<Nuance> find(std::span<const Entry> entries, std::string_view line);

}  // namespace lumra::translate::checks::nuance
