#include <gtest/gtest.h>

#include "lumra/engine/notes/notebook.hpp"
#include "lumra/engine/notes/text.hpp"

namespace lumra::engine::notes {
namespace {

TEST(NotesWeight, CountsDenseCharactersThriceAndSkipsPunctuation) {
  struct Case {
    std::string_view text;
    std::uint64_t weight;
  } cases[] = {
      {"abcde12", 7},           {"회의록", 9},  {" .,!? -- ", 0},    {"", 0},
      {"会議", 6},              {"カタ・カナ", 12},  // the middle dot carries nothing
      {"Ümlaut 3", 7},          {"\xff\xfe", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(weight(c.text), c.weight) << c.text;
}

TEST(NotesWeight, HeardClearlyAllowsAtMostFourTenthsOfFoundTerms) {
  const std::string line = "aaaaaaaa bbbbbbbbb ccc";  // 20
  struct Case {
    std::vector<std::string> found;
    bool clear;
  } cases[] = {
      {{}, true},
      {{"aaaaaaaa"}, true},               // 8 / 20
      {{"bbbbbbbbb"}, false},             // 9 / 20
      {{"aaaaaaaa", "aaaaaaaa"}, true},   // a text listed twice counts once
      {{"aaaaaaaa", "ccc"}, false},       // 11 / 20
      {{"zzzzzzzzzzzz"}, true},           // not in the line
      {{"AAAAAAAAAA"}, true},             // case kept
  };
  for (const auto& c : cases) EXPECT_EQ(heard_clearly(line, c.found), c.clear);
  const std::vector<std::string> one{"a"};
  EXPECT_FALSE(heard_clearly("a", one));  // weight 1 of 1
  EXPECT_TRUE(heard_clearly("", std::vector<std::string>{}));
}

TEST(NotesWeak, TooFewWordsUnlessUnspacedAndShortLines) {
  const std::vector<NoteLine> batch = {
      {"this line is long enough to count", "", std::nullopt, 1},
      {"short one", "", std::nullopt, 2},
  };
  const std::vector<std::uint64_t> long_line{1}, short_line{2}, outside{9};
  struct Case {
    std::string_view text;
    const std::vector<std::uint64_t>* cited;
    std::optional<Weakness> weakness;
  } cases[] = {
      {"Deploy", &long_line, Weakness::TooFewWords},
      {"Deploy tomorrow", &long_line, std::nullopt},
      {"部署服务", &long_line, std::nullopt},  // four ideographs, unspaced
      {"部署", &long_line, Weakness::TooFewWords},
      {"배포하기", &long_line, Weakness::TooFewWords},  // Hangul is never unspaced
      {"Deploy tomorrow", &short_line, Weakness::ShortLines},
      {"Deploy tomorrow", &outside, Weakness::ShortLines},
  };
  for (const auto& c : cases) EXPECT_EQ(weak(c.text, *c.cited, batch), c.weakness) << c.text;
}

TEST(NotesCited, KeepsBatchNumbersSortedOnce) {
  const std::vector<std::uint64_t> numbers{9, 4, 9, 30}, batch{3, 4, 5, 9};
  EXPECT_EQ(cited(numbers, batch), (std::vector<std::uint64_t>{4, 9}));
}

TEST(NotesSentences, EndsOnlyBeforeWhiteSpaceOrTheEnd) {
  using V = std::vector<std::string>;
  struct Case {
    std::string_view text;
    V pieces;
  } cases[] = {
      {"It costs 3.5 euros. Next week.", {"It costs 3.5 euros.", "Next week."}},
      {"Wait... then go", {"Wait...", "then go"}},
      {"会议开始了。我们讨论", {"会议开始了。我们讨论"}},
      {"会议开始了。 我们讨论", {"会议开始了。", "我们讨论"}},
      {"Really?!\tYes! ", {"Really?!", "Yes!"}},
      {"He said \"go.\" Then", {"He said \"go.\" Then"}},
      {"   ", {}},
      {"no end", {"no end"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sentences(c.text), c.pieces) << c.text;
}

TEST(NotesSentences, SentenceOfAddsAFullStopOnlyWhenNeeded) {
  struct Case {
    std::string_view text, out;
  } cases[] = {{"Ship it,", "Ship it,."}, {" Who? ", "Who?"}, {"", "."}, {"끝。", "끝。"},
               {"Done!", "Done!"}};
  for (const auto& c : cases) EXPECT_EQ(sentence_of(c.text), c.out);
}

}  // namespace
}  // namespace lumra::engine::notes
