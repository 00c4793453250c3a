#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "lumra/vad/pauses.hpp"

namespace lumra::vad::pauses {
namespace {

Scores of(const std::vector<float>& scores) {
  Scores s;
  for (float p : scores) s.push(p);
  return s;
}

using Pos = std::optional<std::uint64_t>;

TEST(Pauses, NearTakesTheLongestOverlappingRunEarliestOnTies) {
  const float l = 0.35f;
  // runs: [2,4) [6,7) [9,11) [14,17) ongoing [19,20)
  Scores s = of({.9f, .9f, .1f, .1f, .9f, .9f, .1f, .9f, .9f, .2f,
                 .3f, .9f, .9f, .9f, .1f, .1f, .1f, .9f, .9f, .1f});
  EXPECT_EQ(s.pause_near(0, 20 * 512, l), Pos(14 * 512 + 768));
  EXPECT_EQ(s.pause_near(0, 12 * 512, l), Pos(3 * 512));  // tie [2,4) and [9,11)
  EXPECT_EQ(s.pause_near(5 * 512, 12 * 512, l), Pos(10 * 512));
  // The span has to overlap the run: touching its end is not enough.
  EXPECT_EQ(s.pause_near(4 * 512, 9 * 512, l), std::nullopt);
  EXPECT_EQ(s.pause_near(4 * 512 - 1, 9 * 512, l), Pos(3 * 512));
  EXPECT_EQ(s.pause_near(4 * 512, 9 * 512 + 1, l), Pos(10 * 512));
  // A one-frame run is not a pause, an ongoing two-frame run is.
  Scores t = of({.9f, .1f, .9f, .1f, .1f});
  EXPECT_EQ(t.pause_near(0, 5 * 512, l), Pos(4 * 512));
  // At the level is not below it; NaN is not below either.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(of({.35f, .35f, .35f}).pause_near(0, 5000, l), std::nullopt);
  EXPECT_EQ(of({.1f, nan, .1f}).pause_near(0, 5000, l), std::nullopt);
  EXPECT_EQ(of({}).pause_near(0, 5000, l), std::nullopt);
}

TEST(Pauses, WithinTakesTheLatestFinishedRunInsideTheSpan) {
  const float l = 0.35f;
  Scores s = of({.1f, .1f, .9f, .1f, .1f, .9f, .1f, .1f, .1f, .9f, .1f, .1f});
  EXPECT_EQ(s.pause_within(0, 12 * 512, 0, l), Pos(7 * 512 + 256));
  EXPECT_EQ(s.pause_within(0, 6 * 512, 0, l), Pos(4 * 512));
  EXPECT_EQ(s.pause_within(512, 6 * 512, 0, l), Pos(4 * 512));
  EXPECT_EQ(s.pause_within(3 * 512 + 1, 6 * 512, 0, l), std::nullopt);
  // A run that ends exactly where the span ends is inside it.
  EXPECT_EQ(s.pause_within(0, 9 * 512, 0, l), Pos(7 * 512 + 256));
  EXPECT_EQ(s.pause_within(0, 9 * 512 - 1, 0, l), Pos(4 * 512));
  EXPECT_EQ(s.pause_within(0, 12 * 512, 1025, l), Pos(7 * 512 + 256));
  EXPECT_EQ(s.pause_within(0, 6 * 512, 1025, l), std::nullopt);
}

TEST(Pauses, RingKeepsFiveHundredScores) {
  Scores s;
  s.push(0.1f);
  s.push(0.1f);
  for (int i = 0; i < 498; ++i) s.push(0.9f);
  EXPECT_EQ(s.size(), 500u);
  EXPECT_EQ(s.base(), 0u);
  EXPECT_EQ(s.pause_near(0, 1u << 30, 0.35f), Pos(512));
  s.push(0.9f);
  EXPECT_EQ(s.base(), 512u);
  EXPECT_EQ(s.at(0), 0.1f);
  EXPECT_EQ(s.pause_near(0, 1u << 30, 0.35f), std::nullopt);
  s.clear();
  EXPECT_EQ(s.size(), 0u);
  EXPECT_EQ(s.base(), 0u);
}

}  // namespace
}  // namespace lumra::vad::pauses
