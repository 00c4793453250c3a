#pragma once

// The English converter's rules that need no dictionary.

#include <cstdint>
#include <string>
#include <string_view>

namespace lumra::speech::g2p::english {

// A word that begins with a digit, "$" or a minus sign as the words to say: "$3.50"
// gives "three dollars and fifty cents", "1984" "nineteen eighty four".
std::string number_text(std::string_view word);

// Number words without hyphens or "and": 1,205 gives "one thousand two hundred five".
std::string cardinal(std::uint64_t value);

// Letter-to-sound rules for a lower-case word; only its ASCII letters are read.
std::string rules(std::string_view word);

}  // namespace lumra::speech::g2p::english
