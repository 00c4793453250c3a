#include "lumra/asr/korean_numbers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumra/base/text.hpp"

namespace lumra::asr {

void PrintTo(const TimedWord& w, std::ostream* os) {
  *os << "(" << w.text << ", " << w.start << ")";
}

namespace {

namespace text = lumra::base::text;

std::vector<TimedWord> timed(std::initializer_list<const char*> texts) {
  std::vector<TimedWord> out;
  float t = 0.0f;
  for (const char* s : texts) {
    out.push_back({s, t});
    t += 1.0f;
  }
  return out;
}

// Slash-separated words in, texts out.
std::string rewrite(std::string_view slashed) {
  std::vector<TimedWord> in;
  std::size_t start = 0;
  while (start <= slashed.size() && !slashed.empty()) {
    const std::size_t end = std::min(slashed.find('/', start), slashed.size());
    in.push_back({std::string(text::trim(slashed.substr(start, end - start))), 0.0f});
    start = end + 1;
  }
  std::string out;
  for (const TimedWord& w : written_numbers(in)) {
    if (!out.empty()) out += " / ";
    out += w.text;
  }
  return out;
}

TEST(Leading, Values) {
  const struct {
    const char* chars;
    std::optional<Leading> want;
  } cases[] = {
      {"삼천오백", Leading{3500, 4, true}},
      {"이만", Leading{20000, 2, false}},
      {"만", Leading{10000, 1, false}},
      {"십만", Leading{100000, 2, true}},
      {"백천", Leading{100, 1, true}},  // small units must decrease
      {"일만", Leading{10000, 2, false}},
      {"이삼", Leading{2, 1, false}},  // a second pending digit stops
      {"일억이천만", Leading{120000000, 5, true}},
      {"만억", Leading{10000, 1, false}},  // large units must decrease
      {"구천구백구십구조구천구백구십구억구천구백구십구만구천구백구십구",
       Leading{9999999999999999, 31, true}},
      {"사과", Leading{4, 1, false}},
      {"영", std::nullopt},
      {"apple", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(leading(text::to_u32(c.chars)), c.want) << c.chars;
}

TEST(Fraction, Digits) {
  const struct {
    const char* chars;
    std::optional<Fraction> want;
  } cases[] = {
      {"오", Fraction{"5", 1}},       {"영공일", Fraction{"001", 3}},
      {"오퍼센트", Fraction{"5", 1}}, {"오이", Fraction{"5", 1}},  // the trailing 이 is a particle
      {"이", Fraction{"2", 1}},                                    // one character: kept
      {"오이배", Fraction{"52", 2}},                               // not the last character
      {"퍼센트", std::nullopt},       {"십", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fraction(text::to_u32(c.chars)), c.want) << c.chars;
}

TEST(Follows, CountersAndParticles) {
  for (const char* yes : {"", "원", "퍼센트입니다", "%", "에서", "이에요", "쯤", "번째"}) {
    EXPECT_TRUE(follows(text::to_u32(yes))) << yes;
  }
  for (const char* no : {"사과", "요", "x", "ㄱ"}) EXPECT_FALSE(follows(text::to_u32(no))) << no;
}

TEST(Whole, UnitWordsAndTheWordAfter) {
  EXPECT_EQ(whole(text::to_u32("삼천오백원")), (Whole{"3500", 4}));
  EXPECT_EQ(whole(text::to_u32("일억이천만")), (Whole{"1억2000만", 5}));
  EXPECT_EQ(whole(text::to_u32("이만"), text::to_u32("원")), (Whole{"2만", 2}));
  EXPECT_EQ(whole(text::to_u32("이만"), text::to_u32("삼천")), (Whole{"2만", 2}));
  EXPECT_EQ(whole(text::to_u32("이만"), text::to_u32("사과")), std::nullopt);
  EXPECT_EQ(whole(text::to_u32("이만")), std::nullopt);
  EXPECT_EQ(whole(text::to_u32("만원")), std::nullopt);  // one character
  EXPECT_EQ(whole(text::to_u32("삼조원")), (Whole{"3조", 2}));
  EXPECT_EQ(whole(text::to_u32("일조일")), std::nullopt);  // pending digit, not small, rest empty
  EXPECT_EQ(whole(text::to_u32("십억원")), (Whole{"10억", 2}));
  EXPECT_EQ(whole(text::to_u32("이십만오천")), (Whole{"20만5000", 5}));
  EXPECT_EQ(whole(text::to_u32("일만일원")), (Whole{"1만1", 3}));
}

TEST(WrittenNumbers, Rewrites) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"삼천오백원", "3500원"},
      {"삼천오백", "3500"},
      {"삼천오백에서", "3500에서"},
      {"이만 / 원", "2만 / 원"},
      {"이만원", "2만원"},
      {"이만", "이만"},
      {"일", "일"},
      {"삼", "삼"},
      {"이십", "20"},
      {"천만에요", "천만에요"},
      {"삼점오 / 퍼센트", "3.5 / 퍼센트"},
      {"삼점오퍼센트", "3.5퍼센트"},
      {"영점오배", "0.5배"},
      {"삼점 / 오 / 퍼센트", "3.5 / 퍼센트"},
      {"삼점오 / 사과", "삼점오 / 사과"},
      {"삼점오", "삼점오"},
      {"버전 / 삼점오", "버전 / 3.5"},
      {"버전 / 삼점오이", "버전 / 3.5이"},
      {"Version: / 이점영", "Version: / 2.0"},
      {"v / 삼점 / 일", "v / 3.1"},
      {"삼천오백만", "3500만"},
      {"일억이천만", "1억2000만"},
      {"삼조 / 원", "3조 / 원"},
      {"삼십점", "30점"},
      {"\u201C삼십명", "\u201C30명"},
      {"(이십개)", "(20개)"},
      {"hello / world", "hello / world"},
      {"사과 / 이십", "사과 / 20"},
      {"이천이십사년", "2024년"},
      {"십이월", "12월"},
      {"오십퍼센트", "50퍼센트"},
      {"백", "백"},
      {"이만 / 삼천", "2만 / 3000"},   // the next word is a number itself
      {"오점 / 사과", "오점 / 사과"},  // no fraction in the next word
      {"십점이 / 배", "10.2 / 배"},    // the 이 is a digit: the decimal unit follows
      {"영점", "영점"},
      {"점오", "점오"},
      {"이사 / 가요", "이사 / 가요"},  // 이사 (moving house) stays a word
      {"사이", "사이"},
      {"이십일세기", "21세기"},  // a counter, not a word, follows
      {"구구단", "구구단"},
      {"만약", "만약"},
      {"조금", "조금"},
      {"백화점", "백화점"},
      {"천천히", "천천히"},
      {"일일이", "일일이"},
      {"오백만 / 명이", "500만 / 명이"},
      {"이백이십", "220"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite(c.in), c.want) << c.in;
}

TEST(WrittenNumbers, KeepsStartTimesAndMergesDecimalWords) {
  EXPECT_EQ(written_numbers(timed({"삼점", "오", "퍼센트", "이십"})),
            (std::vector<TimedWord>{{"3.5", 0.0f}, {"퍼센트", 2.0f}, {"20", 3.0f}}));
  EXPECT_TRUE(written_numbers({}).empty());
  const auto english = timed({"three", "point", "five"});
  EXPECT_EQ(written_numbers(english), english);
}

}  // namespace
}  // namespace lumra::asr
