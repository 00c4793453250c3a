#pragma once

#include <ostream>

#include "lumra/translate/checks_counts.hpp"

namespace lumra::translate {
inline void PrintTo(const Counts& c, std::ostream* os) {
  *os << "(" << c.plain << ", " << c.soft << ")";
}
}  // namespace lumra::translate
