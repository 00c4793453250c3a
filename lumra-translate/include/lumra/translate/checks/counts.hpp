#pragma once

// The two counts that every negation and hedge function gives for one text.

#include <cstddef>
#include <string_view>

namespace lumra::translate::checks {

struct Counts {
  // Negations, or hedges: what by itself says "not" (or "maybe").
  std::size_t plain = 0;
  // Constructions a faithful translation may render either way.
  std::size_t soft = 0;

  friend bool operator==(const Counts&, const Counts&) = default;
};

// One language's counting function, as the pair table holds it.
using CountFn = Counts (*)(std::string_view text);

}  // namespace lumra::translate::checks
