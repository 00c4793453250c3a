#include "lumra/numguard/shown.hpp"

#include <algorithm>
#include <cmath>

#include "lumra/base/text.hpp"
#include "util.hpp"

namespace lumra::numguard::shown {

namespace {

using detail::is_any_digit;

bool is_magnitude(char32_t c) {
  static constexpr std::u32string_view kMagnitudes = U"십백천만억조十百千万萬億亿兆";
  return kMagnitudes.find(c) != std::u32string_view::npos;
}

char32_t char_at(std::string_view s, std::size_t pos, std::size_t& next) {
  next = pos;
  return base::text::next_char(s, next);
}

// Byte length of the whitespace at the start of `s`.
std::size_t ws_len(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = 0;
    if (!detail::is_ws(char_at(s, pos, next))) break;
    pos = next;
  }
  return pos;
}

std::size_t word_len(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = 0;
    if (!detail::is_alpha(char_at(s, pos, next))) break;
    pos = next;
  }
  return pos;
}

// A number run or else a word: its length, and whether it was a word.
std::size_t run_or_word(std::string_view s, bool& word) {
  word = false;
  if (std::size_t r = run_len(s)) return r;
  std::size_t w = word_len(s);
  word = w > 0;
  return w;
}

}  // namespace

std::size_t run_len(std::string_view text) {
  std::size_t pos = 0;
  std::size_t next = 0;
  if (text.empty() || !is_any_digit(char_at(text, 0, next))) return 0;
  pos = next;
  while (pos < text.size()) {
    const char32_t c = char_at(text, pos, next);
    if (is_any_digit(c) || is_magnitude(c)) {
      pos = next;
      continue;
    }
    if (c == U',' || c == U'.' || c == U':') {
      std::size_t after = 0;
      if (next < text.size() && is_any_digit(char_at(text, next, after))) {
        pos = next;
        continue;
      }
    }
    break;
  }
  return pos;
}

std::vector<std::string> checked(std::string_view source, std::string_view shown,
                                 const SourceReader& source_reader,
                                 const TargetReader& target_reader) {
  std::vector<std::string> out;
  const SourceNumbers read = source_reader.numbers(source);
  const std::vector<Flag> flags = check(source, shown, source_reader, target_reader);
  auto flagged = [&](const std::string& text) {
    return std::any_of(flags.begin(), flags.end(), [&](const Flag& f) { return f.text == text; });
  };
  std::vector<double> values;
  for (const SourceNumber& n : read.numbers) {
    if (flagged(n.text)) continue;
    values.push_back(n.value);
    values.insert(values.end(), n.alternatives.begin(), n.alternatives.end());
  }
  std::vector<std::string> items;
  for (const std::string& v : read.verbatim) {
    if (flagged(v)) continue;
    std::string_view rest = v;
    while (!rest.empty() && (rest.front() == 'v' || rest.front() == 'V')) rest.remove_prefix(1);
    items.emplace_back(rest);
  }
  auto confirmed_value = [&](std::string_view candidate) {
    for (double v : target_reader.values(candidate)) {
      for (double c : values) {
        if (std::abs(v - c) < std::max(std::abs(v), 1.0) * 1e-9) return true;
      }
    }
    return false;
  };

  std::size_t pos = 0;
  while (pos < shown.size()) {
    std::size_t next = 0;
    if (!is_any_digit(char_at(shown, pos, next))) {
      pos = next;
      continue;
    }
    const std::size_t run = run_len(shown.substr(pos));
    std::vector<std::size_t> lengths = {run};
    std::size_t end = pos + run;
    if (std::size_t ws = ws_len(shown.substr(end))) {
      bool word = false;
      const std::size_t first = run_or_word(shown.substr(end + ws), word);
      if (first > 0) {
        end += ws + first;
        lengths.push_back(end - pos);
        if (word) {
          if (std::size_t ws2 = ws_len(shown.substr(end))) {
            bool word2 = false;
            const std::size_t second = run_or_word(shown.substr(end + ws2), word2);
            if (second > 0) lengths.push_back(end + ws2 + second - pos);
          }
        }
      }
    }
    for (std::size_t k = 0; k < lengths.size(); ++k) {
      const std::string_view candidate = shown.substr(pos, lengths[k]);
      const bool item = k == 0 && std::find(items.begin(), items.end(), candidate) != items.end();
      if (item || confirmed_value(candidate)) {
        if (std::find(out.begin(), out.end(), candidate) == out.end()) out.emplace_back(candidate);
        break;
      }
    }
    pos += run;
  }
  return out;
}

}  // namespace lumra::numguard::shown
