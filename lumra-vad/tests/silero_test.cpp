#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "lumra/vad/silero.hpp"

namespace lumra::vad {
namespace {

std::vector<float> tone(float hz, std::size_t offset = 0) {
  std::vector<float> x(kFrameSamples);
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = 0.4f * std::sin(2.0f * 3.14159265f * hz * static_cast<float>(i + offset) / 16000.0f);
  return x;
}

bool all_zero(std::span<const float> v) {
  return std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; });
}

TEST(Silero, CarriesContextAndStateFromFrameToFrame) {
  auto s = Silero::create();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_TRUE(all_zero(s->context()));
  EXPECT_TRUE(all_zero(s->state()));

  auto quiet = s->probability(std::vector<float>(kFrameSamples, 0.0f));
  ASSERT_TRUE(quiet) << quiet.error().message();
  EXPECT_GE(*quiet, 0.0f);
  EXPECT_LT(*quiet, 0.2f);
  EXPECT_FALSE(all_zero(s->state()));

  const auto frame = tone(220);
  auto first = s->probability(frame);
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::equal(frame.end() - 64, frame.end(), s->context().begin()));

  // Clearing forgets everything: the same frames give the same scores again.
  s->clear();
  EXPECT_TRUE(all_zero(s->context()));
  EXPECT_TRUE(all_zero(s->state()));
  auto again_quiet = s->probability(std::vector<float>(kFrameSamples, 0.0f));
  auto again_first = s->probability(frame);
  EXPECT_EQ(*again_quiet, *quiet);
  EXPECT_EQ(*again_first, *first);

  // Another context changes the score of the same frame.
  auto fresh = Silero::create();
  auto without_history = fresh->probability(frame);
  EXPECT_NE(*without_history, *first);
}

TEST(Silero, WrongFrameLengthFailsWithoutTouchingTheState) {
  auto s = Silero::create();
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->probability(tone(300)));
  const std::vector<float> state(s->state().begin(), s->state().end());
  const std::vector<float> context(s->context().begin(), s->context().end());
  auto r = s->probability(std::vector<float>(480, 0.1f));
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::ranges::equal(state, s->state()));
  EXPECT_TRUE(std::ranges::equal(context, s->context()));
}

}  // namespace
}  // namespace lumra::vad
