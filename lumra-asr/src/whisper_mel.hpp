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

// The serialised preprocessor model of 80 or 128 bands. Inputs "waveforms" [batch, N] and "waveforms_lens"
// [batch]; outputs "features" [batch, bands, 3000] and "features_lens" [batch].
std::span<const std::uint8_t> preprocessor_model(std::size_t bands);

}  // namespace lumra::asr::whisper
