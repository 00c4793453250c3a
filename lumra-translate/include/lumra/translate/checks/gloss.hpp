#pragma once

// Glosses that a translation model adds in brackets: the source words repeated
// (Seoul (서울)) or the end of the source echoed. Pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::translate::checks::gloss {

// The answer without its glosses, trimmed; nothing when no gloss was removed or when
// nothing but white space would remain.
std::optional<std::string> stripped(std::string_view source, std::string_view answer);
// `stripped`, or the answer unchanged.
std::string strip(std::string_view source, std::string_view answer);

// The value of ASCII digits, optionally followed by "st", "nd", "rd" or "th".
std::optional<double> number(std::string_view word);

// The text cut at every character that is neither alphabetic nor numeric, lowercased.
std::vector<std::string> words(std::string_view text);

// The values of the numbers of a source line, as the English number reader gives them.
std::vector<double> source_values(std::string_view source);

}  // namespace lumra::translate::checks::gloss
