#include "lumra/asr/language.hpp"

#include <gtest/gtest.h>

namespace lumra::asr {
namespace {

std::optional<LanguageGuess> guess(const char* language, float probability) {
  return LanguageGuess{language, probability};
}

TEST(LanguageVote, StartsWithThePrimarySubtag) {
  const LanguageVote vote("en-US");
  EXPECT_EQ(vote.current, "en");
  EXPECT_TRUE(vote.recent.empty());
  EXPECT_EQ(vote.window, 5u);
  EXPECT_EQ(vote.needed, 3u);
  EXPECT_EQ(vote.min_seconds, 3.0f);
  EXPECT_EQ(vote.min_probability, 0.8f);
}

TEST(LanguageVote, SwitchesOnTheThirdAgreeingVote) {
  LanguageVote vote("en");
  EXPECT_EQ(vote.observe(guess("es", 0.9f), 3.0f), (Observation{"es", false, false}));
  EXPECT_EQ(vote.observe(guess("ES-mx", 0.8f), 4.0f), (Observation{"es", false, false}));
  EXPECT_EQ(vote.current, "en");
  EXPECT_EQ(vote.observe(guess("es", 1.0f), 10.0f), (Observation{"es", true, false}));
  EXPECT_EQ(vote.current, "es");
  // Already current: no second switch.
  EXPECT_EQ(vote.observe(guess("es", 1.0f), 10.0f), (Observation{"es", false, false}));
}

TEST(LanguageVote, ShortAndDoubtfulGuessesAreNotCounted) {
  LanguageVote vote("en");
  const struct {
    std::optional<LanguageGuess> guess;
    float seconds;
    Observation want;
  } cases[] = {
      {guess("es", 0.99f), 2.9f, {"en", false, false}},  // too short, not doubtful
      {guess("es", 0.79f), 5.0f, {"en", false, true}},   // long enough, too unsure
      {std::nullopt, 5.0f, {"en", false, false}},
      {guess("es", 0.5f), 1.0f, {"en", false, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(vote.observe(c.guess, c.seconds), c.want);
  EXPECT_TRUE(vote.recent.empty());
}

TEST(LanguageVote, InterleavedVotesAndTheWindow) {
  LanguageVote vote("en");
  for (const char* g : {"es", "fr", "es", "fr"}) {
    EXPECT_FALSE(vote.observe(guess(g, 0.9f), 3.0f).switched) << g;
  }
  EXPECT_TRUE(vote.observe(guess("es", 0.9f), 3.0f).switched);
  EXPECT_EQ(vote.recent, (std::deque<std::string>{"es", "fr", "es", "fr", "es"}));
  // A sixth accepted guess pushes the oldest out.
  vote.observe(guess("de", 0.9f), 3.0f);
  EXPECT_EQ(vote.recent, (std::deque<std::string>{"fr", "es", "fr", "es", "de"}));
  // The next fr pushes an fr out, so it takes two more to reach three of five.
  EXPECT_FALSE(vote.observe(guess("fr", 0.9f), 3.0f).switched);
  EXPECT_TRUE(vote.observe(guess("fr", 0.9f), 3.0f).switched);
  EXPECT_EQ(vote.current, "fr");
}

TEST(LanguageVote, ASwitchBackNeedsFreshVotes) {
  LanguageVote vote("en");
  for (int i = 0; i < 3; ++i) vote.observe(guess("es", 0.9f), 3.0f);
  ASSERT_EQ(vote.current, "es");
  // recent: es es es; two English votes are not enough.
  EXPECT_FALSE(vote.observe(guess("en", 0.9f), 3.0f).switched);
  EXPECT_FALSE(vote.observe(guess("en", 0.9f), 3.0f).switched);
  EXPECT_TRUE(vote.observe(guess("en", 0.9f), 3.0f).switched);
}

TEST(LanguageVote, SureDoesNotChangeTheVote) {
  const LanguageVote vote("en");
  EXPECT_EQ(vote.sure(guess("zh-Hans", 0.8f), 3.0f), "zh");
  EXPECT_EQ(vote.sure(guess("zh", 0.79f), 3.0f), std::nullopt);
  EXPECT_EQ(vote.sure(guess("zh", 0.9f), 2.99f), std::nullopt);
  EXPECT_EQ(vote.sure(std::nullopt, 9.0f), std::nullopt);
  EXPECT_TRUE(vote.recent.empty());
}

}  // namespace
}  // namespace lumra::asr
