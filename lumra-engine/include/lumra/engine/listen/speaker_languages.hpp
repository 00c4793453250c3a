#pragma once

// Remembers which languages each known speaker used lately, so that a line whose
// language was only guessed as the expected one can give way to the speaker's own.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lumra/engine/listen/spoken.hpp"

namespace lumra::engine::listen {

class SpeakerLanguages {
 public:
  static constexpr std::size_t kKept = 4;

  void heard(std::optional<std::uint32_t> speaker, std::string_view language);
  // True when the decision's language changed.
  bool prefer(const spoken::Spoken& spoken, spoken::Decided& decided,
              std::optional<std::uint32_t> speaker) const;

 private:
  std::unordered_map<std::uint32_t, std::deque<std::string>> recent_;
};

}  // namespace lumra::engine::listen
