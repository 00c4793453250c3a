#pragma once

// Which words of a model-written text (a note item, a summary, an answer) the transcript
// lines do not support. Pure functions.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::translate::checks::grounding {

// One checkable word of a text.
struct Word {
  std::string text;                // as written in the checked text
  std::vector<std::string> forms;  // normalised forms; any one occurring supports it
  friend bool operator==(const Word&, const Word&) = default;
};

// The word function of one language, as the pair table holds it.
using WordFn = std::vector<Word> (*)(std::string_view text);

// The form of a Korean word that says a negation: supported by any line that says one.
inline constexpr std::string_view kNegationMarker{"\0negation", 9};

// The texts of the words that no line supports, in order, duplicates kept.
std::vector<std::string> unsupported(std::string_view text, std::span<const std::string_view> lines,
                                     WordFn word_function);
std::vector<std::string> unsupported(std::string_view text, const std::vector<std::string>& lines,
                                     WordFn word_function);

// The glossary entries (trimmed slices of the glossary) whose term occurs in the lines.
std::vector<std::string_view> glossary_in(std::string_view glossary,
                                          std::span<const std::string_view> lines);

// Lowercase, every Hangul syllable written as conjoining jamo.
std::string normalize(std::string_view text);

std::vector<Word> korean(std::string_view text);
std::vector<Word> english(std::string_view text);
std::vector<Word> spanish(std::string_view text);
std::vector<Word> chinese(std::string_view text);
std::vector<Word> japanese(std::string_view text);

// Runs of one character class (Hangul, ASCII digits, letters); separators dropped.
std::vector<std::string> runs(std::string_view text);
// The normalised Korean word with the final consonant of its last syllable removed.
std::optional<std::string> without_final(std::string_view word);
// Whether a line says a negation (or a soft one) in any of the five languages.
bool says_a_negation(std::string_view line);
// One run of a Korean text as a word, or nothing.
std::optional<Word> korean_word(std::string_view run);

}  // namespace lumra::translate::checks::grounding
