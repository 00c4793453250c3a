#pragma once

// Whole sessions from real speech: sentences spoken by the system voice, cut to their
// sound and set between known pauses, as a track and as a WAV file; and recogniser
// families that load one kind of recogniser only.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "listen_support.hpp"
#include "lumra/engine/core/family.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::engine::listen::support {

struct Sentence {
  std::string voice;  // an espeak-ng voice: "en-us", "es"
  std::string text;
};

// 0.8 s of silence, each sentence followed by 1.6 s, and 1 s more at the end; the WAV
// file holds the track as 16 kHz mono 16-bit audio.
struct Recording {
  testing::TempDir dir;
  std::filesystem::path wav;
  Track track;

  explicit Recording(const std::vector<Sentence>& sentences) {
    track.pause(0.8);
    for (std::size_t i = 0; i < sentences.size(); ++i) {
      const auto& s = sentences[i];
      const auto one = (dir / (std::to_string(i) + ".wav")).string();
      const auto raw = (dir / (std::to_string(i) + ".raw")).string();
      auto spoken = testing::run({"espeak-ng", "-v", s.voice, "-s", "160", "-w", one, s.text});
      EXPECT_EQ(spoken.exit_code, 0) << spoken.err;
      auto converted = testing::run({"sox", one, "-r", "16000", "-c", "1", "-t", "raw", "-e",
                                     "floating-point", "-b", "32", raw});
      EXPECT_EQ(converted.exit_code, 0) << converted.err;
      auto bytes = testing::read_file(raw);
      std::vector<float> audio(bytes.size() / 4);
      std::memcpy(audio.data(), bytes.data(), audio.size() * 4);
      auto loud = [](float v) { return std::fabs(v) > 0.01f; };
      auto first = std::find_if(audio.begin(), audio.end(), loud);
      auto last = std::find_if(audio.rbegin(), audio.rend(), loud).base();
      track.say(std::vector<float>(first, last), s.text);
      track.pause(1.6);
    }
    track.pause(1.0);
    wav = dir / "session.wav";
    std::string raw = (dir / "session.raw").string();
    testing::write_file(raw, std::string(reinterpret_cast<const char*>(track.samples.data()),
                                         track.samples.size() * 4));
    auto written = testing::run({"sox", "-t", "raw", "-r", "16000", "-c", "1", "-e",
                                 "floating-point", "-b", "32", raw, "-b", "16", wav.string()});
    EXPECT_EQ(written.exit_code, 0) << written.err;
  }
};

// Every load of any family gives what `make` makes; no accelerator memory needed, real
// time on any accelerator, no int8 models.
class OneFamily final : public core::Families {
 public:
  std::function<core::RecognizerBox()> make;

  std::expected<core::RecognizerBox, asr::Error> load(core::Family, const std::filesystem::path&,
                                                      std::string_view,
                                                      const core::Accelerator&) override {
    return make();
  }
  std::uint64_t gpu_memory_needed(core::Family, const std::filesystem::path&) override { return 0; }
  asr::Speed speed(core::Family, const std::filesystem::path&, const core::Accelerator&) override {
    return asr::Speed::RealTime;
  }
  bool parakeet_has_int8(const std::filesystem::path&) override { return false; }
  std::expected<core::RecognizerBox, asr::Error> load_parakeet_int8(
      const std::filesystem::path&, const core::Accelerator&) override {
    return std::unexpected(asr::Error::plain("no int8 model"));
  }
};

}  // namespace lumra::engine::listen::support
