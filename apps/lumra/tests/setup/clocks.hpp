#pragma once

#include <atomic>
#include <chrono>

#include "lumra/base/clock.hpp"

namespace lumra::setup::test {

// Sleeps return at once and move this clock's time on; the total is kept.
class InstantClock final : public base::Clock {
 public:
  base::Instant now() const override { return start_ + base::Duration(slept_.load()); }
  base::WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  void sleep_for(base::Duration d) const override { slept_ += d.count(); }
  bool sleep_for(base::Duration d, std::stop_token stop) const override {
    slept_ += d.count();
    return !stop.stop_requested();
  }
  bool wait_until(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                  base::Instant deadline, const std::function<bool()>& ready) const override {
    while (!ready()) {
      if (now() >= deadline) return false;
      cv.wait_for(lk, std::chrono::milliseconds(10));
      slept_ += std::chrono::nanoseconds(std::chrono::milliseconds(10)).count();
    }
    return true;
  }
  std::chrono::milliseconds slept() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(base::Duration(slept_.load()));
  }

 private:
  base::Instant start_ = std::chrono::steady_clock::now();
  mutable std::atomic<base::Duration::rep> slept_{0};
};

}  // namespace lumra::setup::test
