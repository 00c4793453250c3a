#include "lumra/vad/normalize.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace lumra::vad {

namespace {

// Magnitudes have a clear sign bit, so their bit patterns sort in the floats' total
// order (NaN after infinity).
bool below(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) < std::bit_cast<std::uint32_t>(b);
}

}  // namespace

void Normalizer::apply(std::span<float> samples) {
  const std::size_t n = samples.size();
  if (n == 0) return;
  const double decay = std::pow(0.999, static_cast<double>(n) / 800.0);

  scratch_.resize(n);
  for (std::size_t k = 0; k < n; ++k) scratch_[k] = std::fabs(samples[k]);
  const double h = static_cast<double>(n - 1) * 0.999;
  const auto i = static_cast<std::size_t>(std::floor(h));
  const std::size_t j = std::min(i + 1, n - 1);
  // Only ranks i and j matter, so a selection gives what a full sort would.
  std::nth_element(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(i),
                   scratch_.end(), below);
  const double xi = scratch_[i];
  double xj = xi;
  if (j > i)
    xj =
        *std::min_element(scratch_.begin() + static_cast<std::ptrdiff_t>(j), scratch_.end(), below);
  const auto p = static_cast<float>(xi + (h - std::trunc(h)) * (xj - xi));

  level_ = std::fmax(std::fmax(decay * level_, static_cast<double>(p)), 0.001);
  const auto gain = static_cast<float>(0.5 / level_);
  for (float& x : samples) {
    float y = x * gain;
    if (y < -1.0f) y = -1.0f;
    if (y > 1.0f) y = 1.0f;
    x = y;
  }
}

}  // namespace lumra::vad
