#pragma once

// Ratcliff-Obershelp ("gestalt") matching: the number of elements two sequences
// share in matching blocks.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace lumra::translate::terms {

template <class T>
std::size_t matched(std::span<const T> a, std::span<const T> b) {
  std::size_t total = 0;
  // An explicit stack keeps long sequences from exhausting the call stack.
  std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>> todo;
  todo.emplace_back(0, a.size(), 0, b.size());
  std::vector<std::size_t> row;
  while (!todo.empty()) {
    auto [a_lo, a_hi, b_lo, b_hi] = todo.back();
    todo.pop_back();
    if (a_lo >= a_hi || b_lo >= b_hi) continue;
    const std::size_t width = b_hi - b_lo;
    row.assign(width + 1, 0);
    std::size_t best = 0;
    std::size_t best_a = 0;  // one past the run's end in a
    std::size_t best_b = 0;
    for (std::size_t i = a_lo; i < a_hi; ++i) {
      std::size_t diagonal = 0;  // row[j] of the previous i
      for (std::size_t j = 0; j < width; ++j) {
        const std::size_t above = row[j + 1];
        row[j + 1] = a[i] == b[b_lo + j] ? diagonal + 1 : 0;
        diagonal = above;
        // Only a strictly longer run replaces the best: the earliest end wins ties.
        if (row[j + 1] > best) {
          best = row[j + 1];
          best_a = i + 1;
          best_b = b_lo + j + 1;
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

// Characters.
inline std::size_t matched(std::u32string_view a, std::u32string_view b) {
  return matched(std::span<const char32_t>(a.data(), a.size()),
                 std::span<const char32_t>(b.data(), b.size()));
}

// Words, compared exactly.
inline std::size_t matched(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return matched(std::span<const std::string>(a), std::span<const std::string>(b));
}

// The characters of two UTF-8 texts.
std::size_t matched_chars(std::string_view a, std::string_view b);

}  // namespace lumra::translate::terms
