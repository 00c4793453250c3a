#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "listen_tape_support.hpp"
#include "lumra/engine/listen/playback.hpp"

namespace lumra::engine::listen {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t B = Playback::kBlock;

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
std::vector<float> through_room(std::span<const float> played, std::size_t delay, float gain,
                                float hiss = 0.002f) {
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, hiss);
  std::vector<float> mic(played.size());
  for (std::size_t i = 0; i < mic.size(); ++i)
    mic[i] = (i >= delay ? played[i - delay] * gain : 0.0f) + noise(random);
  return mic;
}

TEST(Playback, OurOwnSpeechInTheMicrophoneIsFoundAndOtherSpeechIsNot) {
  auto ours = support::espeak("The meeting will start again in five minutes, please take your seats.");
  auto other = support::espeak("Could somebody open the window, it is getting rather warm in here.");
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

// Through the listening loop: position p of a tape is captured at origin + p / 16 kHz.
struct Taped {
  std::shared_ptr<support::Tape> tape = std::make_shared<support::Tape>();
  Playback playback{tape->clock};
  base::Instant origin = tape->clock->now();
  std::shared_ptr<support::Track> track = std::make_shared<support::Track>();

  base::Instant at(std::uint64_t position) const {
    return origin + std::chrono::microseconds(position * 1000000 / 16000);
  }
  support::Played play(support::Session& s, core::PlaybackMode mode) {
    support::answer_by(*s.script, track);
    s.config.playback = playback.record();
    s.config.playback_mode = mode;
    tape->samples = track->samples;
    return support::play(s, tape, support::taped(tape));
  }
};

TEST(Playback, ACheckingSessionDropsOurOwnVoiceAndKeepsSomeoneElses) {
  auto ours = support::espeak("The meeting will start again in five minutes, please take your seats.");
  auto other = support::espeak("Could somebody open the window, it is getting rather warm in here.");
  auto more = support::espeak("Thank you all for coming, the slides are on the shared drive.");
  struct Case {
    core::PlaybackMode mode;
    std::vector<std::string> lines;
  } cases[] = {
      {core::PlaybackMode::Checking, {"Someone in the room"}},
      // Recording, not checking: both lines are the user's.
      {core::PlaybackMode::Listening, {"Our own voice", "someone in the room"}},
  };
  for (const auto& c : cases) {
    Taped t;
    t.track->pause(1.0);
    const std::uint64_t ours_at = t.track->samples.size();
    t.track->say(through_room(ours, 3200, 0.3f, 0.0f), "our own voice");
    t.track->pause(2.0);
    const std::uint64_t other_at = t.track->samples.size();
    t.track->say(through_room(other, 3200, 0.3f, 0.0f), "someone in the room");
    t.track->pause(1.5);
    // We played `ours` 200 ms before the microphone heard it, and something else
    // while the other person spoke.
    t.playback.hear(ours, t.at(ours_at + ours.size()));
    t.playback.hear(more, t.at(other_at + more.size()));

    support::Session s;
    auto played = t.play(s, c.mode);
    ASSERT_TRUE(played.result);
    EXPECT_EQ(support::texts_of(played), c.lines);
  }
}

TEST(Playback, AListeningSessionRecordsWhatItHearsWhenItWasHeard) {
  auto ours = support::espeak("The meeting will start again in five minutes, please take your seats.");
  auto other = support::espeak("Could somebody open the window, it is getting rather warm in here.");
  Taped t;
  t.track->pause(1.0);
  const std::uint64_t ours_at = t.track->samples.size();
  t.track->say(ours, "our own voice");
  t.track->pause(1.5);
  support::Session s;
  ASSERT_TRUE(t.play(s, core::PlaybackMode::Listening).result);

  // A microphone session hears it 200 ms later and quieter.
  auto mic = through_room(ours, 3200, 0.3f);
  EXPECT_TRUE(t.playback.is_leak(mic, t.at(ours_at + mic.size())));
  std::vector<float> theirs(other.begin(), other.begin() + std::ptrdiff_t(std::min(other.size(), ours.size())));
  auto someone = through_room(theirs, 3200, 0.3f);
  EXPECT_FALSE(t.playback.is_leak(someone, t.at(ours_at + someone.size())));
}

TEST(Playback, FromPlaybackNeedsACheckingRecordAndAClock) {
  Fixture f;
  auto played = blocks(400);
  f.playback.hear(played, f.origin + 400 * 16ms);
  std::span<const float> piece(played.data() + 100 * B, 100 * B);
  // The clock: 1,000,000 samples counted at block 400's end; the piece ends at block 200.
  const CaptureClock clock{1000000, f.origin + 400 * 16ms};
  const std::uint64_t start = 1000000 - 200 * B - 100 * B;
  core::EngineConfig config = core::EngineConfig::make("/m", "/s", "/t");
  EXPECT_FALSE(from_playback(config, clock, piece, start)) << "no record";
  config.playback = f.playback.record();
  EXPECT_TRUE(from_playback(config, clock, piece, start));
  EXPECT_FALSE(from_playback(config, std::nullopt, piece, start)) << "no batch read yet";
  EXPECT_FALSE(from_playback(config, clock, piece, start + 40 * B)) << "stamped 40 blocks late";
  config.playback_mode = core::PlaybackMode::Listening;
  EXPECT_FALSE(from_playback(config, clock, piece, start));
}

}  // namespace
}  // namespace lumra::engine::listen
