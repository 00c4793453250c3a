#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "lumra/vad/overlap.hpp"

namespace lumra::vad {
namespace {

constexpr double kRate = 16000;

// A voice-like harmonic tone: the fundamental and a few overtones.
std::vector<float> harmonic(double f0, std::size_t n, double amplitude = 0.3) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    double t = static_cast<double>(i) / kRate;
    double v = 0;
    for (int h = 1; h <= 4; ++h) v += std::sin(2 * std::numbers::pi * f0 * h * t) / h;
    x[i] = static_cast<float>(amplitude * v);
  }
  return x;
}

std::vector<float> mix(std::vector<float> a, const std::vector<float>& b) {
  for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i];
  return a;
}

std::vector<float> noise(std::size_t n, float amplitude = 0.3f) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-amplitude, amplitude);
  std::vector<float> x(n);
  for (float& v : x) v = d(rng);
  return x;
}

TEST(Overlap, TwoVoicesAtAFifthAreFlaggedAnOctaveIsNot) {
  const std::size_t n = 16000;
  struct Case {
    const char* name;
    std::vector<float> x;
    bool overlapped;
  };
  // Periods in a ratio of 1.5 whose common period lies beyond the longest lag (115 at
  // 8 kHz), so no single period explains both voices; octaves share the lower period.
  const std::vector<Case> cases = {
      {"ratio 1.5", mix(harmonic(150, n), harmonic(100, n)), true},
      {"ratio 1.5, lower voice louder", mix(harmonic(180, n, 0.2), harmonic(120, n)), true},
      {"octave", mix(harmonic(150, n), harmonic(75, n)), false},
      {"octave, higher pitch", mix(harmonic(200, n), harmonic(100, n, 0.2)), false},
      {"one voice", harmonic(150, n), false},
      {"noise", noise(n), false},
  };
  for (const auto& c : cases) {
    Overlap o = Overlap::of(c.x);
    // 8000 samples at 8 kHz: frames start every 160 while 486 fit.
    EXPECT_EQ(o.counted, (8000 - 486) / 160 + 1) << c.name;
    // The pipeline's rule: at least 5 flagged frames and 3 % of those counted.
    const bool rule = o.overlapping >= 5 && o.overlapping * 100 >= o.counted * 3;
    EXPECT_EQ(rule, c.overlapped) << c.name << ": " << o.overlapping << " of " << o.counted;
    if (c.overlapped) {
      EXPECT_GT(o.overlapping * 2, o.counted) << c.name;
    }
  }
}

TEST(Overlap, ShortSilentAndQuietInputsCountNothing) {
  EXPECT_EQ(Overlap::of(std::vector<float>(971, 0.3f)), (Overlap{0, 0}));
  EXPECT_EQ(Overlap::of({}), (Overlap{0, 0}));
  EXPECT_EQ(Overlap::of(std::vector<float>(16000, 0.0f)), (Overlap{0, 0}));
  EXPECT_EQ(Overlap::of(harmonic(200, 972)).counted, 1u);
  // Frames 30 dB below the loudest do not count.
  std::vector<float> x = harmonic(200, 16000);
  for (std::size_t i = 8000; i < x.size(); ++i) x[i] *= 0.01f;
  Overlap o = Overlap::of(x);
  EXPECT_LT(o.counted, (8000 - 486) / 160 + 1);
  EXPECT_GT(o.counted, 20u);
  // The gate is 0.001 of the loudest frame's power: 0.0015 of it counts, 0.0007 not.
  for (auto [power, all] : {std::pair{0.0015, true}, std::pair{0.0007, false}}) {
    std::vector<float> y = harmonic(200, 16000);
    for (std::size_t i = 8000; i < y.size(); ++i) y[i] *= static_cast<float>(std::sqrt(power));
    EXPECT_EQ(Overlap::of(y).counted == (8000 - 486) / 160 + 1, all) << power;
  }
}

TEST(Overlap, FrameMeasure) {
  std::vector<float> x(486, 0.0f);
  for (std::size_t i = 371; i < x.size(); ++i) x[i] = 0.5f;
  auto m = overlap::frame(x);
  EXPECT_EQ(m.power, 0.0f);
  EXPECT_FALSE(m.two_voices);

  std::vector<float> y(486, 0.5f);
  m = overlap::frame(y);
  EXPECT_FLOAT_EQ(m.power, 0.25f);
  EXPECT_FALSE(m.two_voices);
}

TEST(Overlap, HalveIsABinomialLowPass) {
  std::vector<float> impulse(10, 0.0f);
  impulse[4] = 16.0f;
  EXPECT_EQ(overlap::halve(impulse), (std::vector<float>{0, 1, 6, 1, 0}));
  EXPECT_EQ(overlap::halve(std::vector<float>{16.0f}).size(), 0u);
  EXPECT_EQ(overlap::halve(std::vector<float>{16.0f, 0, 0}), (std::vector<float>{6.0f}));
  EXPECT_EQ(overlap::halve(std::vector<float>(7, 1.0f)),
            (std::vector<float>{11.0f / 16, 1.0f, 1.0f}));
}

TEST(Overlap, SplitPartsAddUpToTheInput) {
  auto [a, b] = Overlap::split({});
  EXPECT_TRUE(a.empty());
  EXPECT_TRUE(b.empty());

  for (std::size_t n : {1u, 319u, 320u, 5000u, 16001u}) {
    std::vector<float> x = mix(harmonic(200, n), harmonic(133, n));
    auto [voice, rest] = Overlap::split(x);
    ASSERT_EQ(voice.size(), n);
    ASSERT_EQ(rest.size(), n);
    for (std::size_t i = 0; i < n; ++i)
      ASSERT_NEAR(voice[i] + rest[i], x[i], 1e-5) << "n " << n << " at " << i;
  }

  // Unvoiced input stays whole in the first part.
  std::vector<float> x = noise(8000);
  auto [voice, rest] = Overlap::split(x);
  for (std::size_t i = 0; i < x.size(); ++i) {
    ASSERT_NEAR(voice[i], x[i], 1e-6) << i;
    ASSERT_EQ(rest[i], 0.0f) << i;
  }
}

TEST(Overlap, SplitKeepsTheDominantVoiceInTheFirstPart) {
  const std::size_t n = 16000;
  std::vector<float> strong = harmonic(200, n, 0.4);
  std::vector<float> x = mix(strong, harmonic(143, n, 0.1));
  auto [voice, rest] = Overlap::split(x);
  double err_voice = 0, err_input = 0;
  for (std::size_t i = 1000; i < n - 1000; ++i) {
    err_voice += std::pow(voice[i] - strong[i], 2);
    err_input += std::pow(x[i] - strong[i], 2);
  }
  EXPECT_LT(err_voice, err_input * 0.5);
}

}  // namespace
}  // namespace lumra::vad
