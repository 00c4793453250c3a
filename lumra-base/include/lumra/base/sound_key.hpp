#pragma once

#include <string>
#include <string_view>

namespace lumra::base {

// A Soundex-style key of at most four digits, without the leading letter. Two words
// sound alike when their keys are equal; a word without coded consonants gives an empty
// key. Letters are lower-cased in full; "h" and "w" keep the code before them in force,
// any other uncoded character clears it.
std::string sound_key(std::string_view word);

}  // namespace lumra::base
