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

// A step taken right after the previous one must find the driven thread done with its
// instant, however slowly that thread runs.
TEST(ManualClock, ASleeperWhoseTimeCameCountsAgainOnlyOnceItSleepsAgain) {
  ManualClock clock;
  std::atomic<int> rounds{0};
  std::jthread driven([&](std::stop_token st) {
    while (clock.sleep_for(10ms, st)) {
      std::this_thread::sleep_for(2ms);  // real work at this instant
      ++rounds;
    }
  });
  for (int i = 1; i <= 20; ++i) {
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    EXPECT_EQ(rounds, i - 1);
    clock.advance(5ms);  // not yet due: it stays asleep
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(5ms);
  }
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(rounds, 20);
  EXPECT_EQ(clock.sleeps_begun(), 21u);
  EXPECT_FALSE(clock.wait_for_sleepers(2, 20ms));
}

TEST(ManualClock, WokenOnceEverySleeperWhoseTimeCameHasLeftItsSleep) {
  ManualClock clock;
  EXPECT_TRUE(clock.wait_until_woken(0ms));  // nobody sleeps
  std::atomic<bool> release{false};
  std::jthread slow([&] {
    clock.sleep_for(10ms);
    while (!release) std::this_thread::sleep_for(1ms);  // busy at its instant, not asleep
  });
  std::jthread late([&] { clock.sleep_for(1h); });
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  EXPECT_TRUE(clock.wait_until_woken(0ms));  // neither is due yet
  clock.advance(10ms);
  EXPECT_TRUE(clock.wait_until_woken());  // the due one left; the other sleeps on
  EXPECT_EQ(clock.sleepers(), 1);
  release = true;
  clock.advance(1h);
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
