#pragma once

// Waiting in tests for something another thread or program does. A limit only turns
// a hang into a failure: give minutes, never a check of speed, so that a machine with
// every core busy still passes.

#include <chrono>
#include <thread>

namespace lumra::testing {

// How long a test waits for what must come by itself.
inline constexpr std::chrono::milliseconds kPatience = std::chrono::minutes(2);

// Polls `holds` until it is true; false once `limit` has passed without it.
template <class Predicate>
[[nodiscard]] bool eventually(Predicate&& holds, std::chrono::milliseconds limit = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace lumra::testing
