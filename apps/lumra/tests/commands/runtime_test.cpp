// Where the asynchronous commands run, and that nothing they wait for holds the window
// thread or outlives the layer.

#include "commands/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>

#include "support.hpp"

namespace lumra::commands {
namespace {

using namespace std::chrono_literals;
using test::World;
using test::yes;

TEST(Runtime, ThePoolGrowsForBlockingWorkAndShrinksWhenIdle) {
  Runtime rt(Runtime::Options{2, 8, 1, 100ms});
  std::latch started(6);
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> done{0};
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(rt.spawn_blocking([&, gate] {
      started.count_down();
      gate.wait();
      ++done;
    }));
  }
  // Six blocked at once: each got a thread of its own.
  started.wait();
  EXPECT_EQ(rt.blocking_threads(), 6u);
  // The workers still take tasks meanwhile.
  std::promise<void> ran;
  ASSERT_TRUE(rt.spawn([&] { ran.set_value(); }));
  EXPECT_EQ(ran.get_future().wait_for(1min), std::future_status::ready);
  release.set_value();
  ASSERT_TRUE(test::eventually([&] { return done == 6; }));
  ASSERT_TRUE(test::eventually([&] { return rt.blocking_threads() == 1; }));
}

TEST(Runtime, AtMostTheLimitAndTheRestWaitTheirTurn) {
  Runtime rt(Runtime::Options{1, 2, 2, 10s});
  std::atomic<int> running{0}, most{0}, done{0};
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(rt.spawn_blocking([&] {
      int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(5ms);
      --running;
      ++done;
    }));
  }
  ASSERT_TRUE(test::eventually([&] { return done == 10; }));
  EXPECT_LE(most.load(), 2);
}

TEST(Runtime, TasksNotBegunAreDroppedWhenItStops) {
  std::atomic<int> ran{0};
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::thread opener;
  {
    Runtime rt(Runtime::Options{1, 1, 1, 10s});
    std::latch begun(1);
    ASSERT_TRUE(rt.spawn_blocking([&, gate] {
      begun.count_down();
      gate.wait();
      ++ran;
    }));
    begun.wait();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(rt.spawn_blocking([&] { ++ran; }));
    opener = std::thread([&] {
      std::this_thread::sleep_for(20ms);
      release.set_value();
    });
  }
  opener.join();
  EXPECT_EQ(ran.load(), 1);
}

TEST(Runtime, ACallDroppedByTheLayerIsStillAnswered) {
  auto w = std::make_unique<World>();
  std::promise<void> release;
  auto gate = release.get_future().share();
  struct Held final : MediaViewing {
    Held(Handle h, std::shared_future<void> gate) : MediaViewing(h), gate(std::move(gate)) {}
    Result<std::optional<double>> probe(const std::string&) override {
      gate.wait();
      return std::nullopt;
    }
    std::shared_future<void> gate;
  };
  w->parts.viewing = std::make_shared<Held>(w->h, gate);
  w->use();
  // More blocking calls than the pool will ever run at once...
  std::vector<std::shared_ptr<const platform::webview::FakeAnswer>> calls;
  for (int i = 0; i < 70; ++i)
    calls.push_back(w->start_call("file_captions_probe", {{"path", "/x"}}, "captions"));
  // ...and a synchronous one answers at once meanwhile.
  EXPECT_EQ(w->call("haptic", Json::object(), "captions"), yes());
  std::thread opener([&] {
    std::this_thread::sleep_for(50ms);
    release.set_value();
  });
  w.reset();  // some still wait for a thread: they are answered as dropped
  opener.join();
  int dropped = 0;
  for (const auto& a : calls) {
    ASSERT_TRUE(a->settled.load());
    if (!a->ok) {
      EXPECT_EQ(a->value, "the command was dropped: Lumra is quitting");
      ++dropped;
    }
  }
  EXPECT_GT(dropped, 0);
}

}  // namespace
}  // namespace lumra::commands
