#include "lumra/base/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <source_location>
#include <vector>
#include <memory>
#include <stdexcept>
#include <string>

#include "lumra/base/channel.hpp"
#include "lumra/base/poisonable.hpp"

namespace lumra::base {
namespace {

TEST(ThreadName, CutTo15BytesWithoutSplittingCharacters) {
  EXPECT_EQ(thread_name_cut("lumra-listen"), "lumra-listen");
  EXPECT_EQ(thread_name_cut("lumra-transcribe"), "lumra-transcrib");
  // "lumra-가나다" is 15 bytes; one more Hangul syllable must not be cut in half.
  EXPECT_EQ(thread_name_cut("lumra-가나다라"), "lumra-가나다");
  EXPECT_EQ(thread_name_cut("lumra-ab가나다"), "lumra-ab가나");
}

TEST(Spawn, NamesTheThreadAndReportsAnEscapedException) {
  auto [tx, rx] = unbounded<std::string>();
  {
    auto t = spawn(
        "lumra-translate-long", "translation",
        [](std::stop_token) {
          char name[16] = {};
          pthread_getname_np(pthread_self(), name, sizeof name);
          if (std::string(name) != "lumra-translate") throw std::logic_error(name);
          throw std::runtime_error("the model vanished");
        },
        [tx = tx](const std::string& text) mutable { (void)tx.send(text); });
  }
  EXPECT_EQ(rx.try_recv().value(), "internal error in translation: the model vanished");
}

TEST(Spawn, TryFormRunsAMoveOnlyBodyUntilStopped) {
  auto [tx, rx] = unbounded<int>();
  auto owned = std::make_unique<int>(7);
  auto t = try_spawn("lumra-worker", "worker",
                     [owned = std::move(owned), tx = tx](std::stop_token stop) mutable {
                       (void)tx.send(*owned);
                       while (!stop.stop_requested()) std::this_thread::yield();
                     });
  ASSERT_TRUE(t.has_value()) << t.error().message();
  EXPECT_EQ(rx.recv_timeout(std::chrono::seconds(5)).value(), 7);
  t->request_stop();
  t->join();
}

TEST(RunGuarded, ReportsNonStandardExceptionsAndNothingOnSuccess) {
  EXPECT_EQ(run_guarded("x", [] {}), std::nullopt);
  EXPECT_EQ(run_guarded("audio", [] { throw 42; }), "internal error in audio: unknown error");
  EXPECT_EQ(run_guarded("audio", [] { throw std::string("boom"); }),
            "internal error in audio: boom");
}

TEST(Poisonable, ExceptionThroughAHeldGuardPoisonsAndCanBeTakenOver) {
  Poisonable<int> value(1);
  { **value.lock() = 2; }
  EXPECT_FALSE(value.is_poisoned());
  try {
    auto g = value.lock();
    **g = 3;
    throw std::runtime_error("fail inside");
  } catch (...) {
  }
  EXPECT_TRUE(value.is_poisoned());
  auto again = value.lock();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(*again.error().guard, 3);  // the value is still there to take over
}

}  // namespace
}  // namespace lumra::base

namespace lumra::base {
namespace {

TEST(PanicHook, GuardsRunItFirstWithThePlaceOfAPanic) {
  std::vector<std::string> seen;
  PanicHook previous = set_panic_hook([&](const PanicLocation& where) {
    seen.push_back(fmt::format("{}:{}", std::filesystem::path(where.file).filename().string(),
                               where.line));
  });
  const auto line = std::source_location::current().line() + 1;
  auto text = run_guarded("part", [] { throw Panic("broken"); });
  EXPECT_EQ(text, "internal error in part: broken");
  (void)run_guarded("part", [] { throw std::runtime_error("plain"); });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], fmt::format("thread_test.cpp:{}", line));
  EXPECT_EQ(seen[1], ":0");
  // A hook that throws does not stop the guard.
  set_panic_hook([](const PanicLocation&) { throw 1; });
  EXPECT_TRUE(run_guarded("part", [] { throw 2; }));
  set_panic_hook(std::move(previous));
}

}  // namespace
}  // namespace lumra::base
