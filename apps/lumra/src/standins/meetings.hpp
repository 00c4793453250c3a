#pragma once

// Stands in for the meeting helpers not built yet: rehearsals are unavailable, quick
// phrases have no voice, the participants are told nothing and automatic listening never
// watches. The meetings feature delegates these to it; it goes when they land.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <utility>

#include "features/meetings.hpp"

namespace lumra::standins {

class MeetingHelpers {
 public:
  using Json = features::Json;
  using Emit = std::function<void(const std::string& event, const Json& payload)>;
  explicit MeetingHelpers(Emit emit = {}) : emit_(std::move(emit)) {}

  // Nothing is told, so the participants hear nothing.
  features::Outcome<std::string> tell_participants(std::optional<bool>) {
    if (emit_) emit_("participant-notice", false);
    return std::string();
  }
  features::Outcome<> say_phrase(const features::Settings&, std::string) {
    return std::unexpected("no-voice");
  }

 private:
  Emit emit_;
};

}  // namespace lumra::standins
