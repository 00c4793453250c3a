#include "viewing/media.hpp"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <numeric>
#include <random>
#include <thread>

#include "lumra/testing/files.hpp"
#include "lumra/testing/hostile.hpp"
#include "lumra/testing/procstat.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "support.hpp"
#include "viewing/frame_floats.hpp"

namespace lumra::viewing {
namespace {

namespace fs = std::filesystem;
using test::ffmpeg;

const std::atomic<bool> kGoOn{false};

std::expected<std::vector<float>, std::string> decoded(const fs::path& path) {
  return decode(path, kGoOn, {});
}

double seconds_of(const std::vector<float>& samples) {
  return static_cast<double>(samples.size()) / kRate;
}

double rms(std::span<const float> samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

// A tone made by ffmpeg, `seconds` long, in the file the arguments make.
fs::path tone(const testing::TempDir& dir, const std::string& name, double seconds,
              std::vector<std::string> output, int rate = 44100) {
  const fs::path path = dir / name;
  std::vector<std::string> args = {
      "-f", "lavfi", "-i",
      "sine=f=440:sample_rate=" + std::to_string(rate) + ":d=" + std::to_string(seconds)};
  args.insert(args.end(), output.begin(), output.end());
  args.push_back(path.string());
  ffmpeg(args);
  return path;
}

// Resident memory's highest rise while `work` runs, sampled every few milliseconds; a
// sanitizer's shadow does not count.
template <class F>
long rss_rise_kb(F&& work) {
  const long before = testing::own_rss_kb();
  std::atomic<long> most{0};
  std::atomic<bool> done{false};
  std::jthread watch([&] {
    while (!done) {
      most = std::max(most.load(), testing::own_rss_kb() - before);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  work();
  done = true;
  watch.join();
  return std::max(most.load(), testing::own_rss_kb() - before);
}

TEST(MediaDecoding, ContainersAndCodecsDecodeToTheirLength) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> output;
    double tolerance;  // the codec's own padding
  };
  const Case cases[] = {
      {"tone.wav", {"-c:a", "pcm_s16le"}, 0.01},
      {"tone.mp3", {"-c:a", "libmp3lame", "-b:a", "64k"}, 0.06},
      {"tone.webm", {"-c:a", "libopus"}, 0.03},
      {"tone.flac", {"-c:a", "flac"}, 0.01},
      {"tone.ogg", {"-c:a", "libvorbis"}, 0.03},
  };
  for (const auto& c : cases) {
    const fs::path path = tone(dir, c.name, 6, c.output);
    auto length = probe(path);
    ASSERT_TRUE(length) << c.name << ": " << length.error();
    ASSERT_TRUE(*length) << c.name;
    EXPECT_NEAR(**length, 6, c.tolerance + 0.05) << c.name;
    auto samples = decoded(path);
    ASSERT_TRUE(samples) << c.name << ": " << samples.error();
    EXPECT_NEAR(seconds_of(*samples), 6, c.tolerance) << c.name;
    // The tone's level survives: 0.125 amplitude, so about 0.088 root mean square.
    EXPECT_NEAR(rms(std::span(*samples).subspan(kRate, 4 * kRate)), 0.088, 0.01) << c.name;
  }
}

TEST(MediaDecoding, TheAudioOfAVideoIsFound) {
  testing::TempDir dir;
  const fs::path path = dir / "film.mp4";
  ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:d=5", "-f", "lavfi", "-i",
          "sine=f=300:sample_rate=48000:d=5", "-c:v", "mpeg4", "-c:a", "aac", "-ac", "2",
          path.string()});
  auto length = probe(path);
  ASSERT_TRUE(length && *length) << (length ? "no length" : length.error());
  EXPECT_NEAR(**length, 5, 0.05);
  auto samples = decoded(path);
  ASSERT_TRUE(samples) << samples.error();
  EXPECT_NEAR(seconds_of(*samples), 5, 0.03);
  EXPECT_GT(rms(*samples), 0.05);
}

TEST(MediaDecoding, StereoBecomesTheMeanOfItsChannels) {
  testing::TempDir dir;
  const fs::path path = dir / "stereo.wav";
  ffmpeg(
      {"-f", "lavfi", "-i", "aevalsrc=0.6|0.2:s=44100:d=10", "-c:a", "pcm_f32le", path.string()});
  auto samples = decoded(path);
  ASSERT_TRUE(samples) << samples.error();
  EXPECT_NEAR(static_cast<double>(samples->size()), 160'000, 2);
  for (std::size_t at : {std::size_t{1000}, std::size_t{80'000}, std::size_t{150'000}})
    EXPECT_NEAR((*samples)[at], 0.4f, 1e-3) << at;
}

TEST(MediaDecoding, SixteenKilohertzPassesUnchanged) {
  testing::TempDir dir;
  std::vector<float> made(16'000 * 3);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> level(-0.9f, 0.9f);
  for (auto& s : made) s = level(random);
  const fs::path raw = dir / "made.f32";
  testing::write_file(raw, std::string_view(reinterpret_cast<const char*>(made.data()),
                                            made.size() * sizeof(float)));
  const fs::path path = dir / "made.wav";
  ffmpeg({"-f", "f32le", "-ar", "16000", "-ac", "1", "-i", raw.string(), "-c:a", "pcm_f32le",
          path.string()});
  auto samples = decoded(path);
  ASSERT_TRUE(samples) << samples.error();
  EXPECT_EQ(*samples, made);
}

// Sign changes a second: twice a tone's frequency.
double crossings_per_second(std::span<const float> samples) {
  std::size_t changes = 0;
  for (std::size_t i = 1; i < samples.size(); ++i)
    changes += (samples[i - 1] < 0) != (samples[i] < 0);
  return static_cast<double>(changes) * kRate / static_cast<double>(samples.size());
}

// Chained Ogg streams may each have a rate of their own; the track states the first.
TEST(MediaDecoding, ARateThatChangesMidStreamKeepsItsSpeed) {
  testing::TempDir dir;
  // 1,600 samples of 440 Hz at 16 kHz, then 1,600 of 250 Hz at 8 kHz.
  const fs::path first = tone(dir, "first.ogg", 0.1, {"-c:a", "flac"}, 16000);
  const fs::path second = dir / "second.ogg";
  ffmpeg(
      {"-f", "lavfi", "-i", "sine=f=250:sample_rate=8000:d=0.2", "-c:a", "flac", second.string()});
  const fs::path path = dir / "chained.ogg";
  testing::write_file(path, testing::read_file(first) + testing::read_file(second));
  auto samples = decoded(path);
  ASSERT_TRUE(samples) << samples.error();
  // Give or take the few samples the second part's resampler still holds at the end.
  ASSERT_NEAR(static_cast<double>(samples->size()), 1'600 + 3'200, 64);
  const std::span<const float> all(*samples);
  EXPECT_NEAR(crossings_per_second(all.subspan(100, 1'400)), 880, 30);
  EXPECT_NEAR(crossings_per_second(all.subspan(1'700, 2'900)), 500, 30);
}

TEST(MediaDecoding, TimestampGapsOverATenthOfASecondBecomeSilence) {
  testing::TempDir dir;
  struct Case {
    double jump;
    double length;
  };
  for (const auto& c : {Case{0.5, 2.5}, Case{0.05, 2.0}}) {
    const fs::path path = dir / ("gap" + std::to_string(c.jump) + ".mka");
    ffmpeg({"-f", "lavfi", "-i", "aevalsrc=0.5:s=16000:d=2", "-af",
            "asetpts='if(gte(T,1),PTS+" + std::to_string(c.jump) + "/TB,PTS)'", "-c:a", "pcm_s16le",
            path.string()});
    auto samples = decoded(path);
    ASSERT_TRUE(samples) << samples.error();
    EXPECT_NEAR(seconds_of(*samples), c.length, 0.01) << c.jump;
    if (c.jump > kLeastGap) {
      // Sound, then the gap's silence, then sound again where the file's clock says.
      EXPECT_NEAR(rms(std::span(*samples).subspan(2'000, 12'000)), 0.5, 0.01);
      EXPECT_LT(rms(std::span(*samples).subspan(17'000, 6'000)), 1e-3);
      EXPECT_NEAR(rms(std::span(*samples).subspan(26'000, 12'000)), 0.5, 0.01);
    }
  }
}

// One timestamp a billion seconds on must not ask for a billion seconds of silence.
TEST(MediaDecoding, AWildTimestampIsRefusedWithoutTheMemoryItWouldTake) {
  testing::TempDir dir;
  const fs::path path = dir / "wild.mka";
  ffmpeg({"-f", "lavfi", "-i", "aevalsrc=0.5:s=16000:d=2", "-af",
          "asetpts='if(gte(T,1),PTS+1000000000/TB,PTS)'", "-c:a", "pcm_s16le", path.string()});
  std::expected<std::vector<float>, std::string> samples;
  const long rise = rss_rise_kb([&] { samples = decoded(path); });
  ASSERT_FALSE(samples);
  EXPECT_EQ(samples.error(), "too-long");
  EXPECT_LT(rise, 64 * 1024) << "kB";
}

TEST(MediaDecoding, ALengthTheHeaderDoesNotStateIsRefusedPastTwoHours) {
  testing::TempDir dir;
  // Written to a pipe, a WAV header states no length.
  const fs::path small = dir / "short.wav";
  const fs::path path = dir / "long.wav";
  for (auto [p, seconds] : {std::pair{small, 3}, std::pair{path, 7201}}) {
    auto r =
        testing::run({"sh", "-c",
                      "ffmpeg -v error -nostdin -f lavfi -i anullsrc=r=8000:cl=mono -t " +
                          std::to_string(seconds) + " -c:a pcm_u8 -f wav pipe:1 > " + p.string()});
    ASSERT_TRUE(r.ok()) << r.err;
  }
  auto length = probe(small);
  ASSERT_TRUE(length) << length.error();
  EXPECT_EQ(*length, std::nullopt);
  auto whole = decoded(small);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_NEAR(seconds_of(*whole), 3, 0.01);

  ASSERT_EQ(probe(path).value_or(1.0), std::nullopt);
  double last = 0;
  std::expected<std::vector<float>, std::string> samples;
  const long rise =
      rss_rise_kb([&] { samples = decode(path, kGoOn, [&](double seconds) { last = seconds; }); });
  ASSERT_FALSE(samples);
  EXPECT_EQ(samples.error(), "too-long");
  EXPECT_GT(last, 0);
  EXPECT_LE(last, kLongest);
  // Two hours at 16 kHz in floats, and little beside them.
  EXPECT_LT(rise, 440 * 1024 + 96 * 1024 + testing::kSanitizerQuarantineKb) << "kB";
}

TEST(MediaDecoding, WhatIsNotSoundIsRefusedByName) {
  testing::TempDir dir;
  const fs::path video = dir / "video.mp4";
  ffmpeg(
      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:d=2", "-c:v", "mpeg4", video.string()});
  testing::write_file(dir / "notes.mp4", "These are my notes, not a film.\n");
  fs::create_directories(dir / "folder.mp3");
  testing::plant(testing::Hostile::Fifo, dir / "fifo.wav");
  const std::pair<fs::path, const char*> cases[] = {
      {video, "no-audio"},
      {dir / "notes.mp4", "unsupported"},
      {dir / "missing.mp3", "unreadable"},
      {dir / "folder.mp3", "unreadable"},
      {dir / "fifo.wav", "unreadable"},
  };
  for (const auto& [path, want] : cases) {
    auto length = probe(path);
    ASSERT_FALSE(length) << path;
    EXPECT_EQ(length.error(), want) << path;
    auto samples = decoded(path);
    ASSERT_FALSE(samples) << path;
    EXPECT_EQ(samples.error(), want) << path;
  }
}

// A media file may name other files (a playlist); only the picked file is read.
TEST(MediaDecoding, APlaylistOpensNothingElse) {
  testing::TempDir dir;
  tone(dir, "other.ts", 2, {"-c:a", "mp2"});
  testing::write_file(dir / "list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n" +
                                             (dir / "other.ts").string() + "\n#EXT-X-ENDLIST\n");
  auto samples = decoded(dir / "list.m3u8");
  EXPECT_FALSE(samples && !samples->empty()) << "the playlist read another file";
}

TEST(MediaDecoding, CancellingStopsBeforeOrBetweenPackets) {
  testing::TempDir dir;
  const fs::path path = tone(dir, "tone.flac", 30, {"-c:a", "flac"});
  const std::atomic<bool> at_once{true};
  auto before = decode(path, at_once, {});
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error(), "cancelled");

  // A clock whose every look moves it on, so reports come while the file is read.
  class Hurried final : public base::Clock {
   public:
    base::Instant now() const override { return at_ += std::chrono::milliseconds(100); }
    base::WallTime wall_now() const override { return {}; }
    void sleep_for(base::Duration) const override {}
    bool sleep_for(base::Duration, std::stop_token) const override { return true; }
    bool wait_until(std::unique_lock<std::mutex>&, std::condition_variable&, base::Instant,
                    const std::function<bool()>& ready) const override {
      return ready();
    }

   private:
    mutable base::Instant at_{};
  } hurried;
  std::atomic<bool> cancel{false};
  std::vector<double> reports;
  auto during = decode(
      path, cancel,
      [&](double seconds) {
        reports.push_back(seconds);
        if (seconds > 10) cancel = true;
      },
      hurried);
  ASSERT_FALSE(during);
  EXPECT_EQ(during.error(), "cancelled");
  ASSERT_GE(reports.size(), 2u);
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  EXPECT_LT(reports.back(), 12);
}

// Broken and random files end in a refusal or in samples, never in a crash or a hang.
TEST(MediaDecoding, DamagedAndRandomFilesAreHandled) {
  testing::TempDir dir;
  std::mt19937 random(64);
  const fs::path good = tone(dir, "good.mp3", 4, {"-c:a", "libmp3lame"});
  const std::string bytes = testing::read_file(good);
  const char* names[] = {"x.mp3", "x.wav", "x.mp4", "x.mkv", "x.ogg", "x.flac", "x"};
  for (int round = 0; round < 60; ++round) {
    std::string damaged = bytes;
    std::uniform_int_distribution<std::size_t> where(0, damaged.size() - 1);
    for (int i = 0; i < 40; ++i) damaged[where(random)] = static_cast<char>(random());
    if (round % 3 == 0) damaged.resize(where(random));
    const fs::path path = dir / names[round % std::size(names)];
    testing::write_file(path, round % 5 == 4 ? std::string(100'000, '\0') : damaged);
    auto samples = decoded(path);
    if (samples) {
      EXPECT_LE(seconds_of(*samples), kLongest) << round;
    } else {
      EXPECT_TRUE(samples.error() == "unsupported" || samples.error() == "no-audio" ||
                  samples.error() == "too-long")
          << round << ": " << samples.error();
    }
  }
  std::string noise(100'000, '\0');
  for (auto& c : noise) c = static_cast<char>(random());
  testing::write_file(dir / "noise.mp4", noise);
  auto samples = decoded(dir / "noise.mp4");
  EXPECT_FALSE(samples && seconds_of(*samples) > kLongest);
}

TEST(MediaFrames, AFrameWithChannelsButNoSamplesAddsNothing) {
  // A stack frame: its fields are the decoder's word, and no FFmpeg call makes them.
  float mono[4] = {0.25f, -0.25f, 0.5f, -0.5f};
  std::uint8_t* planes[1] = {reinterpret_cast<std::uint8_t*>(mono)};
  AVFrame frame{};
  frame.format = AV_SAMPLE_FMT_FLT;
  frame.sample_rate = static_cast<int>(kRate);
  frame.ch_layout.order = AV_CHANNEL_ORDER_NATIVE;
  frame.ch_layout.nb_channels = 1;
  frame.ch_layout.u.mask = AV_CH_LAYOUT_MONO;
  frame.data[0] = planes[0];
  frame.extended_data = planes;
  frame.nb_samples = 4;
  FrameFloats floats;
  ASSERT_TRUE(floats.convert(frame, static_cast<int>(kRate)));
  EXPECT_FALSE(floats.floats().empty());
  frame.nb_samples = 0;
  EXPECT_TRUE(floats.convert(frame, static_cast<int>(kRate)));
  EXPECT_TRUE(floats.floats().empty()) << "the frame before it would be added twice";
  frame.ch_layout.nb_channels = 0;
  EXPECT_FALSE(floats.convert(frame, static_cast<int>(kRate)));
  EXPECT_TRUE(floats.floats().empty());
}

TEST(MediaMix, SilenceIsAddedInBoundedStepsAndNeverPastTwoHours) {
  auto mix = Mix::make(8000);
  ASSERT_TRUE(mix);
  const std::vector<float> one(800, 0.5f);
  mix->add(one, 1);
  EXPECT_TRUE(mix->pad_to(1000));  // 0.025 s ahead: not a gap
  EXPECT_DOUBLE_EQ(mix->seconds(), 0.1);
  EXPECT_TRUE(mix->pad_to(8000 * 3));
  EXPECT_DOUBLE_EQ(mix->seconds(), 3);
  EXPECT_FALSE(mix->pad_to(static_cast<std::uint64_t>(8000 * (kLongest + 1))));
  EXPECT_DOUBLE_EQ(mix->seconds(), 3);
  EXPECT_FALSE(Mix::make(44101)) << "a ratio the resampler refuses";
  EXPECT_NEAR(static_cast<double>(mix->finish().size()), 48'000, 2);
}

}  // namespace
}  // namespace lumra::viewing
