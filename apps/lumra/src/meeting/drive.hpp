#pragma once

// Scripted sessions: LUMRA_DRIVE holds timed steps ("start@0;pause@30;resume@45;end@120;
// quit@125") that a thread hands to the main thread one by one, each when its time,
// counted from the end of start-up, has come. For demonstrations and unattended runs.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>
#include <vector>

#include "lumra/base/clock.hpp"
#include "lumra/base/error.hpp"
#include "lumra/base/thread.hpp"

namespace lumra::meeting::drive {

enum class Step : std::uint8_t { Start, End, Pause, Resume, Restart, Quit };

struct Timed {
  std::chrono::nanoseconds at{0};
  Step step = Step::Start;
  bool operator==(const Timed&) const = default;
};

// The readable steps in order of time (equal times in the order written); the rest are
// skipped.
std::vector<Timed> steps(std::string_view text);

// Hands each step to `hand` (which posts it to the main thread) when its time has come,
// measured from `since`, on a thread of the crew; the thread ends after the last step.
[[nodiscard]] std::expected<void, base::Error> run(base::Crew& crew, std::vector<Timed> steps,
                                                   std::chrono::steady_clock::time_point since,
                                                   std::function<void(Step)> hand);

}  // namespace lumra::meeting::drive
