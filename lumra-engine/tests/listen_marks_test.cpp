#include <gtest/gtest.h>

#include "lumra/engine/listen/marks.hpp"

namespace lumra::engine::listen::marks {
namespace {

TEST(Marks, BackChannelTableHoldsFortyEnglishThenFortyKorean) {
  EXPECT_EQ(kBackChannelWords[0], "yeah");
  EXPECT_EQ(kBackChannelWords[39], "makes sense");
  EXPECT_EQ(kBackChannelWords[40], "네");
  EXPECT_EQ(kBackChannelWords[79], "그렇습니다");
}

TEST(Marks, BackChannel) {
  const std::pair<const char*, bool> cases[] = {
      {"Yeah, yeah.", true},        {"I see", true},     {"thank you so much", false},
      {"'okay'", true},             {"uh-huh", true},    {"네 네", true},
      {"", false},                  {"OK 5", false},     {"...", false},
      {"Thank you. Makes sense!", true}, {"sure thing", false}, {"Of course, ok", true},
  };
  for (auto [text, want] : cases) EXPECT_EQ(is_back_channel(text), want) << text;
}

TEST(Marks, Words) {
  const std::pair<const char*, std::size_t> cases[] = {
      {"", 0},   {"hello world", 2},     {"你好", 1},     {"你好吗", 2},
      {"ok ok", 2}, {"안녕하세요 반갑습니다", 2}, {"你好世界", 2}, {"OK你好", 2},
      {"。", 0}, {"- ' -", 0},           {"ひらがな", 2},
  };
  for (auto [text, want] : cases) EXPECT_EQ(words(text), want) << text;
}

TEST(Marks, WorthChecking) {
  const std::pair<const char*, bool> cases[] = {
      {"", true}, {"a", false}, {"한", false}, {"é", false}, {"的", true},
      {"か", true}, {"7", true}, {"%", true}, {"ab", true},
  };
  for (auto [word, want] : cases) EXPECT_EQ(worth_checking(word), want) << word;
}

asr::Transcript transcript(std::vector<std::pair<std::string, float>> tokens) {
  asr::Transcript t;
  float at = 0;
  for (auto& [text, score] : tokens) t.tokens.push_back({text, score, at += 0.3f});
  return t;
}

TEST(Marks, UnsureWordsOnlyForTheLineAsRecognised) {
  auto t = transcript({{" the", 0}, {" market", -1.2f}, {" is", 0}, {" a", -2}, {" 的", -2}});
  std::string line = t.text();
  EXPECT_EQ(unsure_words(t, 5, line), (std::vector<std::string>{"market", "的"}))
      << "a lone Latin letter is dropped, a lone ideograph stays";
  EXPECT_TRUE(unsure_words(t, 5, line + " edited").empty());
  EXPECT_EQ(unsure_words(t, 2, t.text_of(2)), std::vector<std::string>{"market"});

  auto one = transcript({{" market", -3}});
  EXPECT_TRUE(unsure_words(one, 1, one.text()).empty()) << "one word";
  auto reply = transcript({{" yeah", -3}, {" okay", -3}});
  EXPECT_TRUE(unsure_words(reply, 2, reply.text()).empty()) << "a back-channel line";
}

TEST(Marks, UnsureCapLetsOneMarkedLineInTen) {
  UnsureCap cap;
  for (int line = 1; line <= 31; ++line) {
    auto kept = cap.admit({"word"});
    EXPECT_EQ(!kept.empty(), line % 10 == 1) << "line " << line;
  }
  UnsureCap fresh;
  EXPECT_TRUE(fresh.admit({}).empty());
  EXPECT_EQ(fresh.admit({"x", "y"}), (std::vector<std::string>{"x", "y"}))
      << "unmarked lines before it do not hold it back";
}

TEST(Marks, GlossaryMisses) {
  const std::string glossary = "Seoul (서울/서울 시)";
  struct Case {
    const char* source;
    const char* translation;
    std::vector<GlossaryMiss> want;
  };
  const std::vector<GlossaryMiss> miss = {{"Seoul", "서울"}};
  const Case cases[] = {
      {"Seoul's office is open", "서울시 사무실이 열려 있다", {}},
      {"Seoul's office is open", "그 도시의 사무실이 열려 있다", miss},
      {"the seoul office", "그 사무실", miss},
      {"a Seoul-based firm", "그 회사", {}},
      {"nothing here", "아무것도", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glossary_misses(c.source, c.translation, glossary), c.want) << c.source;

  EXPECT_EQ(glossary_misses("Seoul", "없음", "Seoul (서울), Seoul (서울)").size(), 1u);
  EXPECT_TRUE(glossary_misses("seoul", "없음", "seoul (서울)").empty()) << "not a name";
  EXPECT_EQ(glossary_misses("Seoul and Busan", "없음", "Busan ( 부산 / 釜山 ), Seoul (서울)"),
            (std::vector<GlossaryMiss>{{"Busan", "부산"}, {"Seoul", "서울"}}))
      << "glossary order, expected trimmed";
  EXPECT_TRUE(glossary_misses("Seoul", "", "Seoul ( / )").empty()) << "no forms";
  EXPECT_TRUE(glossary_misses("", "", "").empty());
}

TEST(Marks, StillMissedTestsOnlyTheExpectedFormWithoutBlanks) {
  std::vector<GlossaryMiss> misses = {{"Seoul", "서울"}, {"Busan", "부 산"}};
  EXPECT_EQ(still_missed(misses, "서 울에서"), (std::vector<GlossaryMiss>{{"Busan", "부 산"}}));
  EXPECT_TRUE(still_missed(misses, "서울 부산").empty());
  EXPECT_EQ(still_missed(misses, ""), misses);
}

}  // namespace
}  // namespace lumra::engine::listen::marks
