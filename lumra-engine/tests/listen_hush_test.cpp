#include <gtest/gtest.h>

#include "listen_tape_support.hpp"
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
  // The last hold just ended: still silent 399 ms later, no longer 401 ms later.
  void expect_tail_to_the_millisecond() {
    clock->advance(399ms);
    EXPECT_TRUE(hushed());
    clock->advance(2ms);
    EXPECT_FALSE(hushed());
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
  f.expect_tail_to_the_millisecond();
}

TEST(Hush, OverlappingHoldsEndWithTheLaterGuard) {
  Fixture f;
  auto first = f.hush.hold();
  std::optional<HushGuard> second = f.hush.hold();
  { auto gone = std::move(first); }
  f.clock->advance(1s);
  EXPECT_TRUE(f.hushed()) << "the second hold is still taken";
  second.reset();
  f.expect_tail_to_the_millisecond();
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
  f.expect_tail_to_the_millisecond();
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

TEST(Hush, TheLoopHearsNothingWhileTheApplicationSpeaksNorForItsTail) {
  support::Session s;
  auto track = std::make_shared<support::Track>();
  track->pause(0.5);
  track->say(1.5, "said by the application");
  track->pause(2.0);
  track->say(1.5, "said by the user");
  track->pause(1.5);
  support::answer_by(*s.script, track);

  auto tape = std::make_shared<support::Tape>();
  tape->samples = track->samples;
  Hush hush(tape->clock);
  s.config.hush = hush.record();
  // Held from the start; let go half a second after the application's words, so the
  // tail covers another 400 ms and the user's words come 1.1 s after that.
  std::optional<HushGuard> playing = hush.hold();
  const std::uint64_t let_go = track->said[0].to + 8000;
  tape->on_read = [&](std::uint64_t at) {
    if (at >= let_go) playing.reset();
  };
  auto played = support::play(s, tape, support::taped(tape));
  ASSERT_TRUE(played.result);
  EXPECT_EQ(support::texts_of(played), std::vector<std::string>{"Said by the user"});
  for (const auto& call : s.script->calls()) {
    if (call.operation != "recognize_at") continue;
    EXPECT_GE(call.position + call.samples, track->said[1].from) << "nothing hushed is recognised";
  }
}

}  // namespace
}  // namespace lumra::engine::listen
