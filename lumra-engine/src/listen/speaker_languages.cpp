#include "lumra/engine/listen/speaker_languages.hpp"

#include <algorithm>

namespace lumra::engine::listen {

void SpeakerLanguages::heard(std::optional<std::uint32_t> speaker, std::string_view language) {
  if (!speaker) return;
  auto& recent = recent_[*speaker];
  if (recent.size() == kKept) recent.pop_front();
  recent.push_back(spoken::primary(language));
}

bool SpeakerLanguages::prefer(const spoken::Spoken& spoken, spoken::Decided& decided,
                              std::optional<std::uint32_t> speaker) const {
  if (!decided.guessed) return false;
  // Only a guess of the language the session expects is questioned.
  if (spoken::primary(decided.language) != spoken::primary(spoken.current())) return false;
  if (!speaker) return false;
  auto found = recent_.find(*speaker);
  if (found == recent_.end() || found->second.empty()) return false;
  const auto& recent = found->second;
  const std::string usual = recent.back();
  // Three or four lines in a row agree: the language now counts as known.
  if (recent.size() > 2 && std::ranges::all_of(recent, [&](const auto& l) { return l == usual; }))
    decided.guessed = false;
  if (spoken::primary(decided.language) == usual) return false;
  decided.routing = spoken.route_of(usual);
  decided.language = usual;
  return true;
}

}  // namespace lumra::engine::listen
