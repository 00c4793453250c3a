#pragma once

// Accounting of the accelerator memory a configuration would add. Free memory is
// never measured here, so no load is refused for lack of it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "lumra/engine/core/services.hpp"

namespace lumra::engine::core {

struct [[nodiscard]] NoRoomAlongside {
  std::optional<std::uint64_t> free_mb;
  std::uint64_t needed_mb = 0;

  // "NoRoomAlongside { free_mb: None, needed_mb: 1234 }"
  std::string debug_text() const;
  bool operator==(const NoRoomAlongside&) const = default;
};

[[nodiscard]] std::expected<void, NoRoomAlongside> room_alongside(const EngineConfig& config,
                                                                  const Services& services);
std::uint64_t room_to_switch(const EngineConfig& current, const EngineConfig& next);
bool server_loaded(const EngineConfig& config, const Services& services);
std::optional<ExpectedWhisper> expected_check(const EngineConfig& config);
// The diagnostic line written before a main recogniser loads from disk off the CPU,
// without the prefix and line end.
std::string memory_line(const EngineConfig& config, const Services& services);

}  // namespace lumra::engine::core
