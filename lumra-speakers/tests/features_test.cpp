#include "features.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <thread>

namespace lumra::speakers {
namespace {

// The front end computed plainly in double precision: its own mel filters, a direct DFT.
std::vector<double> reference_features(std::span<const float> x) {
  const auto hz = [](double mel) {
    return mel <= 15 ? mel * 200 / 3 : 1000 * std::exp((mel - 15) * std::log(6.4) / 27);
  };
  const double top_mel = 15 + std::log(7600.0 / 1000) / (std::log(6.4) / 27);
  const double step = top_mel / 81;
  const std::size_t frames = 1 + (x.size() - 400) / 160;
  std::vector<double> out(frames * 80);
  for (std::size_t t = 0; t < frames; ++t) {
    std::vector<double> v(400);
    for (std::size_t i = 0; i < 400; ++i) {
      const double previous = i == 0 ? x[160 * t] : x[160 * t + i - 1];
      const double emphasised = x[160 * t + i] - 0.97 * previous;
      v[i] = emphasised * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / 400));
    }
    std::vector<double> power(257);
    for (std::size_t k = 0; k < 257; ++k) {
      std::complex<double> sum = 0;
      for (std::size_t i = 0; i < 400; ++i) {
        sum += v[i] * std::polar(1.0, -2 * std::numbers::pi * double(k * i) / 512);
      }
      power[k] = std::norm(sum);
    }
    for (std::size_t m = 0; m < 80; ++m) {
      const double lo = hz(m * step), c = hz((m + 1) * step), hi = hz((m + 2) * step);
      double e = 0;
      for (std::size_t l = 0; l < 257; ++l) {
        const double f = 31.25 * l;
        if (f <= lo || f >= hi) continue;
        const double w = f <= c ? (f - lo) / (c - lo) : (hi - f) / (hi - c);
        e += power[l] * w * 2 / (hi - lo);
      }
      out[t * 80 + m] = std::log(std::max(e, 1.1920929e-7));
    }
  }
  for (std::size_t m = 0; m < 80; ++m) {
    double mean = 0, squares = 0;
    for (std::size_t t = 0; t < frames; ++t) mean += out[t * 80 + m];
    mean /= frames;
    for (std::size_t t = 0; t < frames; ++t) squares += std::pow(out[t * 80 + m] - mean, 2);
    const double deviation = std::sqrt(squares / frames);
    for (std::size_t t = 0; t < frames; ++t)
      out[t * 80 + m] = (out[t * 80 + m] - mean) / (deviation + 1e-5);
  }
  return out;
}

std::vector<float> voice(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = i / 16000.0;
    x[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * (180 + 60 * t) * t) +
                              0.1 * std::sin(2 * std::numbers::pi * 2400 * t)) +
           noise(rng);
  }
  return x;
}

TEST(Features, MatchAPlainReferenceComputation) {
  for (std::size_t n : {560u, 4000u, 16000u}) {
    SCOPED_TRACE(n);
    const auto x = voice(n, static_cast<unsigned>(n));
    const auto got = features(x);
    const auto want = reference_features(x);
    ASSERT_EQ(got.size(), want.size());
    double worst = 0;
    for (std::size_t i = 0; i < got.size(); ++i)
      worst = std::max(worst, std::abs(got[i] - want[i]));
    EXPECT_LT(worst, 2e-3) << "largest difference";
  }
}

TEST(Features, FrameCounts) {
  struct Case {
    std::size_t samples;
    std::size_t frames;
  };
  for (const auto& c :
       {Case{0, 0}, Case{399, 0}, Case{400, 1}, Case{559, 1}, Case{560, 2}, Case{16000, 98}}) {
    SCOPED_TRACE(c.samples);
    EXPECT_EQ(features(voice(c.samples, 1)).size(), c.frames * kMelBands);
  }
}

TEST(Features, OneFrameAndSilenceNormaliseToZero) {
  for (const auto& x : {voice(400, 2), voice(559, 3), std::vector<float>(16000, 0.0f)}) {
    const auto f = features(x);
    ASSERT_FALSE(f.empty());
    EXPECT_TRUE(std::all_of(f.begin(), f.end(), [](float v) { return v == 0.0f; }));
  }
}

TEST(Features, NonFiniteInputStaysBounded) {
  auto x = voice(4000, 4);
  x[1000] = std::numeric_limits<float>::quiet_NaN();
  x[2000] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(features(x).size(), 23 * kMelBands);  // no crash; values may be NaN
}

TEST(MelFilters, SpanZeroTo7600Hz) {
  const auto filters = mel_filters();
  ASSERT_EQ(filters.size(), 80u);
  // Bin 0 lies on the first filter's lower edge; bins 1 and 2 (31.25 and 62.5 Hz) are in.
  EXPECT_EQ(filters[0].first, 1u);
  EXPECT_EQ(filters[0].weights.size(), 2u);
  std::uint32_t highest = 0;
  for (const auto& f : filters) {
    ASSERT_FALSE(f.weights.empty());
    highest = std::max<std::uint32_t>(highest,
                                      f.first + static_cast<std::uint32_t>(f.weights.size()) - 1);
    double area = 0;
    for (float w : f.weights) area += w * 31.25;
    EXPECT_GT(area, 0.5);  // unit-area triangles, sampled every 31.25 Hz
    EXPECT_LT(area, 1.5);
  }
  EXPECT_EQ(highest, 243u);  // 7593.75 Hz; nothing above 7600 Hz feeds a filter
  EXPECT_EQ(Tables::get().filters, filters);
}

TEST(Tables, BuiltOnceForConcurrentFirstCallers) {
  const auto x = voice(8000, 5);
  const auto want = reference_features(x);
  std::vector<std::vector<float>> got(8);
  std::vector<std::thread> threads;
  for (auto& g : got) threads.emplace_back([&] { g = features(x); });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  EXPECT_EQ(&Tables::get(), &Tables::get());
}

TEST(Unit, ScalesToLengthOne) {
  EXPECT_TRUE(unit({}).empty());
  EXPECT_EQ(unit({0, 0, 0}), (std::vector<float>{0, 0, 0}));
  const auto v = unit({3, 4});
  EXPECT_NEAR(v[0], 0.6f, 1e-6f);
  EXPECT_NEAR(v[1], 0.8f, 1e-6f);
}

}  // namespace
}  // namespace lumra::speakers
