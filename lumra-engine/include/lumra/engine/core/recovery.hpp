#pragma once

// What the listening loop does when its recogniser fails, and which pair the other
// side's check listens for.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "lumra/engine/core/loading.hpp"

namespace lumra::engine::core {

struct Recovery {
  std::optional<EngineConfig> standby;
  std::uint32_t failures = 0;
  std::uint32_t reloads = 0;

  // Success: listening goes on without the failed unit.
  [[nodiscard]] std::expected<void, Error> handle(const std::string& error,
                                                  Recognizers& recognizers,
                                                  const EngineConfig& config,
                                                  const Services& services,
                                                  const EventSender& events);
};

std::optional<CheckPair> check_for(const EngineConfig& config);

}  // namespace lumra::engine::core
