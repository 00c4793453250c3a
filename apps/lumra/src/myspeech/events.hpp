#pragma once

// What a my-speech run shows: engine events as the speak window reads them, the user's
// own words for the meeting's caption windows, and the language pair the other side of
// a meeting calls for. Speak-to-type converts its engine's events with `for_window` too.

#include <optional>

#include "lumra/base/json.hpp"
#include "lumra/base/poisonable.hpp"
#include "lumra/engine/core/events.hpp"
#include "lumra/engine/core/neighbours.hpp"

namespace lumra::myspeech {

using Json = base::Json;
using engine::core::PairPack;

// The "my-speech" object for one engine event; none for events no window of my speech
// shows. Timing events are left out here (the run sends them on its own).
std::optional<Json> for_window(const engine::core::Event& event);
// The same from the engine host's JSON of the event.
std::optional<Json> window_json(Json event);
// The "my-line" object for one "my-speech" object, when it carries the user's words.
std::optional<Json> my_line(const Json& value);

// The pair that the other side of a meeting calls for; "ko-en" until one is heard.
class Reply {
 public:
  PairPack pack() const;
  // Whether the pair changed with a line heard in these languages.
  bool heard(const PairPack& heard);

 private:
  mutable base::Poisonable<std::optional<PairPack>> pack_;
};

}  // namespace lumra::myspeech
