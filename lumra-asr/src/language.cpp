#include "lumra/asr/language.hpp"

#include <algorithm>

namespace lumra::asr {

LanguageVote::LanguageVote(std::string_view expected) : current(primary_subtag(expected)) {}

std::optional<std::string> LanguageVote::sure(const std::optional<LanguageGuess>& guess,
                                              float seconds) const {
  if (guess && seconds >= min_seconds && guess->probability >= min_probability) {
    return primary_subtag(guess->language);
  }
  return std::nullopt;
}

Observation LanguageVote::observe(const std::optional<LanguageGuess>& guess, float seconds) {
  const bool counted = guess && seconds >= min_seconds;
  if (!counted || !(guess->probability >= min_probability)) {
    return {current, false, counted};
  }
  std::string g = primary_subtag(guess->language);
  while (recent.size() >= std::max<std::size_t>(window, 1)) recent.pop_front();
  recent.push_back(g);
  const auto k = static_cast<std::size_t>(std::count(recent.begin(), recent.end(), g));
  bool switched = false;
  if (g != current && k >= needed) {
    current = g;
    switched = true;
  }
  return {std::move(g), switched, false};
}

}  // namespace lumra::asr
