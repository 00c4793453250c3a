#include "lumra/audio/frames.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumra::audio {
namespace {

TEST(Conversion, EveryHandledFormat) {
  EXPECT_EQ(to_f32<std::uint8_t>(128), 0.0f);
  EXPECT_EQ(to_f32<std::uint8_t>(0), -1.0f);
  EXPECT_EQ(to_f32<std::uint8_t>(255), 127.0f / 128);
  EXPECT_EQ(to_f32<std::int8_t>(-128), -1.0f);
  EXPECT_EQ(to_f32<std::int8_t>(64), 0.5f);
  EXPECT_EQ(to_f32<std::int16_t>(-32768), -1.0f);
  EXPECT_EQ(to_f32<std::int16_t>(16384), 0.5f);
  EXPECT_EQ(to_f32<std::uint16_t>(32768), 0.0f);
  EXPECT_EQ(to_f32<std::uint16_t>(0), -1.0f);
  EXPECT_EQ(to_f32(I24{-8388608}), -1.0f);
  EXPECT_EQ(to_f32(I24{4194304}), 0.5f);
  EXPECT_EQ(to_f32<std::int32_t>(std::numeric_limits<std::int32_t>::min()), -1.0f);
  EXPECT_EQ(to_f32<std::int32_t>(1 << 30), 0.5f);
  EXPECT_EQ(to_f32<float>(1.5f), 1.5f);  // nothing clips
  EXPECT_EQ(to_f32<double>(0.1), 0.1f);
}

TEST(Clock, TracksLastDeliveryAndLongestChunk) {
  base::ManualClock time;
  Clock c(time);
  time.advance(std::chrono::milliseconds(120));
  c.delivered(20);
  time.advance(std::chrono::milliseconds(5));
  c.delivered(10);
  EXPECT_EQ(c.last_ms(), 125u);
  EXPECT_EQ(c.longest_chunk_ms(), 20u);
  EXPECT_EQ(chunk_ms(960, 2, 48000), 10u);
  EXPECT_EQ(chunk_ms(5, 0, 0), 5000u);  // guarded against zero
}

struct Sink {
  std::pair<base::Sender<Frame>, base::Receiver<Frame>> q = base::bounded<Frame>(100);
  std::atomic<std::uint64_t> dropped{0};
  std::vector<Frame> take() {
    std::vector<Frame> out;
    for (auto& f : q.second.drain()) out.push_back(std::move(f));
    return out;
  }
};

TEST(Framer, StereoAt48kCutsFramesEveryThreePointTwoDeliveries) {
  Framer framer(*Resampler::make(48000, 16000), 1024, 2);
  Sink sink;
  std::vector<float> delivery(960, 0.25f);
  for (int i = 0; i < 3; ++i) framer.push<float>(delivery, sink.q.first, sink.dropped);
  EXPECT_TRUE(sink.take().empty());  // 480 resampled samples, fewer with the look-ahead
  for (int i = 3; i < 16; ++i) framer.push<float>(delivery, sink.q.first, sink.dropped);
  auto frames = sink.take();
  // 16 × 160 = 2560 samples less the look-ahead: 4 whole frames, the rest waits.
  ASSERT_EQ(frames.size(), 4u);
  for (const auto& f : frames) EXPECT_EQ(f.size(), kFrameSamples);
  EXPECT_NEAR(frames[3][100], 0.25f, 1e-3);
  EXPECT_EQ(sink.dropped, 0u);
}

TEST(Framer, PassThroughFramesMatchInputAndNeverSplit) {
  Framer framer(*Resampler::make(16000, 16000), 1024, 1);
  Sink sink;
  std::vector<std::int16_t> in(1500);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::int16_t>(i * 20 - 15000);
  framer.push<std::int16_t>(std::span(in).first(700), sink.q.first, sink.dropped);
  framer.push<std::int16_t>(std::span(in).subspan(700, 0), sink.q.first, sink.dropped);  // empty
  framer.push<std::int16_t>(std::span(in).subspan(700), sink.q.first, sink.dropped);
  auto frames = sink.take();
  ASSERT_EQ(frames.size(), 2u);
  for (std::size_t i = 0; i < 1024; ++i) ASSERT_EQ(frames[i / 512][i % 512], to_f32(in[i]));
  EXPECT_EQ(framer.pending(), 1500u - 1024u);
}

TEST(Framer, DownmixIsTheMeanAndDropsIncompleteGroups) {
  struct Case {
    std::uint16_t channels;
    std::vector<float> delivery;
    float expect;
  };
  for (const Case& c :
       {Case{2, {0.5f, 0.25f, 0.9f}, 0.375f},  // the odd sample is lost
        Case{3, {0.3f, 0.6f, 0.9f, 1.0f, 1.0f}, 0.6f}, Case{5, {1, 1, 1, 1, 0, 7, 7}, 0.8f}}) {
    Framer framer(*Resampler::make(16000, 16000), 1024, c.channels);
    Sink sink;
    for (int i = 0; i < 512; ++i) framer.push<float>(c.delivery, sink.q.first, sink.dropped);
    auto frames = sink.take();
    ASSERT_EQ(frames.size(), 1u) << c.channels;
    EXPECT_NEAR(frames[0][0], c.expect, 1e-6) << c.channels;
    EXPECT_EQ(framer.pending(), 0u);
  }
}

TEST(Framer, FullQueueDropsAndCounts) {
  auto [tx, rx] = base::bounded<Frame>(2);
  std::atomic<std::uint64_t> dropped{0};
  Framer framer(*Resampler::make(16000, 16000), 1024, 1);
  std::vector<float> in(512 * 5, 0.1f);
  framer.push<float>(in, tx, dropped);
  EXPECT_EQ(rx.len(), 2u);
  EXPECT_EQ(dropped, 3u);
  { auto gone = std::move(rx); }
  framer.push<float>(std::span(in).first(512), tx, dropped);  // receiver gone: counted too
  EXPECT_EQ(dropped, 4u);
}

}  // namespace
}  // namespace lumra::audio
