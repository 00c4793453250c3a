#pragma once

// Remembers which languages each known speaker used lately, so that a line whose
// language was only guessed as the expected one can give way to the speaker's own.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lumra/asr/recognizer.hpp"

namespace lumra::engine::listen {

class SpeakerLanguages {
 public:
  static constexpr std::size_t kKept = 4;

  void heard(std::optional<std::uint32_t> speaker, std::string_view language) {
    if (!speaker) return;
    auto& recent = recent_[*speaker];
    if (recent.size() == kKept) recent.pop_front();
    recent.push_back(asr::primary_subtag(language));
  }

  // `expected` is the language the session expects now; `route_of(language)` gives a
  // language's routing. True when the decision's language changed.
  template <class Decided, class RouteOf>
  bool prefer(std::string_view expected, RouteOf&& route_of, Decided& decided,
              std::optional<std::uint32_t> speaker) const {
    if (!decided.guessed) return false;
    if (asr::primary_subtag(decided.language) != asr::primary_subtag(expected)) return false;
    if (!speaker) return false;
    auto found = recent_.find(*speaker);
    if (found == recent_.end() || found->second.empty()) return false;
    const auto& recent = found->second;
    const std::string usual = recent.back();
    // Three or four lines in a row agree: the language now counts as known.
    if (recent.size() > 2 && std::ranges::all_of(recent, [&](const auto& l) { return l == usual; }))
      decided.guessed = false;
    if (asr::primary_subtag(decided.language) == usual) return false;
    decided.routing = route_of(usual);
    decided.language = usual;
    return true;
  }

 private:
  std::unordered_map<std::uint32_t, std::deque<std::string>> recent_;
};

}  // namespace lumra::engine::listen
