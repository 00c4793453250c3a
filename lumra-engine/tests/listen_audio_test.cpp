#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "lumra/engine/listen/audio.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/pulse.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::engine::listen {
namespace {

using namespace std::chrono_literals;

core::Input samples_input(std::size_t count, core::Input::Kind kind, bool paced = true) {
  core::Input input;
  input.kind = kind;
  auto samples = std::make_shared<std::vector<float>>(count);
  for (std::size_t i = 0; i < count; ++i) (*samples)[i] = 0.001f * static_cast<float>(i % 997 + 1);
  input.samples = samples;
  input.paced = paced;
  return input;
}

TEST(Sources, UnpacedRecordingPadsEndsOnceThenNothing) {
  auto source = open(samples_input(1000, core::Input::Kind::Samples, false), 0, base::real_clock());
  ASSERT_TRUE(source);
  auto& s = **source;
  EXPECT_EQ(s.status(), std::optional<SourceStatus>(status::Opened{"recording", 1, 16000}));
  std::vector<core::Frame> got;
  for (int i = 0; i < 65; ++i) {
    auto batch = s.frames();
    ASSERT_EQ(batch.frames.size(), 1u) << "one frame per call, call " << i;
    got.push_back(batch.frames[0]);
    if (i < 64) {
      EXPECT_EQ(s.status(), std::nullopt);
    }
  }
  EXPECT_FLOAT_EQ(got[1][1000 - 512 - 1], 0.001f * static_cast<float>(999 % 997 + 1));
  EXPECT_EQ(got[1][1000 - 512], 0.0f) << "the last block is padded with zeros";
  for (std::size_t i = 2; i < got.size(); ++i)
    EXPECT_TRUE(std::all_of(got[i].begin(), got[i].end(), [](float v) { return v == 0; }));
  EXPECT_EQ(s.status(), std::optional<SourceStatus>(status::Stopped{"end of the recording"}));
  EXPECT_EQ(s.status(), std::nullopt);
  EXPECT_TRUE(s.frames().frames.empty());
  EXPECT_FALSE(s.frames().ended);
}

TEST(Sources, PacedRecordingCatchesUpInOneCall) {
  base::ManualClock clock;
  auto source = open(samples_input(64000, core::Input::Kind::Recording), 0, clock);
  ASSERT_TRUE(source);
  (void)(*source)->status();
  clock.advance(1s);
  EXPECT_EQ((*source)->frames().frames.size(), 32u);
  // The next frame is due at 1.024 s: not yet.
  std::jthread later([&] {
    EXPECT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(24ms);
  });
  EXPECT_EQ((*source)->frames().frames.size(), 1u);
  later.join();
}

TEST(Sources, AResumedRecordingGoesOnAtItsPace) {
  base::ManualClock clock;
  auto source = open(samples_input(64000, core::Input::Kind::Recording), 0, clock);
  ASSERT_TRUE(source);
  auto& s = **source;
  ASSERT_TRUE(s.resumable());
  (void)s.status();
  clock.advance(320ms);
  auto before = s.frames().frames;
  ASSERT_EQ(before.size(), 11u);
  clock.advance(1h);  // paused
  s.resume();
  EXPECT_EQ(s.status(), std::optional<SourceStatus>(status::Opened{"recording", 1, 16000}));
  EXPECT_EQ(s.status(), std::nullopt);
  auto after = s.frames().frames;
  ASSERT_EQ(after.size(), 1u) << "the pause is not owed as a burst";
  auto whole = open(samples_input(64000, core::Input::Kind::Recording), 0, clock);
  (void)(*whole)->status();
  clock.advance(352ms);
  auto straight = (*whole)->frames().frames;
  ASSERT_EQ(straight.size(), 12u);
  EXPECT_EQ(after[0], straight[11]) << "the frame after the last one before the pause";
}

TEST(Sources, LoopedRecordingRepeatsAfterItsGap) {
  base::ManualClock clock;
  auto input = samples_input(16000, core::Input::Kind::Looped);
  input.gap_seconds = 5;
  auto source = open(input, 0, clock);
  ASSERT_TRUE(source);
  (void)(*source)->status();
  clock.advance(189 * 32ms + 32ms);
  auto frames = (*source)->frames().frames;
  ASSERT_EQ(frames.size(), 191u);
  EXPECT_EQ(frames[189], frames[0]);
  EXPECT_EQ(frames[190], frames[1]);
  EXPECT_TRUE(std::all_of(frames[32].begin(), frames[32].end(), [](float v) { return v == 0; }));
  EXPECT_TRUE(std::all_of(frames[188].begin(), frames[188].end(), [](float v) { return v == 0; }));
  EXPECT_EQ((*source)->status(), std::nullopt) << "a looped recording never ends";
}

TEST(Sources, FedAudioCarriesSpeakerTagsAtPace) {
  base::ManualClock clock;
  AudioFeed feed;
  core::Input input;
  input.kind = core::Input::Kind::Fed;
  input.feed = feed.queue();
  auto source = open(input, 0, clock);
  ASSERT_TRUE(source);
  EXPECT_EQ((*source)->status(), std::optional<SourceStatus>(status::Opened{"phones", 1, 16000}));
  EXPECT_EQ((*source)->status(), std::nullopt);
  std::vector<float> a(700, 0.5f), b(400, 0.25f);
  ASSERT_TRUE(feed.push(3, a));
  ASSERT_TRUE(feed.push(0, b));
  EXPECT_FALSE(feed.push(1, std::vector<float>(FeedQueue::kCapacity)));
  clock.advance(64ms);
  auto batch = (*source)->frames();
  ASSERT_EQ(batch.frames.size(), 3u);
  EXPECT_EQ((*source)->tags(), (std::vector<std::uint32_t>{3, 3, 0}));
  EXPECT_EQ(batch.frames[1][187], 0.5f);
  EXPECT_EQ(batch.frames[1][188], 0.25f);
  EXPECT_EQ(batch.frames[2][75], 0.25f);
  EXPECT_EQ(batch.frames[2][76], 0.0f);
}

TEST(Sources, CaptureRefusalCarriesTheServiceText) {
  core::Input input;
  input.played = true;
  auto refused = open(input, 1, base::real_clock());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "system audio capture is not supported on this platform");
}

TEST(Sources, LiveCaptureThroughASoundServer) {
  if (!testing::PulseDaemon::available()) GTEST_SKIP() << "no pulseaudio program on PATH";
  testing::PulseDaemon daemon(
      "load-module module-null-sink sink_name=micsink rate=44100 channels=2 format=s16le "
      "sink_properties=device.description=MicFeed\n"
      "load-module module-remap-source source_name=mic master=micsink.monitor "
      "source_properties=device.description=TestMic\n"
      "set-default-source mic\n");
  ::setenv("PULSE_SERVER", daemon.server().c_str(), 1);
  core::Input input;
  input.played = false;
  auto source = open(input, 0, base::real_clock());
  ASSERT_TRUE(source) << source.error().message();
  std::optional<SourceStatus> opened;
  std::size_t frames = 0;
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until && (!opened || frames < 20)) {
    while (auto s = (*source)->status())
      if (std::holds_alternative<status::Opened>(*s)) opened = s;
    auto batch = (*source)->frames();
    EXPECT_FALSE(batch.ended);
    for (const auto& f : batch.frames) {
      EXPECT_EQ(f.size(), 512u);
      ++frames;
    }
  }
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::get<status::Opened>(*opened).name, "TestMic");
  EXPECT_GE(frames, 20u);
  (*source)->close();
  EXPECT_TRUE((*source)->frames().ended) << "a closed capture reports its end";
  ::unsetenv("PULSE_SERVER");
}

std::vector<std::uint8_t> wav(std::uint16_t format, std::uint16_t channels, std::uint32_t rate,
                              std::uint16_t bits, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out;
  auto put = [&](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  put(static_cast<std::uint32_t>(36 + data.size()), 4);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(16, 4);
  put(format, 2);
  put(channels, 2);
  put(rate, 4);
  put(rate * channels * bits / 8, 4);
  put(static_cast<std::uint32_t>(channels * bits / 8), 2);
  put(bits, 2);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  put(static_cast<std::uint32_t>(data.size()), 4);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

TEST(Wav, ReadsPcmAndFloatDownmixed) {
  // Two stereo 16-bit frames: (16384, 0) and (-32768, -32768).
  auto pcm = read_wav(wav(1, 2, 16000, 16, {0x00, 0x40, 0, 0, 0x00, 0x80, 0x00, 0x80}));
  ASSERT_TRUE(pcm) << pcm.error().message();
  EXPECT_EQ(*pcm, (std::vector<float>{0.25f, -1.0f}));
  float f = 0.5f;
  std::vector<std::uint8_t> raw(4);
  std::memcpy(raw.data(), &f, 4);
  auto floating = read_wav(wav(3, 1, 16000, 32, raw));
  ASSERT_TRUE(floating);
  EXPECT_EQ(*floating, std::vector<float>{0.5f});
  auto resampled = read_wav(wav(1, 1, 48000, 16, std::vector<std::uint8_t>(48000 * 2)));
  ASSERT_TRUE(resampled);
  EXPECT_EQ(resampled->size(), 16000u);
}

TEST(Wav, RefusesWhatItCannotRead) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string error;
  } cases[] = {
      {{}, "not a readable WAV file: no RIFF WAVE header"},
      {wav(2, 1, 16000, 16, {}), "not a readable WAV file: unsupported sample format 2 with 16 bits"},
      {wav(1, 0, 16000, 16, {}), "not a readable WAV file: no channels"},
      {wav(1, 1, 0, 16, {}), "not a readable WAV file: a sample rate of 0"},
  };
  for (const auto& c : cases) {
    auto got = read_wav(c.bytes);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.error);
  }
  auto missing = read_wav_file("/nonexistent/x.wav");
  ASSERT_FALSE(missing);
}

TEST(Wav, ReadsWhatSoxWrites) {
  testing::TempDir dir;
  const auto file = dir / "tone.wav";
  auto made = testing::run({"sox", "-n", "-r", "22050", "-c", "2", "-b", "24", file.string(),
                            "synth", "0.5", "sine", "440"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  auto read = read_wav_file(file);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_NEAR(static_cast<double>(read->size()), 8000.0, 2.0);
}

// Bounded random bytes and mutations of a good file: no crash, no hang, an answer.
TEST(Wav, FuzzedInputsNeverCrash) {
  std::mt19937 rng(7);
  auto good = wav(1, 2, 44100, 16, std::vector<std::uint8_t>(4000, 7));
  for (int round = 0; round < 600; ++round) {
    std::vector<std::uint8_t> bytes = good;
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
    if (rng() % 4 == 0) bytes.resize(rng() % bytes.size());
    auto got = read_wav(bytes);
    if (got) {
      EXPECT_LT(got->size(), 2000000u);
    }
  }
}

}  // namespace
}  // namespace lumra::engine::listen
