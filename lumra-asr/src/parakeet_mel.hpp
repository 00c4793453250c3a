#pragma once

// The Parakeet log-mel preprocessor the program carries: 128 bands, pre-emphasis, a
// 400-point Hann window inside 512-point frames, and per-band normalisation over the
// valid frames.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumra::asr::parakeet {

// The 512 window values: zeros around a symmetric 400-point Hann window.
std::vector<double> window();

// The serialised model. Inputs "waveforms" [batch, N] and "waveforms_lens" [batch];
// outputs "features" [batch, 128, N / 160 + 1] and "features_lens" [batch].
std::span<const std::uint8_t> preprocessor_model();

}  // namespace lumra::asr::parakeet
