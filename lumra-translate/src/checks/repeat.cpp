#include "lumra/translate/checks/repeat.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "checks/util.hpp"

namespace lumra::translate::checks {
namespace {

std::u32string letters32(std::string_view t) {
  std::u32string out;
  std::size_t pos = 0;
  while (pos < t.size()) {
    char32_t c = text::next_char(t, pos);
    if (is_alnum(c)) out.push_back(c);
  }
  return out;
}

constexpr std::size_t kRun = 5;

}  // namespace

namespace repeat {

std::string letters(std::string_view t) { return text::to_utf8(letters32(t)); }

bool repeats_context(std::string_view answer, const std::vector<std::string>& context) {
  std::u32string a = letters32(answer);
  if (a.size() < kRun) return false;
  // A letter is marked when a run of five letters around it is found in a line of the
  // context: the five-letter pieces of every line in one hash set, each piece of the
  // answer looked up once.
  std::vector<std::u32string> lines;
  lines.reserve(context.size());
  std::size_t total = 0;
  for (const auto& line : context) {
    lines.push_back(letters32(line));
    total += lines.back().size();
  }
  std::unordered_set<std::u32string_view> pieces;
  pieces.reserve(total);
  for (const std::u32string& c : lines) {
    const std::u32string_view line_letters = c;
    for (std::size_t j = 0; j + kRun <= c.size(); ++j) pieces.insert(line_letters.substr(j, kRun));
  }
  std::vector<bool> marked(a.size(), false);
  const std::u32string_view answer_letters = a;
  std::size_t marked_to = 0;  // letters before it are marked already
  for (std::size_t i = 0; i + kRun <= a.size(); ++i) {
    if (!pieces.contains(answer_letters.substr(i, kRun))) continue;
    for (std::size_t k = std::max(i, marked_to); k < i + kRun; ++k) marked[k] = true;
    marked_to = i + kRun;
  }
  std::size_t count = 0;
  for (bool m : marked) count += m;
  return static_cast<double>(count) / static_cast<double>(a.size()) >= 0.5;
}

}  // namespace repeat

namespace hallucination {

std::string normalize(std::string_view t) {
  std::string out;
  std::size_t pos = 0;
  while (pos < t.size()) {
    char32_t c = text::next_char(t, pos);
    if (!is_alnum(c)) continue;
    for (char32_t l : text::lower_char(c)) text::append_utf8(out, l);
  }
  return out;
}

bool matches_with(std::string_view line, std::span<const std::string_view> phrases,
                  bool wildcards) {
  std::string n = normalize(line);
  if (n.empty()) return false;
  for (std::string_view phrase : phrases) {
    if (phrase.ends_with("*")) {
      if (!wildcards) continue;
      std::string q = normalize(phrase.substr(0, phrase.size() - 1));
      if (!q.empty() && n.starts_with(q)) return true;
      continue;
    }
    std::string q = normalize(phrase);
    if (q.empty() || n.size() % q.size() != 0) continue;
    bool same = true;
    for (std::size_t at = 0; at < n.size() && same; at += q.size())
      same = n.compare(at, q.size(), q) == 0;
    if (same) return true;
  }
  return false;
}

}  // namespace hallucination

}  // namespace lumra::translate::checks
