#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "lumra/engine/listen/playback.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::engine::listen {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t B = Playback::kBlock;

// One spoken sentence as 16 kHz mono floats.
std::vector<float> spoken(const std::string& sentence) {
  testing::TempDir dir;
  auto wav = dir / "said.wav";
  auto raw = dir / "said.raw";
  auto said = testing::run({"espeak-ng", "-w", wav.string(), sentence});
  if (!said.ok()) throw std::runtime_error("espeak-ng: " + said.err);
  auto cut = testing::run({"sox", wav.string(), "-r", "16000", "-c", "1", "-e", "floating-point",
                           "-b", "32", "-t", "raw", raw.string()});
  if (!cut.ok()) throw std::runtime_error("sox: " + cut.err);
  auto bytes = testing::read_file(raw);
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

struct Fixture {
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  Playback playback{clock};
  base::Instant origin = clock->now() + 10s;

  // Plays the samples in 512-sample frames, the first heard at `from`.
  void play(std::span<const float> samples, base::Instant from) {
    for (std::size_t at = 0; at + 512 <= samples.size(); at += 512)
      playback.hear(samples.subspan(at, 512), from + std::chrono::microseconds((at + 512) * 1000000 / 16000));
  }
  static base::Instant end_of(base::Instant from, std::size_t samples) {
    return from + std::chrono::microseconds(samples * 1000000 / 16000);
  }
};

// The microphone's copy: later, quieter, with room noise.
std::vector<float> through_room(std::span<const float> played, std::size_t delay, float gain) {
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 0.002f);
  std::vector<float> mic(played.size());
  for (std::size_t i = 0; i < mic.size(); ++i)
    mic[i] = (i >= delay ? played[i - delay] * gain : 0.0f) + noise(random);
  return mic;
}

TEST(Playback, OurOwnSpeechInTheMicrophoneIsFoundAndOtherSpeechIsNot) {
  auto ours = spoken("The meeting will start again in five minutes, please take your seats.");
  auto other = spoken("Could somebody open the window, it is getting rather warm in here.");
  ASSERT_GT(ours.size(), 16000u * 2);
  ours.resize(ours.size() / 512 * 512);  // played in whole frames

  Fixture f;
  f.play(ours, f.origin);
  struct Case {
    const char* name;
    std::size_t delay;
    float gain;
    bool leak;
  };
  const Case cases[] = {
      {"200 ms late, a third as loud", 3200, 0.3f, true},
      {"at once, full level", 0, 1.0f, true},
      {"380 ms late", 6080, 0.5f, true},
  };
  for (const auto& c : cases) {
    auto mic = through_room(ours, c.delay, c.gain);
    EXPECT_EQ(f.playback.is_leak(mic, Fixture::end_of(f.origin, mic.size())), c.leak) << c.name;
  }

  // Someone else speaking while we played, at the same level.
  std::vector<float> theirs(other.begin(), other.begin() + std::ptrdiff_t(std::min(other.size(), ours.size())));
  auto mic = through_room(theirs, 3200, 0.3f);
  EXPECT_FALSE(f.playback.is_leak(mic, Fixture::end_of(f.origin, mic.size())));
}

// A played envelope with distinct levels per block, for the exact rules.
std::vector<float> blocks(std::size_t n, std::size_t seed = 1) {
  std::vector<float> samples(n * B);
  std::mt19937 random(static_cast<unsigned>(seed));
  std::uniform_real_distribution<float> levels(0.01f, 0.06f);
  for (std::size_t b = 0; b < n; ++b) {
    float level = levels(random);
    std::fill_n(samples.begin() + std::ptrdiff_t(b * B), B, level);
  }
  return samples;
}

TEST(Playback, OnlyShiftsFromFourHundredMillisecondsLateToNinetySixEarlyMatch) {
  // Played blocks 0..399; the piece is played blocks [100, 200) heard shifted.
  Fixture f;
  auto played = blocks(400);
  f.playback.hear(played, f.origin + 400 * 16ms);
  std::span<const float> piece(played.data() + 100 * B, 100 * B);
  auto stamp = [&](long shift) {  // piece heard `shift` blocks after it was played
    return f.origin + (200 + shift) * 16ms;
  };
  for (long shift = -10; shift <= 30; ++shift)
    EXPECT_EQ(f.playback.is_leak(piece, stamp(shift)), shift >= -6 && shift <= 25)
        << "shift " << shift;
}

TEST(Playback, RulesThatRefuseAMatch) {
  Fixture f;
  auto played = blocks(400);
  f.playback.hear(played, f.origin + 400 * 16ms);
  auto at = f.origin + 200 * 16ms;

  std::span<const float> shortest(played.data() + 126 * B, 74 * B);
  EXPECT_FALSE(f.playback.is_leak(shortest, at)) << "under 1.2 s";

  std::vector<float> flat(100 * B, 0.02f);
  EXPECT_FALSE(f.playback.is_leak(flat, at)) << "no variance on the heard side";

  Fixture early;
  early.playback.hear(played, early.clock->now() + 400 * 16ms);
  std::span<const float> piece(played.data(), 100 * B);
  EXPECT_FALSE(early.playback.is_leak(piece, early.clock->now() + 124 * 16ms))
      << "stamped fewer than n + 25 blocks after the start";
  EXPECT_FALSE(early.playback.is_leak(piece, early.clock->now() - 1s)) << "before the start";
}

TEST(Playback, APieceOverMostlySilentPlaybackIsNotALeak) {
  Fixture f;
  auto played = blocks(200);
  // Quiet through the whole window, still the same shape.
  for (std::size_t b = 40; b < 200; ++b)
    for (std::size_t i = 0; i < B; ++i) played[b * B + i] *= 0.05f;
  f.playback.hear(played, f.origin + 200 * 16ms);
  std::span<const float> piece(played.data() + 100 * B, 100 * B);
  std::vector<float> loud(piece.begin(), piece.end());
  for (auto& s : loud) s *= 10;
  EXPECT_FALSE(f.playback.is_leak(loud, f.origin + 200 * 16ms));
}

TEST(Playback, APauseReadsAsSilenceAndTwoMinutesAgoIsGone) {
  Fixture f;
  auto played = blocks(100);
  f.playback.hear(played, f.origin + 100 * 16ms);
  // 120 s later another write: everything before it is out of the ring.
  auto later = f.origin + 100 * 16ms + 121s;
  f.playback.hear(blocks(100, 3), later);
  EXPECT_FALSE(f.playback.is_leak(played, f.origin + 100 * 16ms));

  // A pause between two writes: its blocks are silence, not old levels.
  Fixture g;
  auto first = blocks(7500);
  g.playback.hear(first, g.origin + 7500 * 16ms);
  auto after_pause = g.origin + (7500 + 200 + 100) * 16ms;
  g.playback.hear(blocks(100, 5), after_pause);
  // The pause's blocks (7500..7699) would hold the levels of blocks 0..199 if they
  // were not cleared; those levels correlate with the start of `first`.
  std::span<const float> old(first.data(), 100 * B);
  EXPECT_FALSE(g.playback.is_leak(old, g.origin + (7500 + 100 + 25) * 16ms));
}

TEST(Playback, ClonesShareTheRing) {
  Fixture f;
  auto clone = Playback::of(f.playback.record());
  ASSERT_TRUE(clone);
  auto played = blocks(200);
  clone->hear(played, f.origin + 200 * 16ms);
  std::span<const float> piece(played.data() + 100 * B, 100 * B);
  EXPECT_TRUE(f.playback.is_leak(piece, f.origin + 200 * 16ms));
  EXPECT_FALSE(Playback::of(std::make_shared<core::Playback>()));
}

}  // namespace
}  // namespace lumra::engine::listen
