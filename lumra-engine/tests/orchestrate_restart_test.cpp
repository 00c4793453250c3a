#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "lumra/engine/orchestrate/restart.hpp"
#include "orchestrate_support.hpp"

namespace lumra::engine::orchestrate::test {
namespace {

// Fails `failures` times with "start {n} failed", then starts a fake server.
struct CountingStarter {
  int failures = 0;
  bool stopped_answer = false;
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  std::shared_ptr<std::vector<base::Duration>> at = std::make_shared<std::vector<base::Duration>>();
  // What the clock-moving thread may read while the routine is still starting servers.
  std::atomic<std::size_t> starts{0};
  std::shared_ptr<ServerScript> script = std::make_shared<ServerScript>();
  FakeChat chat = table_chat({});
  base::Instant zero = clock->now();

  Starter make() {
    return [this](const core::Flag&) -> std::expected<ServerBox, Error> {
      at->push_back(clock->now() - zero);
      starts.fetch_add(1);
      if (stopped_answer) return std::unexpected(Error::stopped("translation server: stopped"));
      if (static_cast<int>(at->size()) <= failures) {
        return std::unexpected(Error(fmt_failed(at->size())));
      }
      return std::make_shared<FakeServer>(chat, script);
    };
  }
  static std::string fmt_failed(std::size_t n) { return "start " + std::to_string(n) + " failed"; }
};

// Runs the routine on its own thread, moving the clock 50 ms at a time until it answers.
Restarted run_routine(CountingStarter& s, core::StopperSlot& slot, const core::Flag& stop,
                      std::string& reason, std::function<void(base::Duration)> at_time = {}) {
  WarmUpRequest warm{{tr::Message::user("warm")}, 8};
  auto starter = s.make();
  auto done = std::async(std::launch::async, [&] {
    return start_again(starter, slot, stop, warm, reason, *s.clock);
  });
  while (done.wait_for(1ms) != std::future_status::ready) {
    if (s.clock->sleepers() > 0) {
      s.clock->advance(50ms);
      if (at_time) at_time(s.clock->now() - s.zero);
      // One step per wait, however slowly the routine wakes.
      EXPECT_TRUE(s.clock->wait_until_woken());
    }
  }
  return done.get();
}

// The starter, the slot the routine fills and its stop flag.
class RestartRoutine : public ::testing::Test {
 protected:
  CountingStarter s;
  core::StopperSlot slot;
  core::Flag stop = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(RestartRoutine, StartsAtOnceThenAfterTwoAndEightSeconds) {
  s.failures = 2;
  std::string reason = "not answering";
  auto answer = run_routine(s, slot, stop, reason);
  ASSERT_TRUE(std::holds_alternative<ServerBox>(answer));
  EXPECT_EQ(*s.at, (std::vector<base::Duration>{0s, 2s, 10s}));
  EXPECT_EQ(reason, "start 2 failed");
  ASSERT_TRUE(slot.stopper);
  (*slot.stopper)();
  EXPECT_EQ(s.script->stopped.load(), 1);
  // The warm-up request went to the new server.
  ASSERT_EQ(s.chat.call_count(), 1u);
  EXPECT_EQ(last_user(s.chat.calls()[0]), "warm");
}

TEST_F(RestartRoutine, ThreeFailuresAnswerTheLastText) {
  s.failures = 3;
  std::string reason = "not answering";
  auto answer = run_routine(s, slot, stop, reason);
  ASSERT_TRUE(std::holds_alternative<std::string>(answer));
  EXPECT_EQ(std::get<std::string>(answer), "start 3 failed");
  EXPECT_EQ(s.at->size(), 3u);
  EXPECT_FALSE(slot.stopper);
}

TEST_F(RestartRoutine, TheStopFlagEndsTheWaitWithin50Milliseconds) {
  s.failures = 3;
  std::string reason;
  std::optional<base::Duration> stopped_at;
  auto answer = run_routine(s, slot, stop, reason, [&](base::Duration t) {
    // Two starts failed: the routine waits 8 s for the third. Stop it 3 s in.
    if (!stopped_at && s.starts.load() == 2 && t >= 5s) {
      stop->store(true);
      stopped_at = t;
    }
  });
  EXPECT_TRUE(std::holds_alternative<std::monostate>(answer));
  EXPECT_EQ(s.at->size(), 2u);
  ASSERT_TRUE(stopped_at);
  EXPECT_LE(s.clock->now() - s.zero - *stopped_at, 50ms);
}

TEST_F(RestartRoutine, AStoppedStartEndsAtOnce) {
  s.stopped_answer = true;
  std::string reason = "kept";
  auto answer = run_routine(s, slot, stop, reason);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(answer));
  EXPECT_EQ(s.at->size(), 1u);
  EXPECT_EQ(reason, "kept");
}

TEST_F(RestartRoutine, AStopDuringTheStartDropsTheNewServer) {
  auto inner = s.make();
  Starter starter = [&](const core::Flag& f) {
    auto server = inner(f);
    stop->store(true);
    return server;
  };
  std::string reason;
  auto answer = start_again(starter, slot, stop, WarmUpRequest{}, reason, *s.clock);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(answer));
  EXPECT_TRUE(slot.stopper.has_value());
  EXPECT_EQ(s.chat.call_count(), 0u);  // no warm-up
}

}  // namespace
}  // namespace lumra::engine::orchestrate::test
