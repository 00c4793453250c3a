#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core_support.hpp"
#include "lumra/engine/core/kept.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/testing/procstat.hpp"

namespace lumra::engine::core::kept {
namespace {

using namespace std::chrono_literals;

const Accelerator kGpu = runtime::DirectMl{0};

Key key(std::string language, Accelerator accelerator = kGpu) {
  return Key{"/models/whisper", std::move(language), accelerator, std::nullopt};
}

std::pair<RecognizerBox, std::shared_ptr<asr::FakeScript>> fake() {
  return asr::FakeRecognizer::make();
}

struct Slot {
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  Kept slot{clock};
};

TEST(Kept, TakeWithAnotherKeyEmptiesTheSlotAndStaleTicketsStillEmptyIt) {
  Slot s;
  keep(s.slot, key("ko"), fake().first, std::nullopt);
  auto ticket = s.slot.begin();
  EXPECT_FALSE(ticket.take(key("ja")));
  EXPECT_FALSE(s.slot.held("/models/whisper", "ko"));

  keep(s.slot, key("ko"), fake().first, std::nullopt);
  Ticket stale = std::move(ticket);
  { auto dropped = std::move(stale); }
  auto current = s.slot.begin();
  keep(s.slot, key("ko"), fake().first, std::nullopt);
  EXPECT_TRUE(current.take(key("ko")));
}

TEST(Kept, KeepForgetsAndAReleaseWhileATicketIsOutVoidsItsKeep) {
  struct Case {
    const char* name;
    void (*release)(Kept&);
    Accelerator runs_on;
    bool kept;
  };
  const Case cases[] = {
      {"release", [](Kept& k) { k.release(); }, kGpu, false},
      {"release_gpu on a GPU", [](Kept& k) { k.release_gpu(); }, kGpu, false},
      {"release_gpu on the CPU", [](Kept& k) { k.release_gpu(); }, runtime::Cpu{}, true},
      {"nothing", [](Kept&) {}, kGpu, true},
  };
  for (const auto& c : cases) {
    Slot s;
    auto ticket = s.slot.begin();
    (void)ticket.take(key("ko", c.runs_on));  // marks where the ticket's recogniser runs
    c.release(s.slot);
    auto [recognizer, script] = fake();
    keep(s.slot, key("ko", c.runs_on), std::move(recognizer), std::move(ticket));
    EXPECT_EQ(s.slot.holds_exact(key("ko", c.runs_on)), c.kept) << c.name;
    EXPECT_EQ(script->count("forget"), 1u) << c.name;
    EXPECT_EQ(script->dropped(), !c.kept) << c.name;
    EXPECT_TRUE(s.slot.try_begin()) << c.name << ": the ticket was given back";
  }
}

TEST(Kept, ReleaseGpuLeavesACpuRecognizer) {
  Slot s;
  keep(s.slot, key("ko", runtime::Cpu{}), fake().first, std::nullopt);
  s.slot.release_gpu();
  EXPECT_TRUE(s.slot.holds_exact(key("ko", runtime::Cpu{})));
  Key split{"/models/whisper", "ko", runtime::Cpu{}, kGpu};
  keep(s.slot, split, fake().first, std::nullopt);
  s.slot.release_gpu();
  EXPECT_FALSE(s.slot.holds_exact(split));
}

TEST(Kept, OnlyTheNewestKeepsTimerEmptiesTheSlot) {
  Slot s;
  keep(s.slot, key("ko"), fake().first, std::nullopt);
  ASSERT_TRUE(s.clock->wait_for_sleepers(1));
  s.clock->advance(300s);
  keep(s.slot, key("ko"), fake().first, std::nullopt);
  ASSERT_TRUE(s.clock->wait_for_sleepers(2));
  s.clock->advance(300s);  // the first keep's 600 s are up
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(s.slot.holds_exact(key("ko")));
  s.clock->advance(300s);
  EXPECT_TRUE(lumra::testing::eventually([&] { return !s.slot.holds_exact(key("ko")); }));
}

// The timers still running in this process, by their threads' names.
std::size_t kept_timers() { return lumra::testing::own_threads_named("lumra-kept"); }

// A slot that ends while its 600 s are still running takes its timers with it, so the
// program's end never waits on them nor leaves them behind.
TEST(Kept, ItsTimersEndWithTheSlot) {
  {
    Slot s;
    keep(s.slot, key("ko"), fake().first, std::nullopt);
    keep(s.slot, key("ja"), fake().first, std::nullopt);
    ASSERT_TRUE(s.clock->wait_for_sleepers(2));
    EXPECT_EQ(kept_timers(), 2u);
  }
  // A joined thread's entry may linger a moment in /proc.
  EXPECT_TRUE(lumra::testing::eventually([] { return kept_timers() == 0; }));
}

TEST(Kept, TryBeginRefusesWhileATicketIsOutAndBeginWaits) {
  Slot s;
  auto first = std::make_optional(s.slot.begin());
  EXPECT_FALSE(s.slot.try_begin());
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    auto second = s.slot.begin();
    got = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(got);
  first.reset();
  waiter.join();
  EXPECT_TRUE(got);
}

TEST(Kept, KeysCompareFoldersByComponentAndRunsOn) {
  EXPECT_EQ(key("ko"), (Key{"/models//whisper", "ko", kGpu, std::nullopt}));
  EXPECT_NE(key("ko"), (Key{"/models/whisper", "ko", kGpu, runtime::Cpu{}}));
  EXPECT_NE(key("ko"), key("ko", runtime::DirectMl{std::nullopt}));
  EXPECT_NE(key("ko"), key("KO"));
}

TEST(Gone, AnswersAsAGivenBackRecognizer) {
  Gone gone;
  EXPECT_EQ(gone.debug_text(), "Gone");
  EXPECT_EQ(gone.recognize({}).error().message(), "the recognizer was given back");
  EXPECT_EQ(gone.check().error().message(), "the recognizer was given back");
  EXPECT_EQ(gone.set_language("ja").error().message(), "cannot switch to \"ja\"");
  EXPECT_EQ(*gone.identify({}), std::nullopt);
  EXPECT_FALSE(gone.repeats());
  EXPECT_FALSE(gone.streams());
}

}  // namespace
}  // namespace lumra::engine::core::kept
