#include "lumra/engine/orchestrate/pace.hpp"

#include <algorithm>

namespace lumra::engine::orchestrate {

base::Duration Pace::lag(base::Instant now, base::Instant heard) const {
  base::Instant from = observed_since ? std::max(heard, *observed_since) : heard;
  return now > from ? now - from : base::Duration(0);
}

std::uint8_t Pace::observe(base::Instant now, std::size_t queued, std::optional<PaceLine> head,
                           std::optional<PaceLine> translated) {
  if (exempt_through && ((head && head->id <= *exempt_through) ||
                         (translated && translated->id <= *exempt_through))) {
    return 2;
  }
  base::Duration head_lag = head ? lag(now, head->heard) : base::Duration(0);
  base::Duration done_lag = translated ? lag(now, translated->heard) : base::Duration(0);
  if ((queued >= warning_queue && head && head_lag >= warning_head) ||
      (translated && done_lag > warning_translated)) {
    last_slow = now;
  }
  bool behind = (queued >= behind_queue && head && head_lag >= behind_head) ||
                (translated && done_lag > behind_translated);
  if (!behind) return 2;
  last_slow = now;
  bool was_reported = reported;
  reported = true;
  slow = true;
  if (drafts_on) {
    ++slow_count;
    drafts_on = false;
    slides_on = false;
    caught_up_owed = true;
    return 1;
  }
  slides_on = false;
  if (was_reported) return 2;
  caught_up_owed = true;
  return 0;
}

}  // namespace lumra::engine::orchestrate
