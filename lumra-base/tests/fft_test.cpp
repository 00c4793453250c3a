#include "lumra/base/fft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

namespace lumra::base {
namespace {

TEST(RealFft, MatchesADirectTransformAndRoundTrips) {
  std::mt19937 rng(5);
  std::normal_distribution<float> value(0.0f, 1.0f);
  for (std::size_t n : {1u, 2u, 372u, 512u, 743u, 2972u}) {
    SCOPED_TRACE(n);
    const auto fft = RealFft::of(n);
    ASSERT_EQ(fft->size(), n);
    std::vector<float> x(n);
    for (float& v : x) v = value(rng);
    const auto kept = x;
    std::vector<std::complex<float>> bins(n / 2 + 1);
    fft->forward(x.data(), bins.data());
    EXPECT_EQ(x, kept);
    for (std::size_t k : {std::size_t{0}, n / 3, n / 2}) {
      std::complex<double> want = 0;
      for (std::size_t i = 0; i < n; ++i) {
        want += static_cast<double>(x[i]) *
                std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(k * i % n) / n);
      }
      EXPECT_NEAR(bins[k].real(), want.real(), 1e-3 * std::sqrt(n));
      EXPECT_NEAR(bins[k].imag(), want.imag(), 1e-3 * std::sqrt(n));
    }
    std::vector<float> back(n);
    fft->inverse(bins.data(), back.data());
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(back[i] / n, kept[i], 1e-5) << i;
  }
}

TEST(RealFft, OnePlanPerSizeForConcurrentCallers) {
  std::vector<std::shared_ptr<const RealFft>> got(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&got, i] { got[i] = RealFft::of(i % 2 ? 300 + i : 1000); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(got[0], got[2]);
  EXPECT_EQ(got[0], RealFft::of(1000));
  EXPECT_NE(got[1], got[3]);
}

}  // namespace
}  // namespace lumra::base
