#pragma once

// The steps of the English reader, shared by its sides and its tests.

#include <string>
#include <string_view>
#include <vector>

#include "lumra/numguard/lang/en.hpp"

namespace lumra::numguard::lang::en {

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
