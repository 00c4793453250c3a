#include "lumra/translate/checks/repeat.hpp"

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
  std::vector<bool> marked(a.size(), false);
  for (const auto& line : context) {
    std::u32string c = letters32(line);
    std::vector<std::size_t> prev(c.size() + 1, 0), row(c.size() + 1, 0);
    for (std::size_t i = 0; i < a.size(); ++i) {
      for (std::size_t j = 0; j < c.size(); ++j) {
        std::size_t run = a[i] == c[j] ? prev[j] + 1 : 0;
        row[j + 1] = run;
        // A run that grows past five has marked its earlier letters already.
        if (run == kRun)
          for (std::size_t k = i + 1 - kRun; k <= i; ++k) marked[k] = true;
        else if (run > kRun)
          marked[i] = true;
      }
      std::swap(prev, row);
    }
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
