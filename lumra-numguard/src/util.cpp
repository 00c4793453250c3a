#include "util.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "lumra/base/text.hpp"
#include "lumra_numguard_embedded.hpp"

namespace lumra::numguard::detail {

namespace text = base::text;

bool is_alnum(char32_t c) {
  if (c < 0x80) return is_ascii_alnum(c);
  return text::is_alphanumeric(c);
}

bool is_alpha(char32_t c) {
  if (c < 0x80) return is_ascii_letter(c);
  return text::is_alphabetic(c);
}

bool is_ws(char32_t c) {
  if (c < 0x80) return c == U' ' || (c >= 0x09 && c <= 0x0D);
  return text::is_white_space(c);
}

std::u32string chars(std::string_view s) { return text::to_u32(s); }
std::string utf8(std::u32string_view c) { return text::to_utf8(c); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  }
  return out;
}

std::optional<double> parse_decimal(std::string_view s) {
  std::size_t digits = 0;
  std::size_t dots = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9') {
      ++digits;
    } else if (s[i] == '.') {
      if (++dots > 1 || i == 0 || i + 1 == s.size()) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0) return std::nullopt;
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<double> parse_decimal(std::u32string_view s) {
  std::string ascii;
  ascii.reserve(s.size());
  for (char32_t c : s) {
    if (c >= 0x80) return std::nullopt;
    ascii.push_back(static_cast<char>(c));
  }
  return parse_decimal(std::string_view(ascii));
}

CharSet::CharSet(std::u32string_view chars) {
  for (char32_t c : chars) add(c);
}

void CharSet::add(char32_t c) {
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), c);
  if (it == sorted_.end() || *it != c) sorted_.insert(it, c);
}

std::string shortest(double value) { return fmt::format("{}", value); }

Indexed indexed(std::string_view s) {
  Indexed out;
  out.c.reserve(s.size());
  out.offset.reserve(s.size() + 1);
  std::size_t pos = 0;
  while (pos < s.size()) {
    out.offset.push_back(pos);
    out.c.push_back(text::next_char(s, pos));
  }
  out.offset.push_back(s.size());
  return out;
}

Table table(std::string_view file, std::string_view name) {
  Table out;
  std::string_view data = embedded_file(file);
  while (!data.empty()) {
    std::size_t nl = data.find('\n');
    std::string_view line = data.substr(0, nl);
    data = nl == std::string_view::npos ? std::string_view() : data.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    std::size_t t1 = line.find('\t');
    if (t1 == std::string_view::npos || line.substr(0, t1) != name) continue;
    std::string_view rest = line.substr(t1 + 1);
    std::size_t t2 = rest.find('\t');
    Entry e;
    e.word = std::string(rest.substr(0, t2));
    e.tag = t2 == std::string_view::npos ? std::string() : std::string(rest.substr(t2 + 1));
    e.chars = chars(e.word);
    double v = std::numeric_limits<double>::quiet_NaN();
    if (!e.tag.empty()) {
      auto [ptr, ec] = std::from_chars(e.tag.data(), e.tag.data() + e.tag.size(), v);
      if (ec != std::errc() || ptr != e.tag.data() + e.tag.size()) {
        v = std::numeric_limits<double>::quiet_NaN();
      }
    }
    e.value = v;
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<std::string> table_words(std::string_view file, std::string_view name) {
  std::vector<std::string> out;
  for (Entry& e : table(file, name)) out.push_back(std::move(e.word));
  return out;
}

std::vector<std::u32string> table_chars(std::string_view file, std::string_view name) {
  std::vector<std::u32string> out;
  for (Entry& e : table(file, name)) out.push_back(std::move(e.chars));
  return out;
}

ValueMap table_values(std::string_view file, std::string_view name) {
  ValueMap m;
  for (const Entry& e : table(file, name)) m.emplace(e.word, e.value);
  return m;
}

}  // namespace lumra::numguard::detail

namespace lumra::numguard::detail {

void drop_non_finite(std::vector<double>& values) {
  std::erase_if(values, [](double v) { return !std::isfinite(v); });
}

void drop_non_finite(std::vector<SourceNumber>& numbers) {
  std::erase_if(numbers, [](const SourceNumber& n) { return !std::isfinite(n.value); });
  for (SourceNumber& n : numbers) drop_non_finite(n.alternatives);
}

}  // namespace lumra::numguard::detail
