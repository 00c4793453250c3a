#pragma once

// The log-mel preprocessors a Whisper recogniser carries: ONNX graphs written by the
// program itself on first use, so that no model file of elsewhere is shipped.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumra::asr::whisper {

// The mel filter bank of the Whisper feature extractor: 201 rows (the one-sided bins
// of a 400-point transform at 16 kHz) by `bands` columns, Slaney scale, area-normalised.
std::vector<double> mel_filters(std::size_t bands);

// The serialised preprocessor model of 80 bands (transform in double precision) or
// 128 bands (single precision). Inputs "waveforms" [batch, N] and "waveforms_lens"
// [batch]; outputs "features" [batch, bands, 3000] and "features_lens" [batch].
std::span<const std::uint8_t> preprocessor_model(std::size_t bands);

}  // namespace lumra::asr::whisper
