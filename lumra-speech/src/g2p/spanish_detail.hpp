#pragma once

// The Spanish converter's steps.

#include <cstdint>
#include <string>
#include <string_view>

namespace lumra::speech::g2p::spanish {

// A word that begins with a digit, "$" or a minus sign as Spanish words: "$21" gives
// "veintiún dólares", "1.000" "mil", "0.125" "cero punto uno dos cinco".
std::string number_words(std::string_view word);

std::string cardinal(std::uint64_t value);

// The short forms before a noun: "veintiuno" ends in "veintiún", "uno" in "un".
std::string apocope(std::string words);

// The phonemes of one lower-case word; `before` is the last symbol written before it
// (0 after a pause), which decides the b, d and g sounds.
std::string word_phonemes(std::string_view word, char32_t before);

}  // namespace lumra::speech::g2p::spanish
