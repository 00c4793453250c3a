#pragma once

// The notice for the other participants of a meeting: what the application does with
// their speech right now, in the interface language followed by English, assembled from
// the "participants" sentences of the text packs.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/json.hpp"
#include "privacy/network.hpp"
#include "settings/record.hpp"

namespace lumra::meeting::notice {

using Json = base::Json;

struct Facts {
  bool translating = false;
  privacy::network::Leaving leaving;  // every route by which text or sound leaves
  bool nearby = false;                // captions on screens in the room
  bool own_voice = false;             // the user's speech read in their own voice
  // Notes are saved or about to be: whether the transcript is among them.
  std::optional<bool> saving;
};

// `saving_asked` is the command's argument; `saving_status` the notes' {on, transcript}.
Facts facts(const settings::Settings& s, const privacy::network::Leaving& leaving, bool nearby,
            bool own_voice, std::optional<bool> saving_asked, const Json& saving_status);

// The sentence keys, in order ("participants.local", ...).
std::vector<std::string> sentences(const Facts& f);

// The notice in the interface pack's language with the English one after a blank line,
// or English alone when the two are the same or the interface pack lacks a sentence.
std::string text(const std::vector<std::string>& keys, const Json& chosen, const Json& english,
                 bool saving);

}  // namespace lumra::meeting::notice
