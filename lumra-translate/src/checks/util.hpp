#pragma once

// Small text helpers shared by the language checks. Byte offsets throughout.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/text.hpp"

namespace lumra::translate::checks {

namespace text = lumra::base::text;

inline bool is_alnum(char32_t c) { return text::is_alphanumeric(c); }
inline bool is_word_char(char32_t c) { return c == U'\'' || text::is_alphanumeric(c); }
inline bool is_ascii_punct(char32_t c) {
  return c >= 0x21 && c <= 0x7E &&
         !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
}

// A Hangul syllable whose final consonant is ㄹ (할, 갈, 쉴).
inline bool has_final_rieul(char32_t c) {
  return c >= 0xAC00 && c - 0xAC00 < 11172 && (c - 0xAC00) % 28 == 8;
}

inline char32_t first_char(std::string_view s) {
  std::size_t pos = 0;
  return s.empty() ? 0 : text::next_char(s, pos);
}
inline char32_t last_char(std::string_view s) {
  std::size_t pos = s.size();
  return s.empty() ? 0 : text::prev_char(s, pos);
}

inline bool contains(std::string_view s, std::string_view needle) {
  return s.find(needle) != std::string_view::npos;
}

template <class L>
bool one_of(std::string_view s, const L& list) {
  for (const auto& e : list)
    if (s == e) return true;
  return false;
}
template <class L>
bool contains_any(std::string_view s, const L& list) {
  for (const auto& e : list)
    if (contains(s, e)) return true;
  return false;
}
template <class L>
bool starts_with_any(std::string_view s, const L& list) {
  for (const auto& e : list)
    if (s.starts_with(e)) return true;
  return false;
}

// Non-overlapping occurrences, left to right; an empty needle never occurs.
std::size_t count_of(std::string_view s, std::string_view needle);
// Every occurrence replaced, left to right without overlaps; adds the number of
// replacements to *count when given.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to,
                        std::size_t* count = nullptr);

// Pieces between the characters for which cut(c) is true; empty pieces kept.
template <class Pred>
std::vector<std::string_view> cut(std::string_view s, Pred is_cut) {
  std::vector<std::string_view> out;
  std::size_t start = 0, pos = 0;
  while (pos < s.size()) {
    std::size_t at = pos;
    char32_t c = text::next_char(s, pos);
    if (is_cut(c)) {
      out.push_back(s.substr(start, at - start));
      start = pos;
    }
  }
  out.push_back(s.substr(start));
  return out;
}

// Same, without empty pieces.
template <class Pred>
std::vector<std::string_view> cut_nonempty(std::string_view s, Pred is_cut) {
  std::vector<std::string_view> out;
  for (auto p : cut(s, is_cut))
    if (!p.empty()) out.push_back(p);
  return out;
}

// The leading characters for which drop(c) is true removed.
template <class Pred>
std::string_view trim_start_if(std::string_view s, Pred drop) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t at = pos;
    if (!drop(text::next_char(s, pos))) return s.substr(at);
  }
  return s.substr(s.size());
}
template <class Pred>
std::string_view trim_end_if(std::string_view s, Pred drop) {
  std::size_t pos = s.size();
  while (pos > 0) {
    std::size_t at = pos;
    if (!drop(text::prev_char(s, pos))) return s.substr(0, at);
  }
  return s.substr(0, 0);
}
template <class Pred>
std::string_view trim_if(std::string_view s, Pred drop) {
  return trim_end_if(trim_start_if(s, drop), drop);
}

// U+2019 replaced with an apostrophe.
std::string straight_quote(std::string_view s);
// Lowercased (full mapping) with U+2019 replaced by an apostrophe.
std::string lower_straight(std::string_view s);

// Lowercased words: cut at every character that is not alphanumeric, empty pieces dropped.
std::vector<std::string> lower_alnum_words(std::string_view s);

}  // namespace lumra::translate::checks
