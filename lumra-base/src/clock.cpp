#include "lumra/base/clock.hpp"

#include <iterator>
#include <thread>

namespace lumra::base {
namespace {

class RealClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  void sleep_for(Duration d) const override {
    if (d > Duration::zero()) std::this_thread::sleep_for(d);
  }
  bool sleep_for(Duration d, std::stop_token stop) const override {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lk(mu);
    return !cv.wait_for(lk, stop, d, [] { return false; }) && !stop.stop_requested();
  }
  bool wait_until(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, Instant deadline,
                  const std::function<bool()>& ready) const override {
    return cv.wait_until(lk, deadline, ready);
  }
};

// Waiters on a manual clock re-check this often: advancing the clock does not hold
// the caller's lock, so a wake-up could otherwise be missed.
constexpr auto kManualPoll = std::chrono::milliseconds(2);

}  // namespace

const Clock& real_clock() {
  // Never destroyed: the threads the process's end joins run after its statics are gone,
  // and may still sleep or read the time on their way out.
  static const RealClock* clock = new RealClock();
  return *clock;
}

ManualClock::ManualClock()
    : now_(Instant{} + std::chrono::hours(1)),
      wall_(std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}) {}

Instant ManualClock::now() const {
  std::lock_guard lk(mu_);
  return now_;
}

WallTime ManualClock::wall_now() const {
  std::lock_guard lk(mu_);
  return wall_;
}

void ManualClock::sleep_for(Duration d) const {
  std::stop_source never;
  sleep_for(d, never.get_token());
}

bool ManualClock::sleep_for(Duration d, std::stop_token stop) const {
  std::unique_lock lk(mu_);
  Instant until = now_ + d;
  auto wake = wakes_.insert(until);
  ++begun_;
  moved_.notify_all();
  bool done = moved_.wait(lk, stop, [&] { return now_ >= until; });
  wakes_.erase(wake);
  moved_.notify_all();
  return done;
}

bool ManualClock::wait_until(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                             Instant deadline, const std::function<bool()>& ready) const {
  std::multiset<Instant>::iterator wake;
  {
    std::lock_guard g(mu_);
    wake = wakes_.insert(deadline);
    ++begun_;
    moved_.notify_all();
  }
  bool ok = false;
  while (true) {
    if (ready()) {
      ok = true;
      break;
    }
    if (now() >= deadline) break;
    cv.wait_for(lk, kManualPoll);
  }
  std::lock_guard g(mu_);
  wakes_.erase(wake);
  moved_.notify_all();
  return ok;
}

void ManualClock::advance(Duration d) {
  std::lock_guard lk(mu_);
  now_ += d;
  wall_ += std::chrono::duration_cast<WallTime::duration>(d);
  moved_.notify_all();
}

void ManualClock::set_wall(WallTime t) {
  std::lock_guard lk(mu_);
  wall_ = t;
}

int ManualClock::sleepers() const {
  std::lock_guard lk(mu_);
  return static_cast<int>(wakes_.size());
}

std::uint64_t ManualClock::sleeps_begun() const {
  std::lock_guard lk(mu_);
  return begun_;
}

bool ManualClock::wait_for_sleepers(int n, std::chrono::milliseconds limit) const {
  std::unique_lock lk(mu_);
  // A sleeper whose time has come counts only once it sleeps again: until then it may
  // still be doing what this instant asks of it.
  return moved_.wait_for(
      lk, limit, [&] { return std::distance(wakes_.upper_bound(now_), wakes_.end()) >= n; });
}

bool ManualClock::wait_until_woken(std::chrono::milliseconds limit) const {
  std::unique_lock lk(mu_);
  return moved_.wait_for(lk, limit, [&] { return wakes_.empty() || *wakes_.begin() > now_; });
}

}  // namespace lumra::base
