#pragma once

// Hedge counts (maybe, if, I think …) in five languages. Pure functions.

#include <string>
#include <string_view>
#include <vector>

#include "lumra/translate/checks/counts.hpp"

namespace lumra::translate::checks::hedge {

// (hedge count, soft hedge count) for "en", "ko", "ja", "zh" or "es"; (0, 0) otherwise.
Counts of(std::string_view language, std::string_view text);

Counts english(std::string_view text);
Counts korean(std::string_view text);
Counts japanese(std::string_view text);
Counts chinese(std::string_view text);
Counts spanish(std::string_view text);

// Lowercased words (letters, digits, apostrophes), typographic apostrophes straightened.
std::vector<std::string> words(std::string_view text);
// Occurrences of the phrases as whole words among the words.
std::size_t phrases(const std::vector<std::string>& words, const std::vector<std::string>& list);

}  // namespace lumra::translate::checks::hedge
