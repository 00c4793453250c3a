#pragma once

// Spelled Sino-Korean numbers (삼천오백, 삼점오) rewritten with digits where the
// words around them show that a number is meant. Large values keep the Korean
// grouping by ten thousands (3500만, 1억2000만).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::asr {

// One recognised word and its start time in seconds.
struct TimedWord {
  std::string text;
  float start = 0.0f;

  bool operator==(const TimedWord&) const = default;
};

// Never longer than the input; words that do not meet the rules are copied unchanged.
std::vector<TimedWord> written_numbers(const std::vector<TimedWord>& words);

struct Leading {
  std::uint64_t value = 0;
  std::size_t read = 0;  // characters read
  bool small = false;    // a small unit (십, 백, 천) was among them

  bool operator==(const Leading&) const = default;
};

// A whole number read from the start of the characters.
std::optional<Leading> leading(std::u32string_view chars);

struct Fraction {
  std::string digits;
  std::size_t read = 0;

  bool operator==(const Fraction&) const = default;
};

// Decimal digits read from the start of the characters.
std::optional<Fraction> fraction(std::u32string_view chars);

struct Whole {
  std::string digits;
  std::size_t read = 0;  // characters of the word it replaces

  bool operator==(const Whole&) const = default;
};

// The number at the start of one word written with digits, when it stands as a number.
std::optional<Whole> whole(std::u32string_view word,
                           std::optional<std::u32string_view> next = std::nullopt);

// Whether what comes after a number in the same word lets it stand: nothing, a
// counter or a particle.
bool follows(std::u32string_view rest);

}  // namespace lumra::asr
