#pragma once

// Readable test failures for pieces.

#include <ostream>

#include "lumra/speech/g2p/g2p.hpp"

namespace lumra::speech::g2p {

inline void PrintTo(const Piece& p, std::ostream* os) {
  *os << (p.is_word() ? "word \"" : "mark \"") << p.text << '"';
}

}  // namespace lumra::speech::g2p
