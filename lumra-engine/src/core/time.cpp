#include "lumra/engine/core/time.hpp"

namespace lumra::engine::core {

ClockRef real_clock_ref() {
  static const ClockRef clock(&base::real_clock(), [](const base::Clock*) {});
  return clock;
}

}  // namespace lumra::engine::core
