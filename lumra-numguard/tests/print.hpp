#pragma once

// Readable gtest output for the number guard's records.

#include <ostream>

#include "lumra/numguard/added.hpp"
#include "lumra/numguard/numguard.hpp"

namespace lumra::numguard {

inline void PrintTo(const Flag& f, std::ostream* os) {
  *os << "{" << static_cast<int>(f.kind) << ", \"" << f.text << "\"}";
}

inline void PrintTo(const Amount& a, std::ostream* os) {
  *os << "{" << a.value << ", " << static_cast<int>(a.kind) << "}";
}

inline void PrintTo(const SourceNumber& n, std::ostream* os) {
  *os << "{\"" << n.text << "\", " << n.value << ", kind " << static_cast<int>(n.kind) << ", alt [";
  for (double a : n.alternatives) *os << a << " ";
  *os << "]}";
}

namespace added {
inline void PrintTo(const Added& a, std::ostream* os) {
  *os << "{" << static_cast<int>(a.kind) << ", \"" << a.text << "\"}";
}
inline void PrintTo(const Token& t, std::ostream* os) {
  *os << "{\"" << t.text << "\", " << t.start << ", " << t.end << "}";
}
}  // namespace added

}  // namespace lumra::numguard
