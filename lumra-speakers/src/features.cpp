#include "features.hpp"

#include <cmath>
#include <complex>
#include <numbers>

namespace lumra::speakers {

namespace {

constexpr float kPreEmphasis = 0.97f;
constexpr float kEnergyFloor = 1.1920929e-7f;  // 2^-23
constexpr float kMelStep = 0.5493775f;         // mel of 7600 Hz over 81
constexpr float kHzPerBin = 31.25f;            // 16000 / 512
constexpr float kLogStep = 0.06875178f;        // ln(6.4) / 27
constexpr float kDeviationGuard = 1e-5f;

float mel_to_hz(float mel) {
  return mel <= 15.0f ? mel * 200.0f / 3.0f : 1000.0f * std::exp((mel - 15.0f) * kLogStep);
}

Tables build() {
  Tables t{};
  for (std::size_t n = 0; n < kFrameLength; ++n) {
    t.window[n] = static_cast<float>(
        0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / kFrameLength));
  }
  t.filters = mel_filters();
  t.fft = base::RealFft::of(kFftSize);
  return t;
}

}  // namespace

const Tables& Tables::get() {
  // Never freed: callers on any thread may hold it until the process ends.
  static const Tables* tables = new Tables(build());
  return *tables;
}

std::vector<MelFilter> mel_filters() {
  std::vector<MelFilter> filters(kMelBands);
  for (std::size_t i = 0; i < kMelBands; ++i) {
    const float lo = mel_to_hz(static_cast<float>(i) * kMelStep);
    const float centre = mel_to_hz(static_cast<float>(i + 1) * kMelStep);
    const float hi = mel_to_hz(static_cast<float>(i + 2) * kMelStep);
    const float area = 2.0f / (hi - lo);
    auto& filter = filters[i];
    for (std::size_t l = 0; l < kPowerBins; ++l) {
      const float f = kHzPerBin * static_cast<float>(l);
      if (!(lo < f && f < hi)) continue;
      const float rise = f <= centre ? (f - lo) / (centre - lo) : (hi - f) / (hi - centre);
      if (filter.weights.empty()) filter.first = static_cast<std::uint32_t>(l);
      filter.weights.push_back(rise * area);
    }
  }
  return filters;
}

std::vector<float> features(std::span<const float> samples) {
  if (samples.size() < kFrameLength) return {};
  const std::size_t frames = 1 + (samples.size() - kFrameLength) / kFrameStep;
  std::vector<float> out(frames * kMelBands, 0.0f);
  const Tables& tables = Tables::get();
  std::array<float, kFftSize> x;
  std::array<std::complex<float>, kPowerBins> spectrum;
  std::array<float, kPowerBins> power;
  for (std::size_t t = 0; t < frames; ++t) {
    const float* frame = samples.data() + t * kFrameStep;
    std::copy(frame, frame + kFrameLength, x.begin());
    std::fill(x.begin() + kFrameLength, x.end(), 0.0f);
    for (std::size_t i = kFrameLength - 1; i >= 1; --i) x[i] -= kPreEmphasis * x[i - 1];
    x[0] -= kPreEmphasis * x[0];
    for (std::size_t i = 0; i < kFrameLength; ++i) x[i] *= tables.window[i];
    tables.fft->forward(x.data(), spectrum.data());
    for (std::size_t k = 0; k < kPowerBins; ++k) power[k] = std::norm(spectrum[k]);
    float* row = out.data() + t * kMelBands;
    for (std::size_t m = 0; m < kMelBands; ++m) {
      const auto& filter = tables.filters[m];
      float e = 0;
      const std::size_t span = std::min(filter.weights.size(), kPowerBins - filter.first);
      for (std::size_t i = 0; i < span; ++i) e += power[filter.first + i] * filter.weights[i];
      // A NaN energy fails the comparison and takes the floor too.
      row[m] = std::log(e > kEnergyFloor ? e : kEnergyFloor);
    }
  }
  // Sums in double precision: a band that is the same in every frame (silence) then
  // has a mean equal to its value and normalises to exactly zero.
  const double count = static_cast<double>(frames);
  for (std::size_t m = 0; m < kMelBands; ++m) {
    double sum = 0;
    for (std::size_t t = 0; t < frames; ++t) sum += out[t * kMelBands + m];
    const auto mean = static_cast<float>(sum / count);
    double squares = 0;
    for (std::size_t t = 0; t < frames; ++t) {
      const double d = out[t * kMelBands + m] - mean;
      squares += d * d;
    }
    const auto deviation = static_cast<float>(std::sqrt(squares / count));
    for (std::size_t t = 0; t < frames; ++t) {
      float& v = out[t * kMelBands + m];
      v = (v - mean) / (deviation + kDeviationGuard);
    }
  }
  return out;
}

std::vector<float> unit(std::vector<float> v) {
  float squares = 0;
  for (float x : v) squares += x * x;
  const float norm = std::sqrt(squares) + 1e-9f;
  for (float& x : v) x /= norm;
  return v;
}

}  // namespace lumra::speakers
