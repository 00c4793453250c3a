#pragma once

// Small helpers shared by the number guard's modules.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lumra/numguard/numguard.hpp"

namespace lumra::numguard::detail {

inline bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
inline bool is_wide_digit(char32_t c) { return c >= 0xFF10 && c <= 0xFF19; }
inline bool is_any_digit(char32_t c) { return is_digit(c) || is_wide_digit(c); }
inline unsigned digit_value(char32_t c) {
  return is_digit(c) ? static_cast<unsigned>(c - U'0') : static_cast<unsigned>(c - 0xFF10);
}
inline bool is_ascii_letter(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}
inline bool is_ascii_alnum(char32_t c) { return is_digit(c) || is_ascii_letter(c); }
inline char32_t ascii_lower(char32_t c) { return (c >= U'A' && c <= U'Z') ? c + 32 : c; }
inline bool is_hangul(char32_t c) { return c >= 0xAC00 && c <= 0xD7A3; }

bool is_alnum(char32_t c);  // Unicode Alphabetic or Numeric
bool is_alpha(char32_t c);  // Unicode Alphabetic
bool is_ws(char32_t c);     // Unicode White_Space

std::u32string chars(std::string_view text);
std::string utf8(std::u32string_view chars);
std::string ascii_lower(std::string_view s);

// Whether `word` stands at `at` in `s` (no test of what follows).
inline bool at(std::u32string_view s, std::size_t pos, std::u32string_view word) {
  return pos <= s.size() && s.size() - pos >= word.size() && s.compare(pos, word.size(), word) == 0;
}
inline bool contains(std::u32string_view s, std::u32string_view word) {
  return s.find(word) != std::u32string_view::npos;
}
inline bool contains(std::string_view s, std::string_view word) {
  return s.find(word) != std::string_view::npos;
}

// The end of the ASCII digits from `i`, counting thousands groups (",000" with no
// digit after it) as part of the run.
inline std::size_t grouped_digits_end(std::u32string_view c, std::size_t i) {
  const std::size_t n = c.size();
  while (i < n) {
    if (is_digit(c[i])) {
      ++i;
    } else if (c[i] == U',' && i + 3 < n && is_digit(c[i + 1]) && is_digit(c[i + 2]) &&
               is_digit(c[i + 3]) && (i + 4 >= n || !is_digit(c[i + 4]))) {
      i += 4;
    } else {
      break;
    }
  }
  return i;
}

// The word of a table that is the one character `c`, or none.
template <class Word>
const Word* single(const std::vector<Word>& list, char32_t c) {
  for (const Word& w : list) {
    if (w.word.size() == 1 && w.word[0] == c) return &w;
  }
  return nullptr;
}

// A set of characters, tested with a binary search.
class CharSet {
 public:
  CharSet() = default;
  explicit CharSet(std::u32string_view chars);
  void add(char32_t c);
  bool contains(char32_t c) const {
    if (sorted_.empty() || c < sorted_.front() || c > sorted_.back()) return false;
    std::size_t lo = 0;
    std::size_t hi = sorted_.size();
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      if (sorted_[mid] < c) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return sorted_[lo] == c;
  }

 private:
  std::vector<char32_t> sorted_;
};

// Plain decimal text: ASCII digits with at most one "." between digits. Values beyond
// the range of a double are refused like malformed text.
std::optional<double> parse_decimal(std::string_view text);
std::optional<double> parse_decimal(std::u32string_view text);
// The shortest text that reads back as `value` ("2", "0.5").
std::string shortest(double value);

// Character positions of a text with the byte offset of each (and of the end).
struct Indexed {
  std::u32string c;
  std::vector<std::size_t> offset;  // size c.size() + 1
};
Indexed indexed(std::string_view text);

// One row of a word table: the word, its value (NaN when the column is no number) and
// the raw value column.
struct Entry {
  std::string word;
  std::u32string chars;
  double value = 0;
  std::string tag;
};
using Table = std::vector<Entry>;
// Table `name` of the embedded data file `file`; an unknown name gives an empty table.
Table table(std::string_view file, std::string_view name);
// The same table reduced to one column: its words, their characters, or word to value.
std::vector<std::string> table_words(std::string_view file, std::string_view name);
std::vector<std::u32string> table_chars(std::string_view file, std::string_view name);
using ValueMap = std::unordered_map<std::string, double>;
ValueMap table_values(std::string_view file, std::string_view name);
inline std::optional<double> find(const ValueMap& m, const std::string& w) {
  auto it = m.find(w);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

}  // namespace lumra::numguard::detail

namespace lumra::numguard::detail {

// Values beyond the range of a double (number words multiplied past it) are not numbers
// anyone said; readers drop them rather than report an infinity.
void drop_non_finite(std::vector<double>& values);
void drop_non_finite(std::vector<SourceNumber>& numbers);
}  // namespace lumra::numguard::detail
