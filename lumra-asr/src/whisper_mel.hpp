#pragma once

// The log-mel preprocessors a Whisper recogniser carries: ONNX graphs written by the
// program itself on first use, so that no model file of elsewhere is shipped.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumra::asr::whisper {

// A Slaney-scale, area-normalised mel filter bank for 16 kHz audio: one row per
// one-sided bin of the transform (201 for Whisper's 400 points) by `bands` columns.
std::vector<double> mel_filters(std::size_t bands, std::size_t fft_size = 400);

// The weights of an `fft`-point transform taken in two stages (Cooley-Tukey, n = columns n1
// + n2, k = k1 + taps k2 with taps = fft / columns), `window` folded into the first: "first"
// [(n2, part, k1), n1] for a grouped convolution down rows of `columns` samples, "second"
// [(part, k2), (n2, part)] for k2 < high; part 0 is the real half, 1 the imaginary.
struct TwoStages {
  std::vector<float> first, second;
};
TwoStages two_stage_transform(std::size_t fft, std::size_t columns, std::size_t high,
                              const std::vector<double>& window);

// The serialised preprocessor model of 80 or 128 bands. Inputs "waveforms" [batch, N] and "waveforms_lens"
// [batch]; outputs "features" [batch, bands, 3000] and "features_lens" [batch].
std::span<const std::uint8_t> preprocessor_model(std::size_t bands);

}  // namespace lumra::asr::whisper
