#pragma once

// The log-mel front end of the speaker-embedding model: 25 ms frames every 10 ms,
// 80 Slaney mel bands up to 7600 Hz, each band normalised over the frames of the call.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "lumra/base/fft.hpp"

namespace lumra::speakers {

inline constexpr std::size_t kMelBands = 80;
inline constexpr std::size_t kFrameLength = 400;
inline constexpr std::size_t kFrameStep = 160;
inline constexpr std::size_t kFftSize = 512;
inline constexpr std::size_t kPowerBins = kFftSize / 2 + 1;

struct MelFilter {
  std::uint32_t first = 0;     // first FFT bin
  std::vector<float> weights;  // for the consecutive bins from `first`
  bool operator==(const MelFilter&) const = default;
};

// Built once per process on first use, then only read.
struct Tables {
  std::array<float, kFrameLength> window;  // periodic Hann
  std::vector<MelFilter> filters;
  std::shared_ptr<const base::RealFft> fft;  // 512 points

  static const Tables& get();
};

// The 80 triangular filters of unit area.
std::vector<MelFilter> mel_filters();

// T frames of 80 values, frame after frame; empty below one whole frame.
std::vector<float> features(std::span<const float> samples);

// The vector scaled to unit length (zeros and empty vectors stay as they are).
std::vector<float> unit(std::vector<float> v);

}  // namespace lumra::speakers
