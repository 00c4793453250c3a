#pragma once

// The rules that keep drafts of a growing line stable: when to draft, what part of a
// draft is shown, when a new draft would take back shown text, and what of the previous
// draft is kept as a fixed prefix. Pure functions; white space is the Unicode
// White_Space property and characters are Unicode scalar values.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumra::translate::translator {

// Whether one word (or a one-character text) ends a clause.
using ClauseEndFn = bool (*)(std::string_view word);

bool korean_clause_end(std::string_view word);
bool japanese_clause_end(std::string_view character);
bool no_clause_end(std::string_view anything);

// When a growing source line may be drafted; one per source language.
struct DraftRules {
  std::size_t min_units = 0;  // words, or non-white-space characters with `by_chars`
  ClauseEndFn clause_end = &no_clause_end;
  float min_seconds = 0;   // of speech heard before any draft
  bool by_clause = false;  // cut at the last clause end
  bool by_chars = false;

  // The source to draft now, or nothing. `previous` is the source of the line's last
  // draft, empty when it has none.
  std::optional<std::string> newest(std::string_view text, std::string_view previous,
                                    float seconds) const;
  // The clause-cut form that `newest` uses with `by_clause`.
  std::optional<std::string> source(std::string_view text, std::string_view previous,
                                    float seconds) const;
};

// How much of the end of a draft stays hidden while it may still change; one per target
// language. The kind also says whether the language puts blanks between words.
struct DraftMask {
  enum class Kind : std::uint8_t { Words = 0, Chars = 1 };
  Kind kind = Kind::Words;
  std::size_t n = 1;

  static constexpr DraftMask words(std::size_t n) { return {Kind::Words, n}; }
  static constexpr DraftMask chars(std::size_t n) { return {Kind::Chars, n}; }

  // The part of a draft that is shown.
  std::string visible(std::string_view text) const;
  // True when showing `new_text` would take back text that `old_text` showed.
  bool takes_back(std::string_view old_text, std::string_view new_text) const;

  bool operator==(const DraftMask&) const = default;
};

// A draft translation kept between requests for one growing line.
struct Draft {
  std::string source;  // the line as it was drafted
  std::string text;    // its draft translation

  bool operator==(const Draft&) const = default;
};

// Sentence ends: ".", "!" or "?" before white space or at the end, and every "。",
// "！" and "？".
std::size_t sentence_ends(std::string_view text);

// The shown part of the previous draft when its source still matches the line.
std::string kept_prefix(const Draft& previous, std::string_view line, DraftMask mask);

// The prefix joined to the model's continuation of it.
std::string continue_prefix(std::string_view prefix, std::string_view continuation,
                            DraftMask::Kind kind);

using ScriptFn = bool (*)(std::string_view text);

// Whether an answer is a plausible translation of the source at all.
bool is_translation(std::string_view source, std::string_view answer, ScriptFn script);

// The answer without the remarks and glosses the model added, for display as a draft.
std::string draft_only(std::string_view source, std::string_view answer);

}  // namespace lumra::translate::translator
