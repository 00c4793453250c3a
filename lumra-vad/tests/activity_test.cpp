#include <gtest/gtest.h>

#include <optional>

#include "lumra/vad/activity.hpp"

namespace lumra::vad {
namespace {

TEST(Activity, MillisecondsBecomeFramesRoundingUp) {
  struct Case {
    std::uint32_t start, window, stop;
    std::size_t needed, window_frames, stop_frames;
  };
  for (Case c : {Case{1500, 4000, 60000, 47, 125, 1875}, Case{0, 0, 0, 1, 1, 1},
                 Case{32, 32, 33, 1, 1, 2}, Case{5000, 1000, 64, 32, 32, 2}}) {
    Activity a = Activity::at(c.start, c.window, c.stop, 0);
    EXPECT_EQ(a.needed(), c.needed) << c.start;
    EXPECT_EQ(a.window_frames(), c.window_frames) << c.window;
    EXPECT_EQ(a.stop_frames(), c.stop_frames) << c.stop;
  }
}

TEST(Activity, StartsOnEnoughVoiceInTheWindowAndStopsOnSilence) {
  // needed 3 in a window of 4, stop after 2 silent frames.
  Activity a = Activity::at(96, 128, 64, 0);
  EXPECT_EQ(a.push(true), std::nullopt);
  EXPECT_EQ(a.push(false), std::nullopt);
  EXPECT_EQ(a.push(false), std::nullopt);
  EXPECT_EQ(a.push(true), std::nullopt);
  EXPECT_EQ(a.push(true), std::nullopt);             // window: f f t t -> 2
  EXPECT_EQ(a.push(true), ActivityChange::Started);  // f t t t
  EXPECT_EQ(a.state(), ActivityState::Speaking);
  EXPECT_EQ(a.recent_len(), 0u);
  EXPECT_EQ(a.push(false), std::nullopt);
  EXPECT_EQ(a.push(true), std::nullopt);
  EXPECT_EQ(a.push(false), std::nullopt);
  EXPECT_EQ(a.push(false), ActivityChange::Stopped);
  EXPECT_EQ(a.state(), ActivityState::Quiet);
  // A full window of voice starts activity even when more was asked for.
  Activity b = Activity::at(1000, 64, 32, 0);
  EXPECT_EQ(b.needed(), 2u);
  EXPECT_EQ(b.push(true), std::nullopt);
  EXPECT_EQ(b.push(true), ActivityChange::Started);
}

TEST(Activity, DeclaredStopsAreNotReportedAndBlockTheNextStart) {
  Activity a = Activity::at(32, 32, 96, 0);
  a.stopped();  // quiet: nothing
  EXPECT_EQ(a.state(), ActivityState::Quiet);
  EXPECT_EQ(a.push(true), ActivityChange::Started);
  a.stopped();
  EXPECT_EQ(a.state(), ActivityState::Stopping);
  EXPECT_EQ(a.push(true), std::nullopt);
  EXPECT_EQ(a.push(false), std::nullopt);
  EXPECT_EQ(a.push(true), std::nullopt);  // the silent run starts again
  EXPECT_EQ(a.push(false), std::nullopt);
  EXPECT_EQ(a.push(false), std::nullopt);
  EXPECT_EQ(a.push(false), std::nullopt);  // back to quiet, unreported
  EXPECT_EQ(a.state(), ActivityState::Quiet);
  EXPECT_EQ(a.push(true), ActivityChange::Started);

  a.started();  // already speaking: nothing changes
  EXPECT_EQ(a.state(), ActivityState::Speaking);
  a.stopped();
  a.started();
  EXPECT_EQ(a.state(), ActivityState::Speaking);
}

TEST(Activity, InitialStateDecidesWhetherTheFirstStopIsReported) {
  struct Case {
    std::uint8_t state;
    std::optional<ActivityChange> after_silence;
  };
  for (Case c : {Case{1, ActivityChange::Stopped}, Case{2, std::nullopt}, Case{0, std::nullopt},
                 Case{9, std::nullopt}}) {
    Activity a = Activity::at(64, 64, 64, c.state);
    EXPECT_EQ(a.push(false), std::nullopt);
    EXPECT_EQ(a.push(false), c.after_silence) << int(c.state);
    EXPECT_EQ(a.state(), ActivityState::Quiet);
  }
}

}  // namespace
}  // namespace lumra::vad
