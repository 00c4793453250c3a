#pragma once

// Negation counts in five languages, the English–Korean pair rule and the check for
// a yes-answer turned into "No". Pure functions over static word lists.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "lumra/translate/checks/counts.hpp"

namespace lumra::translate::checks::negation {

Counts english(std::string_view text);
Counts japanese(std::string_view text);
Counts chinese(std::string_view text);
Counts spanish(std::string_view text);
Counts korean(std::string_view text);

// The English side first, the Korean side second.
std::pair<Counts, Counts> english_korean(std::string_view english_text,
                                         std::string_view korean_text);

// True when a translation into English from Chinese or Japanese turned a yes-opening
// into a No-opening that the source does not support.
bool answer_flipped(std::string_view source_language, std::string_view target_language,
                    std::string_view source, std::string_view target);

namespace english_tag_questions {
// (first word, rest of the text): leading white space skipped, then the longest run of
// letters, digits and apostrophes.
std::pair<std::string_view, std::string_view> word(std::string_view text);
// Tag questions ("…, isn't it?") of a lowercased text with straight apostrophes.
std::size_t count(std::string_view normalised);
}  // namespace english_tag_questions

// Words of a Korean text: cut at white space and ASCII punctuation, trimmed of
// non-alphanumeric characters at both ends, empty pieces dropped.
std::vector<std::string_view> korean_words(std::string_view text);

// The stem of a positive 없 expression (문제없이, 끝이 없다) at word `index`, or nothing.
std::optional<std::string_view> positive_eop(const std::vector<std::string_view>& words,
                                             std::size_t index);

}  // namespace lumra::translate::checks::negation
