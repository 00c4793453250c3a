#pragma once

// Whether translation keeps pace with speech: the session's record, which the
// translation thread alone reads and writes.

#include <chrono>
#include <cstdint>
#include <optional>

#include "lumra/base/clock.hpp"

namespace lumra::engine::orchestrate {

struct PaceLine {
  std::uint64_t id = 0;
  base::Instant heard;
};

struct Pace {
  using Duration = base::Duration;

  std::optional<std::uint64_t> exempt_through;
  Duration draft_interval = std::chrono::milliseconds(800);
  std::size_t behind_queue = 3;
  std::size_t warning_queue = 2;
  Duration behind_head = std::chrono::seconds(5);
  Duration behind_translated = std::chrono::seconds(10);
  Duration warning_head = std::chrono::seconds(3);
  Duration warning_translated = std::chrono::seconds(8);
  Duration quiet_period = std::chrono::seconds(45);
  Duration largest_lag = std::chrono::seconds(15);
  std::optional<base::Instant> last_slow;
  std::optional<base::Instant> observed_since;
  std::uint32_t slow_count = 0;
  bool drafts_on = true;
  bool notes_on = true;
  bool slides_on = true;
  bool measure_wanted = false;
  bool reported = false;
  bool slow = false;
  bool caught_up_owed = false;
  bool newest_drafts = false;

  // 1: behind, drafts switched off now; 0: behind, first report; 2: nothing to report.
  std::uint8_t observe(base::Instant now, std::size_t queued, std::optional<PaceLine> head,
                       std::optional<PaceLine> translated);
  // How late a line heard at `heard` is now, judged from `observed_since` on.
  Duration lag(base::Instant now, base::Instant heard) const;
  bool exempt(std::uint64_t id) const { return exempt_through && id <= *exempt_through; }
};

}  // namespace lumra::engine::orchestrate
