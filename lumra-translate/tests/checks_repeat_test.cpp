#include "lumra/translate/checks/repeat.hpp"

#include <gtest/gtest.h>

namespace lumra::translate::checks {
namespace {

using Lines = std::vector<std::string>;

TEST(RepeatsContext, HalfTheLettersInSharedRunsOfFive) {
  // Four letters never repeat, whatever the lines.
  EXPECT_FALSE(repeat::repeats_context("abcd", Lines{"abcd"}));
  // Exactly half the letters in a shared run of five: inclusive bound.
  EXPECT_TRUE(repeat::repeats_context("abcdeVWXYZ", Lines{"xxabcdexx"}));
  EXPECT_FALSE(repeat::repeats_context("abcdUVWXYZ", Lines{"xxabcdxx"}));
  // Many runs of four do not count.
  EXPECT_FALSE(repeat::repeats_context("abcd-efgh-ijkl", Lines{"abcd", "efgh", "ijkl"}));
  // Runs from different lines add up.
  EXPECT_TRUE(repeat::repeats_context("hello there world", Lines{"hello", "world"}));
  EXPECT_FALSE(repeat::repeats_context("hello there world", Lines{"hello"}));
  // Case matters.
  EXPECT_FALSE(repeat::repeats_context("HELLO WORLD", Lines{"hello world"}));
  EXPECT_FALSE(repeat::repeats_context("hello world", Lines{}));
  // An answer that copies a context line repeats it.
  EXPECT_TRUE(repeat::repeats_context("회의를 시작합시다", Lines{"회의를 시작합시다"}));
  // A speaker who says the same thing again: its translation shares no letters with
  // the source-language context, and a short "OK, OK" is under five letters anyway.
  EXPECT_FALSE(repeat::repeats_context("Let's start the meeting", Lines{"회의를 시작합시다"}));
  EXPECT_FALSE(repeat::repeats_context("네, 네", Lines{"네, 네", "네"}));
  // A new line that shares a name and a short phrase with the context is its own line.
  EXPECT_FALSE(repeat::repeats_context("Halvor will send the updated budget tomorrow",
                                       Lines{"Halvor said hello"}));
}

TEST(RepeatsContext, Letters) {
  EXPECT_EQ(repeat::letters("A-b c!1 한"), "Abc1한");
  EXPECT_EQ(repeat::letters(""), "");
}

TEST(Hallucination, MatchesWith) {
  std::vector<std::string_view> phrases{"thank you for watching", "subtitles by*", "...", "구독"};
  EXPECT_TRUE(hallucination::matches_with("Thank you for watching!", phrases, false));
  EXPECT_TRUE(hallucination::matches_with("Thank you for watching. Thank you for watching.",
                                          phrases, false));
  EXPECT_FALSE(hallucination::matches_with("Thank you for watching the demo", phrases, true));
  EXPECT_TRUE(hallucination::matches_with("Subtitles by the community", phrases, true));
  EXPECT_FALSE(hallucination::matches_with("Subtitles by the community", phrases, false));
  EXPECT_FALSE(hallucination::matches_with("!!!", phrases, true));
  EXPECT_FALSE(hallucination::matches_with("...", std::vector<std::string_view>{"..."}, true));
  EXPECT_TRUE(hallucination::matches_with("구독 구독 구독", phrases, false));
  EXPECT_FALSE(hallucination::matches_with("구독", std::vector<std::string_view>{}, true));
  EXPECT_FALSE(hallucination::matches_with("abc", std::vector<std::string_view>{"*"}, true));
}

TEST(Hallucination, Normalize) {
  EXPECT_EQ(hallucination::normalize("Thank You, ALL!"), "thankyouall");
}

}  // namespace
}  // namespace lumra::translate::checks
