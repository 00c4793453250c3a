#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace lumra::vad {

// How much of a unit holds two voices at once.
struct Overlap {
  std::size_t counted = 0;      // frames loud enough to count
  std::size_t overlapping = 0;  // of those, frames flagged as two voices

  static Overlap of(std::span<const float> samples);
  // The dominant periodic voice, then the rest; each as long as the input.
  static std::pair<std::vector<float>, std::vector<float>> split(std::span<const float> samples);

  bool operator==(const Overlap&) const = default;
};

namespace overlap {

inline constexpr std::size_t kFrame = 486;

struct FrameMeasure {
  float power = 0;
  bool two_voices = false;
};

// One frame of 486 samples at 8 kHz.
FrameMeasure frame(std::span<const float> x);
// 16 kHz down to 8 kHz through a binomial low-pass.
std::vector<float> halve(std::span<const float> x);

}  // namespace overlap

}  // namespace lumra::vad
