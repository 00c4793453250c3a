// Real-time factor of separation with our model on one minute of 16 kHz audio in
// frames of 512, and the share of that time the transforms would take when FFTW is
// called directly on the same sizes, as many times, with no stream around it.

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "lumra/separate/separate.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using lumra::separate::Error;
using lumra::separate::Masks;
constexpr std::size_t kFrame = 512;
constexpr double kSeconds = 60;

std::vector<float> audio() {
  const auto n = static_cast<std::size_t>(kSeconds * 16000) / kFrame * kFrame;
  std::vector<float> x(n);
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  double phase = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 16000;
    phase += 2 * std::numbers::pi * (140 + 30 * std::sin(2 * std::numbers::pi * 0.7 * t)) / 16000;
    double v = 0;
    if (std::fmod(t, 4.0) < 2.6) {
      for (int h = 1; h <= 8; ++h) v += std::sin(h * phase) / h;
    }
    x[i] = static_cast<float>(0.2 * v) + noise(rng);
  }
  return x;
}

class Ones final : public lumra::separate::Masker {
 public:
  std::expected<Masks, Error> masks(std::span<const float>, std::span<const float>,
                                    std::span<const float>, std::size_t frames) override {
    Masks m;
    for (std::size_t r = 0; r < 3; ++r) m[r].assign(frames * lumra::separate::kModelBins[r], 1.0f);
    return m;
  }
};

struct Timed {
  double seconds = 0;
  std::vector<float> out;
};

Timed separate(lumra::separate::Separator& separator, const std::vector<float>& x) {
  Timed t;
  t.out.reserve(x.size());
  const auto began = Clock::now();
  for (std::size_t at = 0; at < x.size(); at += kFrame) {
    auto part = separator.push(std::span(x).subspan(at, kFrame));
    if (!part) {
      std::fprintf(stderr, "separation failed: %s\n", part.error().message().c_str());
      std::exit(1);
    }
    t.out.insert(t.out.end(), part->begin(), part->end());
  }
  t.seconds = std::chrono::duration<double>(Clock::now() - began).count();
  auto rest = separator.finish();
  t.out.insert(t.out.end(), rest->begin(), rest->end());
  return t;
}

// The forward and inverse transforms the stream makes over the same audio, alone.
double fftw_direct(std::size_t samples) {
  const std::size_t frames = samples / lumra::separate::kHop;
  double seconds = 0;
  for (std::size_t n : lumra::separate::kSizes) {
    std::vector<float> real(n, 0.25f);
    std::vector<std::complex<float>> bins(n / 2 + 1);
    auto* c = reinterpret_cast<fftwf_complex*>(bins.data());
    fftwf_plan forward = fftwf_plan_dft_r2c_1d(static_cast<int>(n), real.data(), c, FFTW_ESTIMATE);
    fftwf_plan inverse = fftwf_plan_dft_c2r_1d(static_cast<int>(n), c, real.data(), FFTW_ESTIMATE);
    const auto began = Clock::now();
    for (std::size_t f = 0; f < frames; ++f) {
      fftwf_execute(forward);
      fftwf_execute(inverse);
      real[0] = 0.25f;
    }
    seconds += std::chrono::duration<double>(Clock::now() - began).count();
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(inverse);
  }
  return seconds;
}

}  // namespace

int main() {
  const auto x = audio();
  const double heard = static_cast<double>(x.size()) / 16000;

  auto model = lumra::separate::Separator::builtin();
  if (!model) {
    std::fprintf(stderr, "%s\n", model.error().message().c_str());
    return 1;
  }
  const Timed with_model = separate(*model, x);

  lumra::separate::Separator ones(std::make_unique<Ones>());
  const Timed without_model = separate(ones, x);
  float worst = 0;
  for (std::size_t k = 0; k < x.size(); ++k) {
    worst = std::max(worst, std::abs(without_model.out[k] - 3.2f * x[k]));
  }

  const double direct = fftw_direct(x.size());
  std::printf("audio: %.0f s in frames of %zu\n", heard, kFrame);
  std::printf("Separator::push with voices.onnx: %.3f s, real-time factor %.4f (Load limit 0.5)\n",
              with_model.seconds, with_model.seconds / heard);
  std::printf("Separator::push with a mask of ones (stream alone): %.3f s, real-time factor %.4f\n",
              without_model.seconds, without_model.seconds / heard);
  std::printf("FFTW alone, same transforms: %.3f s, real-time factor %.4f\n", direct,
              direct / heard);
  std::printf("transforms' share of separation with the model: %.1f%%\n",
              100 * direct / with_model.seconds);
  std::printf("stream alone over FFTW alone: %.2fx\n", without_model.seconds / direct);
  std::printf("largest |output - 3.2 x input| with a mask of ones: %.3g\n", worst);
  return 0;
}
