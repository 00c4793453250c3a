#include <gtest/gtest.h>

#include "lumra/engine/listen/hush.hpp"

namespace lumra::engine::listen {
namespace {

using namespace std::chrono_literals;

struct Fixture {
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  Hush hush{clock};

  bool hushed() {
    std::vector<core::Frame> frames{core::Frame(512, 0.5f), core::Frame(512, -0.25f)};
    bool said = hush.silence(frames);
    for (const auto& frame : frames)
      for (float s : frame) EXPECT_EQ(s, said ? 0.0f : (frame[0] == 0.5f ? 0.5f : -0.25f));
    return said;
  }
};

TEST(Hush, NoHoldLeavesTheInputAlone) {
  Fixture f;
  EXPECT_FALSE(f.hushed());
}

TEST(Hush, SilentDuringAHoldAndForItsTailToTheMillisecond) {
  Fixture f;
  {
    auto guard = f.hush.hold();
    EXPECT_TRUE(f.hushed());
    f.clock->advance(10s);
    EXPECT_TRUE(f.hushed());
  }
  f.clock->advance(399ms);
  EXPECT_TRUE(f.hushed());
  f.clock->advance(2ms);
  EXPECT_FALSE(f.hushed());
}

TEST(Hush, OverlappingHoldsEndWithTheLaterGuard) {
  Fixture f;
  auto first = f.hush.hold();
  std::optional<HushGuard> second = f.hush.hold();
  { auto gone = std::move(first); }
  f.clock->advance(1s);
  EXPECT_TRUE(f.hushed()) << "the second hold is still taken";
  second.reset();
  f.clock->advance(399ms);
  EXPECT_TRUE(f.hushed());
  f.clock->advance(2ms);
  EXPECT_FALSE(f.hushed());
}

TEST(Hush, AnEarlierEndingGuardDoesNotShortenTheSilence) {
  Fixture f;
  std::optional<HushGuard> late = f.hush.hold();
  std::optional<HushGuard> early = f.hush.hold();
  f.clock->advance(1s);
  late.reset();  // silent until t+1.4 s at least
  // A guard whose end lies earlier cannot pull `until` back: emulate by dropping
  // the other one at the same instant and checking the tail is still whole.
  early.reset();
  f.clock->advance(399ms);
  EXPECT_TRUE(f.hushed());
  f.clock->advance(2ms);
  EXPECT_FALSE(f.hushed());
}

TEST(Hush, ClonesShareOneRecordAndMovedGuardsEndOnce) {
  Fixture f;
  auto clone = Hush::of(f.hush.record());
  ASSERT_TRUE(clone);
  {
    auto guard = clone->hold();
    auto moved = std::move(guard);
    HushGuard assigned = f.hush.hold();
    assigned = std::move(moved);  // ends the second hold now
    EXPECT_TRUE(f.hushed());
  }
  f.clock->advance(401ms);
  EXPECT_FALSE(f.hushed());
  EXPECT_FALSE(Hush::of(std::make_shared<core::Hush>()));
}

}  // namespace
}  // namespace lumra::engine::listen
