#include "lumra/engine/notes/text.hpp"

#include <algorithm>

#include "lumra/base/text.hpp"
#include "lumra/engine/notes/notebook.hpp"

namespace lumra::engine::notes {

namespace text = base::text;

namespace {

bool dense(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3040 && c <= 0x30FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF);
}

bool sentence_end(char32_t c) { return c == U'.' || c == U'!' || c == U'?' || c == U'\u3002'; }

}  // namespace

std::uint64_t weight(std::string_view s) {
  std::uint64_t sum = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    char32_t c = text::next_char(s, pos);
    if (!text::is_alphanumeric(c)) continue;
    sum += dense(c) ? 3 : 1;
  }
  return sum;
}

bool heard_clearly(std::string_view line, std::span<const std::string> found) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < found.size(); ++i) {
    const auto& term = found[i];
    bool repeated = std::find(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(i),
                              term) != found.begin() + static_cast<std::ptrdiff_t>(i);
    if (!repeated && !term.empty() && line.find(term) != std::string_view::npos) {
      total += weight(term);
    }
  }
  std::uint64_t w = std::max<std::uint64_t>(weight(line), 1);
  return static_cast<float>(total) / static_cast<float>(w) <= 0.4F;
}

std::optional<Weakness> weak(std::string_view s, std::span<const std::uint64_t> numbers,
                             std::span<const NoteLine> batch) {
  auto trimmed = text::trim(s);
  bool spaced = false;
  for (std::size_t pos = 0; pos < trimmed.size();) {
    if (text::is_white_space(text::next_char(trimmed, pos))) spaced = true;
  }
  std::size_t dense_count = 0;
  bool hangul = false;
  for (std::size_t pos = 0; pos < s.size();) {
    char32_t c = text::next_char(s, pos);
    if (dense(c)) ++dense_count;
    if (c >= 0xAC00 && c <= 0xD7AF) hangul = true;
  }
  bool unspaced = !spaced && dense_count >= 4 && !hangul;
  if (text::split_whitespace(s).size() < 2 && !unspaced) return Weakness::TooFewWords;
  bool long_enough = std::ranges::any_of(batch, [&](const NoteLine& line) {
    return std::ranges::find(numbers, line.id) != numbers.end() && weight(line.text) > 14;
  });
  if (!long_enough) return Weakness::ShortLines;
  return std::nullopt;
}

std::vector<std::uint64_t> cited(std::span<const std::uint64_t> numbers,
                                 std::span<const std::uint64_t> batch) {
  std::vector<std::uint64_t> out;
  for (auto n : numbers) {
    if (std::ranges::find(batch, n) != batch.end()) out.push_back(n);
  }
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> sentences(std::string_view s) {
  std::vector<std::string> out;
  auto keep = [&](std::string_view piece) {
    auto t = text::trim(piece);
    if (!t.empty()) out.emplace_back(t);
  };
  std::size_t start = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    char32_t c = text::next_char(s, pos);
    if (!sentence_end(c)) continue;
    std::size_t after = pos;
    if (after < s.size() && !text::is_white_space(text::next_char(s, after))) continue;
    keep(s.substr(start, pos - start));
    start = pos;
  }
  keep(s.substr(start));
  return out;
}

std::string sentence_of(std::string_view s) {
  std::string out(text::trim(s));
  if (!out.empty()) {
    std::size_t end = out.size();
    if (sentence_end(text::prev_char(out, end))) return out;
  }
  out += '.';
  return out;
}

}  // namespace lumra::engine::notes
