#pragma once

#include <string>
#include <string_view>

namespace lumra::translate::terms {

// A Soundex-style key of at most four digits, without the leading letter. Two
// words sound alike when their keys are equal; a word without coded consonants
// gives an empty key.
std::string sound_key(std::string_view word);

}  // namespace lumra::translate::terms
