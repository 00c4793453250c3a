#pragma once

// English number reader: digits ("3,500", "2.5 million", "10k", "3rd") and numbers in
// words ("twenty-five", "nineteen eighty four", "an hour and a half").

#include <string>
#include <string_view>
#include <vector>

#include "lumra/numguard/numguard.hpp"

namespace lumra::numguard::lang::en {

class English final : public SourceReader, public TargetReader {
 public:
  SourceNumbers numbers(std::string_view sentence) const override;
  std::vector<double> values(std::string_view text) const override;
};

// Word tokens (runs of ASCII letters, case kept) and single-character tokens for every
// other non-space character.
std::vector<std::string> tokens(std::string_view text);
// The number x followed by `word` (lower-cased): its unit kind and the same span in the
// next smaller unit. `text` is left empty.
SourceNumber counted(std::string_view word, double x);
// The two reading phases: numbers written with digits, and numbers in words.
SourceNumbers digits(std::string_view text);
std::vector<SourceNumber> spoken(std::string_view text);

}  // namespace lumra::numguard::lang::en
