#include "lumra/base/clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace lumra::base {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, SleepReturnsOnlyWhenTimeIsAdvancedFarEnough) {
  ManualClock clock;
  Instant start = clock.now();
  std::atomic<bool> woke{false};
  std::jthread sleeper([&] {
    clock.sleep_for(5s);
    woke = true;
  });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(4s);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(woke);
  clock.advance(1s);
  sleeper.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(clock.now() - start, 5s);
}

TEST(ManualClock, StopInterruptsSleep) {
  ManualClock clock;
  std::atomic<int> result{-1};
  std::jthread sleeper([&](std::stop_token st) { result = clock.sleep_for(1h, st) ? 1 : 0; });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  sleeper.request_stop();
  sleeper.join();
  EXPECT_EQ(result, 0);
}

TEST(RealClock, StopInterruptsSleepAndShortSleepsComplete) {
  const Clock& clock = real_clock();
  EXPECT_TRUE(clock.sleep_for(1ms, std::stop_source().get_token()));
  std::stop_source src;
  src.request_stop();
  EXPECT_FALSE(clock.sleep_for(10s, src.get_token()));
}

TEST(ManualClock, WallTimeMovesWithMonotonicTime) {
  ManualClock clock;
  WallTime w = clock.wall_now();
  clock.advance(90s);
  EXPECT_EQ(clock.wall_now() - w, 90s);
}

}  // namespace
}  // namespace lumra::base
