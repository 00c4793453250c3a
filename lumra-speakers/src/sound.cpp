#include "sound.hpp"

#include <tuple>
#include <vector>

#include "lumra/base/text.hpp"

namespace lumra::speakers::detail {

namespace {

char soundex_digit(char32_t c) {
  switch (c) {
    case U'b':
    case U'f':
    case U'p':
    case U'v':
      return '1';
    case U'c':
    case U'g':
    case U'j':
    case U'k':
    case U'q':
    case U's':
    case U'x':
    case U'z':
      return '2';
    case U'd':
    case U't':
      return '3';
    case U'l':
      return '4';
    case U'm':
    case U'n':
      return '5';
    case U'r':
      return '6';
    default:
      return 0;
  }
}

}  // namespace

std::string sound_key(std::string_view word) {
  std::string key;
  char in_force = 0;
  std::size_t pos = 0;
  while (pos < word.size() && key.size() < 4) {
    for (char32_t c : base::text::lower_char(base::text::next_char(word, pos))) {
      if (key.size() == 4) break;
      if (c == U'h' || c == U'w') continue;
      const char digit = soundex_digit(c);
      if (digit != 0 && digit != in_force) key.push_back(digit);
      in_force = digit;
    }
  }
  return key;
}

std::size_t matched(std::u32string_view a, std::u32string_view b) {
  std::size_t total = 0;
  // An explicit stack keeps long texts from exhausting the call stack.
  std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>> todo{
      {0, a.size(), 0, b.size()}};
  std::vector<std::size_t> run;
  while (!todo.empty()) {
    const auto [a_lo, a_hi, b_lo, b_hi] = todo.back();
    todo.pop_back();
    if (a_lo >= a_hi || b_lo >= b_hi) continue;
    run.assign(b_hi - b_lo + 1, 0);
    std::size_t best = 0, best_a = 0, best_b = 0;  // one past the run's end
    for (std::size_t i = a_lo; i < a_hi; ++i) {
      for (std::size_t j = b_hi; j-- > b_lo;) {
        const std::size_t k = j - b_lo + 1;
        run[k] = a[i] == b[j] ? run[k - 1] + 1 : 0;
        // Strictly longer only: the run ending first in a, then first in b, wins.
        if (run[k] > best || (run[k] == best && best > 0 && i + 1 == best_a && j + 1 < best_b)) {
          best = run[k];
          best_a = i + 1;
          best_b = j + 1;
        }
      }
    }
    if (best == 0) continue;
    total += best;
    todo.emplace_back(a_lo, best_a - best, b_lo, best_b - best);
    todo.emplace_back(best_a, a_hi, best_b, b_hi);
  }
  return total;
}

}  // namespace lumra::speakers::detail
