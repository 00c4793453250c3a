#pragma once

// The marks a finished line carries besides its text: the words the recogniser was
// unsure of, and glossary names heard but missing from the translation.

#include <array>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/asr/transcript.hpp"

namespace lumra::engine::listen::marks {

// 40 English, then 40 Korean replies that say nothing by themselves.
extern const std::array<std::string_view, 80> kBackChannelWords;

// Two CJK characters count as one word.
std::size_t words(std::string_view text);
bool is_back_channel(std::string_view text);
// A lone Latin or Hangul letter is not worth marking.
bool worth_checking(std::string_view word);
// The words of a final line to mark; `line` must be the text of the first `upto` tokens.
std::vector<std::string> unsure_words(const asr::Transcript& transcript, std::size_t upto,
                                      std::string_view line);

// Lets at most one line in ten carry unsure marks.
class UnsureCap {
 public:
  std::vector<std::string> admit(std::vector<std::string> words);

 private:
  std::deque<bool> recent_;  // oldest first, at most 9
};

struct GlossaryMiss {
  std::string name;
  std::string expected;
  bool operator==(const GlossaryMiss&) const = default;
};

std::vector<GlossaryMiss> glossary_misses(std::string_view source, std::string_view translation,
                                          std::string_view glossary);
std::vector<GlossaryMiss> still_missed(const std::vector<GlossaryMiss>& misses,
                                       std::string_view refined);

}  // namespace lumra::engine::listen::marks
