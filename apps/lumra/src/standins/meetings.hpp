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
  std::expected<Json, Json> rehearsal_start(std::uint64_t id, std::string, std::string) {
    return unavailable(id);
  }
  std::expected<Json, Json> rehearsal_answer(std::uint64_t id, std::string) {
    return unavailable(id);
  }

 private:
  static std::unexpected<Json> unavailable(std::uint64_t id) {
    return std::unexpected(Json{{"code", "unavailable"}, {"id", id}, {"generation", 0}});
  }
  Emit emit_;
};

}  // namespace lumra::standins
