#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "lumra/vad/normalize.hpp"

namespace lumra::vad {
namespace {

TEST(Normalizer, SilenceSettlesAtTheFloorAndNoiseIsAmplifiedUntilClamped) {
  Normalizer n;
  std::vector<float> zeros(512, 0.0f);
  n.apply(zeros);
  EXPECT_DOUBLE_EQ(n.level(), 0.05 * std::pow(0.999, 512.0 / 800.0));
  for (int i = 0; i < 20000; ++i) n.apply(zeros);
  EXPECT_DOUBLE_EQ(n.level(), 0.001);

  std::vector<float> faint(512, 0.0004f);
  faint[7] = -0.003f;
  faint[9] = 0.003f;
  n.apply(faint);
  EXPECT_DOUBLE_EQ(n.level(), static_cast<double>(0.003f));
  // Gain 0.5 / 0.003: the two peaks sit at half scale.
  EXPECT_NEAR(faint[0], 0.0004f * static_cast<float>(0.5 / static_cast<double>(0.003f)), 1e-6);
  EXPECT_FLOAT_EQ(faint[9], 0.5f);
  EXPECT_FLOAT_EQ(faint[7], -0.5f);

  Normalizer floor;
  floor.set_level(0.001);
  std::vector<float> x(512, 0.0f);
  x[0] = 0.0005f;
  x[1] = -0.0009f;
  x[2] = 0.01f;  // one peak: the level follows the second largest magnitude
  floor.apply(x);
  EXPECT_NEAR(floor.level(), 0.0009 + 0.489 * (0.01 - 0.0009), 1e-6);
}

TEST(Normalizer, SinglePeakDoesNotSetTheLevelAndProductsAreClamped) {
  std::vector<float> x(512, 0.0f);
  x[100] = 1.0f;
  x[200] = -0.2f;
  x[300] = 0.19f;
  Normalizer n;
  n.apply(x);
  const double h = 511 * 0.999;
  const auto p = static_cast<float>(0.2 + (h - std::trunc(h)) * 0.8);
  EXPECT_NEAR(p, 0.591, 0.001);
  EXPECT_DOUBLE_EQ(n.level(), static_cast<double>(p));
  const auto gain = static_cast<float>(0.5 / static_cast<double>(p));
  EXPECT_EQ(x[100], 1.0f * gain > 1.0f ? 1.0f : 1.0f * gain);
  EXPECT_FLOAT_EQ(x[200], -0.2f * gain);
  EXPECT_FLOAT_EQ(x[300], 0.19f * gain);

  // A lone peak above the level's gain goes beyond full scale and is clamped.
  for (float sign : {1.0f, -1.0f}) {
    Normalizer c;
    std::vector<float> y(512, 0.001f);
    y[0] = sign;
    c.apply(y);
    EXPECT_GT(0.5 / c.level(), 1.0);
    EXPECT_EQ(y[0], sign);
  }
}

TEST(Normalizer, EmptyFrameAndNaNLeaveTheLevelSound) {
  Normalizer n;
  std::vector<float> none;
  n.apply(none);
  EXPECT_DOUBLE_EQ(n.level(), 0.05);
  std::vector<float> x(512, 0.2f);
  x[3] = std::numeric_limits<float>::quiet_NaN();
  x[4] = std::numeric_limits<float>::quiet_NaN();
  n.apply(x);
  EXPECT_FALSE(std::isnan(n.level()));
  EXPECT_GE(n.level(), 0.001);
}

}  // namespace
}  // namespace lumra::vad
