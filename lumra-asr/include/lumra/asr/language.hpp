#pragma once

// A language that changes only after several agreeing, confident guesses.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "lumra/asr/recognizer.hpp"

namespace lumra::asr {

struct Observation {
  std::string language;
  bool switched = false;
  // A long enough guess was turned away for its low probability.
  bool doubtful = false;

  bool operator==(const Observation&) const = default;
};

struct LanguageVote {
  explicit LanguageVote(std::string_view expected);

  // The guessed language when it is long and confident enough; the vote is unchanged.
  std::optional<std::string> sure(const std::optional<LanguageGuess>& guess, float seconds) const;
  Observation observe(const std::optional<LanguageGuess>& guess, float seconds);

  std::string current;             // primary subtag in force
  std::deque<std::string> recent;  // latest accepted guesses, oldest first
  std::size_t window = 5;
  std::size_t needed = 3;
  float min_seconds = 3.0f;
  float min_probability = 0.8f;
};

}  // namespace lumra::asr
