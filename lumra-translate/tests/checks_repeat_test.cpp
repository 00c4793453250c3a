#include "lumra/translate/checks/repeat.hpp"

#include <gtest/gtest.h>

#include <random>

#include "lumra/base/text.hpp"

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

// The rule written the long way: every letter of the answer against every letter of
// each line, marking the letters of common runs of five or more.
bool repeats_by_every_pair(std::string_view answer, const Lines& context) {
  const std::u32string a = base::text::to_u32(repeat::letters(answer));
  if (a.size() < 5) return false;
  std::vector<bool> marked(a.size(), false);
  for (const auto& line : context) {
    const std::u32string c = base::text::to_u32(repeat::letters(line));
    for (std::size_t i = 0; i < a.size(); ++i)
      for (std::size_t j = 0; j < c.size(); ++j) {
        std::size_t run = 0;
        while (run <= i && run <= j && a[i - run] == c[j - run]) ++run;
        if (run >= 5)
          for (std::size_t k = i + 1 - 5; k <= i; ++k) marked[k] = true;
      }
  }
  std::size_t count = 0;
  for (bool m : marked) count += m;
  return static_cast<double>(count) / static_cast<double>(a.size()) >= 0.5;
}

TEST(RepeatsContext, AgreesWithEveryPairOnRandomLines) {
  std::mt19937 rng(3);
  auto random_line = [&](std::size_t max_len) {
    std::string s(std::uniform_int_distribution<std::size_t>(0, max_len)(rng), 'a');
    for (char& ch : s) ch = "abc -"[std::uniform_int_distribution<int>(0, 4)(rng)];
    return s;
  };
  for (int round = 0; round < 500; ++round) {
    const std::string answer = random_line(40);
    Lines context;
    for (int i = std::uniform_int_distribution<int>(0, 3)(rng); i > 0; --i)
      context.push_back(random_line(30));
    ASSERT_EQ(repeat::repeats_context(answer, context), repeats_by_every_pair(answer, context))
        << answer;
  }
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
