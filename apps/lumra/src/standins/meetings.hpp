#pragma once

// Stands in for the meeting helper not built yet: rehearsals are unavailable. The
// meetings feature delegates it here; it goes when it lands.

#include <cstdint>
#include <expected>
#include <string>

#include "features/meetings.hpp"

namespace lumra::standins {

class MeetingHelpers {
 public:
  using Json = features::Json;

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
};

}  // namespace lumra::standins
