#include "sound.hpp"

#include <tuple>
#include <vector>

namespace lumra::speakers::detail {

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
