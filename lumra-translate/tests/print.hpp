#pragma once

// Readable failure output for the records the tests compare.

#include <ostream>

#include "lumra/translate/checks/counts.hpp"
#include "lumra/translate/terms/pack.hpp"

namespace lumra::translate::checks {

inline void PrintTo(const Counts& c, std::ostream* os) {
  *os << "(" << c.plain << ", " << c.soft << ")";
}

}  // namespace lumra::translate::checks

namespace lumra::translate::terms {

inline void PrintTo(const Entry& e, std::ostream* os) {
  *os << "{source '" << e.source << "', target '" << e.target << "', variants [";
  for (const auto& v : e.variants) *os << "'" << v << "' ";
  *os << "], misheard [";
  for (const auto& v : e.misheard) *os << "'" << v << "' ";
  *os << "], note '" << e.note << "', everyday " << e.everyday;
  if (e.name) {
    *os << ", name {first " << e.name->first << " last " << e.name->last << " common "
        << e.name->common << " ko_word " << e.name->ko_word << " by_sound " << e.name->by_sound
        << "}";
  }
  *os << "}";
}

}  // namespace lumra::translate::terms
