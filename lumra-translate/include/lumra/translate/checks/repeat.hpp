#pragma once

// Answers that repeat the context instead of translating the new line, and the lines
// that recognisers and models invent over silence (thanks for watching, credits).

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::translate::checks {

namespace repeat {

// True when at least half of the answer's letters lie in runs of five or more letters
// shared with the context lines.
bool repeats_context(std::string_view answer, const std::vector<std::string>& context);
// The alphanumeric characters of a text, in order, case kept.
std::string letters(std::string_view text);

}  // namespace repeat

namespace hallucination {

// True when the line is one of the phrases (or one phrase said over and over); with
// `wildcards`, a phrase ending in "*" matches every line that begins with it.
bool matches_with(std::string_view line, std::span<const std::string_view> phrases, bool wildcards);
// The alphanumeric characters of a text, lowercased.
std::string normalize(std::string_view text);

}  // namespace hallucination

}  // namespace lumra::translate::checks
