#pragma once

// How an accept loop behaves when no descriptor is left for a waiting connection: every
// accept fails, and the loop should wait before it tries again instead of spinning.
// Lowers this process's descriptor limit for good: run it in a child (a death test).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace lumra::testing {

struct AcceptCount {
  std::uint64_t accepts = 0;        // calls of accept4 while the loop ran
  std::chrono::nanoseconds took{};  // from the loop's start until it returned
  std::string problem;              // why nothing could be counted; empty when all went well
};

// Makes a non-blocking listener on 127.0.0.1 with one connection waiting, lowers the limit
// so that accepting it fails, and runs `serve` (which returns once its flag is set) for
// about `window`.
AcceptCount accepts_without_descriptors(
    const std::function<void(int listener, std::shared_ptr<std::atomic<bool>> stop)>& serve,
    std::chrono::milliseconds window);

}  // namespace lumra::testing
