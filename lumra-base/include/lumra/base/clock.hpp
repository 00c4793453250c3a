#pragma once

// Every timing rule reads time through a Clock, so tests can run in milliseconds.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <stop_token>

namespace lumra::base {

using Duration = std::chrono::nanoseconds;
using Instant = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  virtual WallTime wall_now() const = 0;
  virtual void sleep_for(Duration d) const = 0;
  // Sleeps unless stopped first; false when the stop came.
  virtual bool sleep_for(Duration d, std::stop_token stop) const = 0;
  // Waits on `cv` (with `lk` held by the caller) until `ready()` or the deadline.
  // Returns ready().
  virtual bool wait_until(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                          Instant deadline, const std::function<bool()>& ready) const = 0;
};

// The process's real clock.
const Clock& real_clock();

// Time moves only when the test says so. Sleepers and waiters wake as it moves.
class ManualClock final : public Clock {
 public:
  ManualClock();
  Instant now() const override;
  WallTime wall_now() const override;
  void sleep_for(Duration d) const override;
  bool sleep_for(Duration d, std::stop_token stop) const override;
  bool wait_until(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, Instant deadline,
                  const std::function<bool()>& ready) const override;

  void advance(Duration d);
  void set_wall(WallTime t);
  // How many threads are inside sleep_for or wait_until right now.
  int sleepers() const;
  // How many sleeps and waits have begun so far.
  std::uint64_t sleeps_begun() const;
  // Waits (really) until at least n threads sleep on this clock with their wake-up still
  // ahead, so that a step taken next finds them done with this instant; false after
  // `limit`, which only turns a hang into a failure.
  [[nodiscard]] bool wait_for_sleepers(
      int n, std::chrono::milliseconds limit = std::chrono::minutes(2)) const;
  // Waits (really) until every sleeper whose time has come has woken; false after `limit`.
  [[nodiscard]] bool wait_until_woken(
      std::chrono::milliseconds limit = std::chrono::minutes(2)) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any moved_;
  Instant now_;
  WallTime wall_;
  mutable std::multiset<Instant> wakes_;  // when each sleeper is due
  mutable std::uint64_t begun_ = 0;
};

}  // namespace lumra::base
