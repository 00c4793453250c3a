#pragma once

// Starting the session's server again after it failed: up to three starts, at once and
// then 2 s and 8 s after the previous failure, giving up as soon as the session stops.

#include <optional>
#include <string>
#include <variant>

#include "lumra/base/clock.hpp"
#include "lumra/engine/orchestrate/server.hpp"

namespace lumra::engine::orchestrate {

struct WarmUpRequest {
  std::vector<tr::Message> messages;
  std::uint32_t max_tokens = 0;
};

// Nothing: the session is stopping. A text: every start failed (the newest failure).
using Restarted = std::variant<std::monostate, std::string, ServerBox>;

// `reason` is replaced by the text of each failed start. The new server's stopper goes
// into `stoppers`, then the server gets the warm-up request (its answer is not checked).
Restarted start_again(const Starter& starter, core::StopperSlot& stoppers, const core::Flag& stop,
                      const WarmUpRequest& warm_up, std::string& reason, const base::Clock& clock);

}  // namespace lumra::engine::orchestrate
