#pragma once

// A shared reference to the clock, so that detached timer threads keep theirs alive.

#include <memory>

#include "lumra/base/clock.hpp"

namespace lumra::engine::core {

using ClockRef = std::shared_ptr<const base::Clock>;

// The process's real clock, never freed.
ClockRef real_clock_ref();

}  // namespace lumra::engine::core
