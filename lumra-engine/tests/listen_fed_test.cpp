#include <gtest/gtest.h>

#include <numeric>
#include <thread>

#include "lumra/engine/listen/audio.hpp"
#include "lumra/testing/eventually.hpp"

namespace lumra::engine::listen {
namespace {

using namespace std::chrono_literals;

std::vector<float> ramp(std::size_t n, float from = 1.0f) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

// The session source opened on a feed, as the listening loop reads it.
struct Reader {
  SourceBox source;
  std::vector<core::Frame> frames() { return source->frames().frames; }
  const std::vector<std::uint32_t>& tags() const { return source->tags(); }
};

struct Fixture {
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  AudioFeed feed;
  Reader reader{opened()};

  SourceBox opened() {
    core::Input input;
    input.kind = core::Input::Kind::Fed;
    input.feed = feed.queue();
    auto source = open(input, 0, *clock);
    if (!source) throw std::runtime_error(source.error().message());
    return std::move(*source);
  }
};

TEST(AudioFeed, CapacityIsTwentySecondsAndAnOverflowIsRefusedWhole) {
  AudioFeed feed;
  EXPECT_TRUE(feed.push(1, std::vector<float>(FeedQueue::kCapacity - 1)));
  EXPECT_FALSE(feed.push(1, std::vector<float>(2))) << "would overflow by one";
  EXPECT_TRUE(feed.push(1, std::vector<float>(1)));
  EXPECT_FALSE(feed.push(1, std::vector<float>(1)));
  EXPECT_TRUE(feed.push(1, {})) << "nothing to take always fits";
  feed.clear();
  EXPECT_TRUE(feed.push(1, std::vector<float>(FeedQueue::kCapacity)));
  EXPECT_FALSE(feed.push(2, std::vector<float>(FeedQueue::kCapacity)));
}

TEST(AudioFeed, FramesAreCutAndPaddedOneDueFrameAtATime) {
  Fixture f;
  ASSERT_TRUE(f.feed.push(4, ramp(1000)));
  auto first = f.reader.frames();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], ramp(512));
  EXPECT_EQ(f.reader.tags(), std::vector<std::uint32_t>{4});

  f.clock->advance(32ms);
  auto second = f.reader.frames();
  ASSERT_EQ(second.size(), 1u);
  auto expected = ramp(488, 513.0f);
  expected.resize(512, 0.0f);
  EXPECT_EQ(second[0], expected);
}

TEST(AudioFeed, ABacklogIsDrainedToOneSecondAndPacingRestarts) {
  Fixture f;
  ASSERT_TRUE(f.feed.push(0, std::vector<float>(40 * 512, 0.1f)));
  EXPECT_EQ(f.reader.frames().size(), 9u);
  // Pacing restarted with one frame delivered: the next is due 32 ms from now.
  f.clock->advance(32ms);
  EXPECT_EQ(f.reader.frames().size(), 1u);
}

// A backlog of exactly what is due is no catch-up: the pace goes on from where it was,
// so the next frame comes on its own period, not one period after this read.
TEST(AudioFeed, ABacklogOfExactlyWhatIsDueKeepsThePace) {
  Fixture f;
  (void)f.reader.frames();            // one silent frame at the start
  f.clock->advance(32ms * 4 + 10ms);  // four more are due, and the read comes late
  ASSERT_TRUE(f.feed.push(0, std::vector<float>((31 + 4) * 512, 0.1f)));
  EXPECT_EQ(f.reader.frames().size(), 4u);
  f.clock->advance(22ms);  // the next frame's time
  const auto sleeps = f.clock->sleeps_begun();
  // A reader that lost the pace sleeps for the frame: the clock is moved for it, so
  // that the test ends either way.
  std::jthread rescue([&](std::stop_token stop) {
    if (testing::eventually([&] { return stop.stop_requested() || f.clock->sleepers() > 0; }) &&
        !stop.stop_requested()) {
      f.clock->advance(10ms);
    }
  });
  EXPECT_EQ(f.reader.frames().size(), 1u);
  EXPECT_EQ(f.clock->sleeps_begun(), sleeps) << "the frame due now was waited for";
}

TEST(AudioFeed, SpeakerTagsFollowTheRunsTheFrameConsumed) {
  struct Case {
    std::vector<std::pair<std::uint32_t, std::size_t>> pushes;
    std::vector<std::uint32_t> tags;
  };
  const Case cases[] = {
      {{{3, 300}, {3, 300}, {5, 300}}, {3, 3}},
      {{{0, 200}, {7, 100}}, {7}},
      {{{0, 600}}, {0, 0}},
      {{{9, 512}, {0, 100}, {2, 10}}, {9, 2}},
  };
  for (const auto& c : cases) {
    Fixture f;
    for (auto [tag, n] : c.pushes) ASSERT_TRUE(f.feed.push(tag, std::vector<float>(n, 0.5f)));
    std::vector<std::uint32_t> tags;
    for (std::size_t i = 0; i < c.tags.size(); ++i) {
      auto batch = f.reader.frames();
      ASSERT_EQ(batch.size(), 1u);
      tags.insert(tags.end(), f.reader.tags().begin(), f.reader.tags().end());
      f.clock->advance(32ms);
    }
    EXPECT_EQ(tags, c.tags);
  }
}

TEST(AudioFeed, AnEmptyFeedGivesOneSilentFrameEveryPeriod) {
  Fixture f;
  for (int i = 0; i < 5; ++i) {
    auto batch = f.reader.frames();
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0], core::Frame(512, 0.0f));
    EXPECT_EQ(f.reader.tags(), std::vector<std::uint32_t>{0});
    f.clock->advance(32ms);
  }
  (void)f.reader.frames();
  // The next frame is not due yet: the reader sleeps until it is.
  std::jthread later([&] {
    ASSERT_TRUE(f.clock->wait_for_sleepers(1));
    f.clock->advance(32ms);
  });
  EXPECT_EQ(f.reader.frames().size(), 1u);
}

TEST(AudioFeed, FramesMissedWhileTheReaderWasAwayComeTogether) {
  Fixture f;
  (void)f.reader.frames();
  f.clock->advance(32ms * 5);
  EXPECT_EQ(f.reader.frames().size(), 5u);
}

}  // namespace
}  // namespace lumra::engine::listen
