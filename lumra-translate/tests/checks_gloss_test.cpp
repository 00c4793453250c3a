#include "lumra/translate/checks/gloss.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace lumra::translate::checks::gloss {
namespace {

struct Case {
  const char* source;
  const char* answer;
  const char* want;  // nullptr: nothing removed
};

TEST(Gloss, Stripped) {
  const Case cases[] = {
      {"서울에서 만나요", "Let's meet in Seoul (서울에서)", "Let's meet in Seoul"},
      {"회의 자료를 공유합니다", "I'm sharing the meeting materials (회의 자료)",
       "I'm sharing the meeting materials"},
      {"We discussed the roadmap", "로드맵을 논의했습니다 (roadmap, discuss)",
       "로드맵을 논의했습니다"},
      {"다음 주에 다시 이야기해요", "Let's talk again next week (다시 이야기해요 next week)",
       "Let's talk again next week"},
      {"다음 주에 다시 이야기해요.", "Let's talk again next week (다시 이야기해요 next week)",
       nullptr},
      {"3분기 실적", "third-quarter results (Q3)", nullptr},
      {"2024년 계획", "The 2024 plan (2024)", nullptr},
      {"3월에 출시", "Launch in March (3월)", nullptr},
      // A counter word is no plain number: the bracket stays even with 3 in the answer.
      {"3월에 출시", "Launch on 3 March (3월)", nullptr},
      {"회의 (정기)", "The meeting (정기)", nullptr},
      {"서울", "Seoul (서울）", "Seoul"},
      {"서울", "Seoul （서울)", "Seoul"},
      {"서울에 가요", "I'm going to Seoul (서울).", "I'm going to Seoul."},
      {"서울", "(서울)", nullptr},  // nothing would remain
      {"서울", "Seoul (서울", "Seoul"},
      {"서울 부산", "Seoul (서울) and Busan (부산)", "Seoul and Busan"},
      {"서울", "Seoul (capital) (서울)", "Seoul (capital)"},
      {"", "Seoul (서울)", nullptr},
      {"서울", "", nullptr},
      {"the 21st meeting", "21번째 회의 (21st meeting)", "21번째 회의"},
  };
  for (const auto& c : cases) {
    auto got = stripped(c.source, c.answer);
    if (!c.want) {
      EXPECT_FALSE(got) << c.source << " / " << c.answer << " -> " << got.value_or("");
      EXPECT_EQ(strip(c.source, c.answer), c.answer);
      continue;
    }
    ASSERT_TRUE(got) << c.source << " / " << c.answer;
    EXPECT_EQ(*got, c.want) << c.source << " / " << c.answer;
    EXPECT_EQ(strip(c.source, c.answer), c.want);
  }
}

TEST(Gloss, Number) {
  EXPECT_EQ(number("21st"), 21.0);
  EXPECT_EQ(number("4th"), 4.0);
  EXPECT_EQ(number("2024"), 2024.0);
  EXPECT_EQ(number("th"), std::nullopt);
  EXPECT_EQ(number("3.5"), std::nullopt);
  EXPECT_EQ(number(""), std::nullopt);
  EXPECT_EQ(number("１２"), std::nullopt);
}

TEST(Gloss, Words) {
  EXPECT_EQ(words("Seoul, 서울-역!"), (std::vector<std::string>{"seoul", "서울", "역"}));
}

}  // namespace
}  // namespace lumra::translate::checks::gloss

namespace lumra::translate::checks::gloss {
namespace {

TEST(Gloss, SourceNumbersComeFromTheEnglishReader) {
  // "second" is a number to the English reader, so "2nd" repeats the source.
  auto values = source_values("the second meeting");
  EXPECT_NE(std::find(values.begin(), values.end(), 2.0), values.end());
  EXPECT_EQ(stripped("the second meeting", "2번째 회의 (2nd meeting)"),
            std::optional<std::string>("2번째 회의"));
}

TEST(Gloss, DigitsOfTheSourceAreValues) {
  auto values = source_values("Room 12 at 3");
  EXPECT_NE(std::find(values.begin(), values.end(), 12.0), values.end());
  EXPECT_NE(std::find(values.begin(), values.end(), 3.0), values.end());
}

}  // namespace
}  // namespace lumra::translate::checks::gloss
