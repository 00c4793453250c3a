#pragma once

// A media file's sound as one stream of mono 16 kHz floats on the file's own clock:
// the first audio track of any container and codec FFmpeg reads, its channels averaged,
// timestamp gaps filled with silence, resampled by the audio library's resampler.
//
// Failures are the texts the pages word: "unreadable" (the file cannot be opened),
// "unsupported" (unknown container or codec, a rate the resampler refuses, a reading or
// decoding error other than a damaged packet), "no-audio", "too-long" (past two hours),
// and "cancelled".

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lumra/audio/resample.hpp"
#include "lumra/base/clock.hpp"

namespace lumra::viewing {

inline constexpr std::uint32_t kRate = 16'000;
inline constexpr double kLongest = 7'200;  // seconds
inline constexpr double kLeastGap = 0.1;   // seconds of missing time worth filling

// The length stated by the container or the track, in seconds; none when it is not
// stated (an estimate from the bit rate is no statement).
[[nodiscard]] std::expected<std::optional<double>, std::string> probe(
    const std::filesystem::path& path);

// Decodes the whole track. `progress` is told the decoded seconds at most every 250 ms;
// `cancel` is read before the first packet and after each.
[[nodiscard]] std::expected<std::vector<float>, std::string> decode(
    const std::filesystem::path& path, const std::atomic<bool>& cancel,
    const std::function<void(double seconds)>& progress,
    const base::Clock& clock = base::real_clock());

// The mono stream at the track's rate as it is built, resampled to 16 kHz as it grows.
class Mix {
 public:
  // None for a rate the resampler refuses.
  static std::optional<Mix> make(std::uint32_t rate);

  // Silence until `position` samples at the track's rate when it lies more than 0.1 s
  // ahead; false (and nothing added) when that position is past the longest audio.
  [[nodiscard]] bool pad_to(std::uint64_t position);
  // Frames of `channels` interleaved samples, each becoming the mean of its channels.
  void add(std::span<const float> interleaved, std::size_t channels);
  double seconds() const { return static_cast<double>(total_) / rate_; }
  std::vector<float> finish();

 private:
  Mix(audio::Resampler resampler, std::uint32_t rate);
  void resample(std::span<const float> block);

  audio::Resampler resampler_;
  std::uint32_t rate_;
  std::uint64_t total_ = 0;
  std::vector<float> block_;
  std::vector<float> out_;
};

}  // namespace lumra::viewing
