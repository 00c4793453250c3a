#include "lumra/engine/orchestrate/restart.hpp"

#include <algorithm>
#include <array>
#include <chrono>

namespace lumra::engine::orchestrate {

namespace {

using namespace std::chrono_literals;

bool stopped(const core::Flag& stop) { return stop && stop->load(std::memory_order_relaxed); }

// False when the stop flag came first.
bool wait_until(base::Instant due, const core::Flag& stop, const base::Clock& clock) {
  while (!stopped(stop)) {
    auto now = clock.now();
    if (now >= due) return true;
    clock.sleep_for(std::min<base::Duration>(due - now, 50ms));
  }
  return false;
}

}  // namespace

Restarted start_again(const Starter& starter, core::StopperSlot& stoppers, const core::Flag& stop,
                      const WarmUpRequest& warm_up, std::string& reason,
                      const base::Clock& clock) {
  // The pause before each further start, counted from the failure before it.
  static constexpr std::array<base::Duration, 3> kPauses{0s, 2s, 8s};
  base::Instant due = clock.now();
  for (std::size_t attempt = 0; attempt < kPauses.size(); ++attempt) {
    if (!wait_until(due, stop, clock)) return std::monostate{};
    auto started = starter(stop);
    if (!started) {
      if (started.error().by_stop()) return std::monostate{};
      reason = started.error().message();
      if (attempt + 1 == kPauses.size()) return reason;
      due = clock.now() + kPauses[attempt + 1];
      continue;
    }
    ServerBox server = std::move(*started);
    stoppers.keep(server->stopper());
    if (stopped(stop)) return std::monostate{};
    (void)server->chat(warm_up.messages, warm_up.max_tokens);
    if (stopped(stop)) return std::monostate{};
    return server;
  }
  return reason;
}

}  // namespace lumra::engine::orchestrate
