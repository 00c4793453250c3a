#pragma once

// Glossary matching: word tokens, inflection forms, Korean stems and the compiled
// matcher of one glossary layer.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "lumra/translate/terms/pack.hpp"
#include "lumra/translate/terms/sound_key.hpp"

namespace lumra::translate::terms {

struct Word {
  std::string written;
  std::string lower;
  bool starts_sentence = false;
  bool after_break = false;
  bool operator==(const Word&) const = default;
};

std::vector<Word> words(std::string_view text);
// The word first, then the base forms it may be an inflection of.
std::vector<std::string> forms(std::string_view word);
std::vector<std::string> korean_stems(std::string_view word);
bool is_acronym(std::string_view word);
bool is_name_word(std::string_view word);

// Whether the text holds a Hangul syllable or compatibility jamo.
bool has_hangul(std::string_view text);
// First character an upper-case letter (A to Z, or from U+00C0 on).
bool begins_upper(std::string_view text);

struct Pattern {
  std::vector<std::string> words;
  std::vector<bool> exact_case;
  std::uint32_t entry = 0;
  bool heard = false;
  bool proper = false;
  bool korean = false;
  bool operator==(const Pattern&) const = default;
};

struct SoundName {
  std::uint32_t entry = 0;
  std::string lower;
  std::string key;
  bool operator==(const SoundName&) const = default;
};

// Whether an entry's target rendering is compiled as a pattern too.
using TargetFilter = bool (*)(const Entry&);
bool no_targets(const Entry& entry);
bool all_targets(const Entry& entry);
bool pack_targets(const Entry& entry);

// (not heard, word count, pattern index, position)
using Hit = std::tuple<bool, std::uint32_t, std::uint32_t, std::uint32_t>;

class Compiled {
 public:
  Compiled() = default;
  Compiled(std::vector<Entry> entries, TargetFilter filter);

  const std::vector<Entry>& entries() const { return entries_; }
  const std::vector<Pattern>& patterns() const { return patterns_; }
  const std::vector<SoundName>& names() const { return names_; }
  // Patterns that may begin at a word with this key, in compile order.
  const std::vector<std::uint32_t>& lookup(std::string_view key) const;
  // Indices into names() with this sound key, in order.
  const std::vector<std::uint32_t>& names_with_key(std::string_view key) const;

  bool matches_at(const Pattern& pattern, const std::vector<Word>& tokens, std::size_t at) const;
  // Candidate matches sorted for claiming.
  std::vector<Hit> hits(const std::vector<Word>& tokens) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };
  using Index = std::unordered_map<std::string, std::vector<std::uint32_t>, Hash, std::equal_to<>>;

  std::vector<Entry> entries_;
  std::vector<Pattern> patterns_;
  std::vector<SoundName> names_;
  Index index_;
  Index name_index_;
};

// Walks sorted hits with one flag per token; gives the accepted hits in order.
std::vector<Hit> claim(const std::vector<Hit>& sorted, std::size_t token_count);

}  // namespace lumra::translate::terms
