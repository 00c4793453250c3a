#pragma once

// Spanish text to phonemes by rules alone (Latin American pronunciation): numbers and
// amounts as words, syllable nuclei and diphthongs, stress from the written accent or
// the word's ending, unstressed function words, the b/d/g allophones and the nasal
// before b, m and p. Holds nothing; needs no files.

#include <string>
#include <string_view>

#include "lumra/speech/g2p/g2p.hpp"

namespace lumra::speech::g2p {

class Spanish final : public G2p {
 public:
  std::string phonemes(std::string_view text) const override;
};

}  // namespace lumra::speech::g2p
