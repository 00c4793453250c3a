#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "lumra/separate/stream.hpp"

namespace lumra::separate::fakes {

// Answers every call through a function the test gives.
class FakeMasker final : public Masker {
 public:
  using Answer = std::function<std::expected<Masks, Error>(std::size_t frames)>;
  explicit FakeMasker(Answer answer, std::shared_ptr<std::size_t> calls = nullptr)
      : answer_(std::move(answer)), calls_(std::move(calls)) {}
  std::expected<Masks, Error> masks(std::span<const float>, std::span<const float>,
                                    std::span<const float>, std::size_t frames) override {
    if (calls_) ++*calls_;
    return answer_(frames);
  }

 private:
  Answer answer_;
  std::shared_ptr<std::size_t> calls_;
};

inline Masks constant_masks(std::size_t frames, float value) {
  Masks m;
  for (std::size_t r = 0; r < 3; ++r) m[r].assign(frames * kModelBins[r], value);
  return m;
}

inline std::unique_ptr<Masker> constant_masker(float value) {
  return std::make_unique<FakeMasker>([value](std::size_t frames) -> std::expected<Masks, Error> {
    return constant_masks(frames, value);
  });
}

// Voice-like test audio: a few harmonics with a moving pitch over faint noise.
inline std::vector<float> test_audio(std::size_t n, unsigned seed = 3) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::vector<float> x(n);
  double phase = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 16000;
    phase += 2 * M_PI * (150 + 40 * std::sin(2 * M_PI * 0.9 * t)) / 16000;
    double v = 0;
    for (int h = 1; h <= 5; ++h) v += std::sin(h * phase) / h;
    x[i] = static_cast<float>(0.2 * v) + noise(rng);
  }
  return x;
}

}  // namespace lumra::separate::fakes
