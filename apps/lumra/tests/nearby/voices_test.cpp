#include "nearby/voices.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace lumra::nearby {
namespace {

settings::WhisperConfig english() {
  settings::WhisperConfig c;
  c.language = "en";
  return c;
}

TEST(ReadingVoices, EnglishFromTheSystemVoiceBecomesSixteenKilohertz) {
  auto renderer = reading_voices()(english());
  ASSERT_TRUE(renderer);
  ASSERT_TRUE(renderer->speaks("en")) << "no English system voice on this machine";

  auto spoken = renderer->render("Good morning, everyone, and welcome.", "en");
  ASSERT_TRUE(spoken) << spoken.error();
  ASSERT_TRUE(*spoken);
  const Speech& s = **spoken;
  ASSERT_GT(s.rate, 0u);
  const double seconds = static_cast<double>(s.samples.size()) / s.rate;
  EXPECT_GT(seconds, 0.5);
  EXPECT_LT(seconds, 10.0);
  float peak = 0;
  for (float v : s.samples) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.05f);

  // What the talk's voice thread makes of it.
  const std::vector<float> clip =
      s.rate == dub::kRate ? s.samples : dub::resample(s.samples, s.rate);
  EXPECT_NEAR(static_cast<double>(clip.size()) / dub::kRate, seconds, 0.01);
  EXPECT_EQ(dub::wav(clip).size(), 44 + 2 * clip.size());
}

TEST(ReadingVoices, ALanguageNobodySpeaksGivesNothingNotAnError) {
  auto renderer = reading_voices()(english());
  EXPECT_FALSE(renderer->speaks("zz"));
  auto spoken = renderer->render("anything", "zz");
  ASSERT_TRUE(spoken) << spoken.error();
  EXPECT_FALSE(*spoken);
  // The thread's voice over it likewise stays quiet.
  DeviceVoices voice(reading_voices()(english()));
  EXPECT_FALSE(voice.render("anything", "zz"));
  EXPECT_TRUE(voice.render("hello", "en"));
}

}  // namespace
}  // namespace lumra::nearby
