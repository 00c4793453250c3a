#include "lang/ko_detail.hpp"

#include <gtest/gtest.h>

#include "print.hpp"

namespace lumra::numguard::lang::ko {
namespace {

SourceNumber num(std::string text, double value, std::uint8_t kind = ANY,
                 std::vector<double> alternatives = {}) {
  return SourceNumber{std::move(text), std::move(alternatives), value, kind};
}

using Numbers = std::vector<SourceNumber>;
using Items = std::vector<std::string>;

TEST(KoreanWords, WordAtAndCore) {
  EXPECT_TRUE(word_at(U"세 반", 2, U"반"));
  EXPECT_FALSE(word_at(U"세 반", 2, U"반에서"));
  EXPECT_FALSE(word_at(U"반드시", 0, U"반"));
  EXPECT_TRUE(word_at(U"반에", 0, U"반"));
  EXPECT_TRUE(word_at(U"반x", 0, U"반"));
  EXPECT_FALSE(word_at(U"반", 5, U"반"));
  EXPECT_EQ(core(U"(3만)"), U"3만");
  EXPECT_EQ(core(U"삼,"), U"삼");
  EXPECT_EQ(core(U"%"), U"");
  EXPECT_TRUE(is_sino(U'조'));
  EXPECT_FALSE(is_sino(U'공'));
}

TEST(KoreanWords, Counted) {
  EXPECT_TRUE(counted(U"개", counters()));
  EXPECT_TRUE(counted(U"개요", counters()));
  EXPECT_FALSE(counted(U"개발", counters()));
  EXPECT_FALSE(counted(U"", counters()));
  EXPECT_TRUE(counted(U"명이었어요", counters()));
  EXPECT_FALSE(counted(U"명이었습니다", counters()));
  EXPECT_TRUE(counted(U"원", money_counters()));
  EXPECT_FALSE(counted(U"원래", money_counters()));
}

TEST(KoreanWords, SinoValue) {
  struct Case {
    const char32_t* text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {U"이십삼", 23},
      {U"만", 10000},
      {U"억만", 100010000},
      {U"삼만오천", 35000},
      {U"백십", 110},
      {U"십", 10},
      {U"십십", std::nullopt},
      {U"십백", std::nullopt},
      {U"이삼", std::nullopt},
      {U"만억", std::nullopt},
      {U"삼 십", std::nullopt},
      {U"", std::nullopt},
      {U"구천구백구십구조", 9999e12},
  };
  for (const Case& c : cases) EXPECT_EQ(sino_value(c.text), c.value);
  EXPECT_EQ(spoken_amount(U"삼십분"), U"삼십");
}

TEST(KoreanWords, SinoAndNativeWords) {
  EXPECT_EQ(sino_word(U"이십오"), num("이십오", 25));
  EXPECT_EQ(sino_word(U"오만"), std::nullopt);
  EXPECT_EQ(sino_word(U"삼"), std::nullopt);
  EXPECT_EQ(sino_word(U"천만에요"), std::nullopt);
  EXPECT_EQ(sino_word(U"삼십분"), num("삼십", 30));
  using Native = std::optional<std::pair<std::u32string, double>>;
  EXPECT_EQ(native_word(U"스무"), (Native{{U"스무", 20}}));
  EXPECT_EQ(native_word(U"세상"), (Native{{U"세", 3}}));
  EXPECT_EQ(native_word(U"스물다섯"), (Native{{U"스물다섯", 25}}));
  EXPECT_EQ(native_word(U"열한"), (Native{{U"열한", 11}}));
  EXPECT_EQ(native_word(U"셋"), Native{});
  EXPECT_EQ(native_word(U"한"), Native{});
  EXPECT_EQ(native_word(U"하나"), Native{});
}

TEST(KoreanWords, PointDigits) {
  auto digits = [](const char32_t* w) -> std::string {
    std::optional<PointReading> r = point_digits(w);
    if (!r) return "-";
    return r->digits + (r->alternative ? "/" + *r->alternative : "") + "|" +
           std::to_string(r->rest.size());
  };
  EXPECT_EQ(digits(U"오"), "5|0");
  EXPECT_EQ(digits(U"오퍼센트"), "5|3");
  EXPECT_EQ(digits(U"삼이"), "3/32|0");
  EXPECT_EQ(digits(U"사이"), "42|0");
  EXPECT_EQ(digits(U"이"), "2|0");
  EXPECT_EQ(digits(U"영"), "0|0");
  EXPECT_EQ(digits(U"오개"), "-");
  EXPECT_EQ(digits(U"퍼센트"), "-");
}

TEST(KoreanWords, TimeUnitHalfAndClock) {
  EXPECT_EQ(time_unit(U"분의", 0), std::nullopt);
  EXPECT_EQ(time_unit(U"년간", 0), (UnitReading{YEARS, 1}));
  EXPECT_EQ(time_unit(U"시간이", 0), (UnitReading{HOURS, 2}));
  EXPECT_EQ(time_unit(U"초", 0), (UnitReading{SECONDS, 1}));
  EXPECT_EQ(time_unit(U"세기에", 0), (UnitReading{CENTURIES, 2}));
  EXPECT_EQ(time_unit(U"분석", 0), std::nullopt);
  EXPECT_EQ(time_unit(U"3분", 5), std::nullopt);

  EXPECT_EQ(half_after(U"시간의 반", 0, false, 3), std::nullopt);
  EXPECT_EQ(half_after(U"시간반이", 0, false, 3), (HalfReading{HOURS, 3.5}));
  EXPECT_EQ(half_after(U"시간 반", 0, false, 3), (HalfReading{HOURS, 3.5}));
  EXPECT_EQ(half_after(U"분 반", 0, false, 2), (HalfReading{MINUTES, 2.5}));
  EXPECT_EQ(half_after(U"개 반", 0, false, 3), (HalfReading{ANY, 3.5}));
  EXPECT_EQ(half_after(U"주말 반", 0, false, 3), (HalfReading{ANY, 3.5}));
  EXPECT_EQ(half_after(U"반", 0, false, 3), std::nullopt);
  EXPECT_EQ(half_after(U" 반", 0, true, 2), (HalfReading{ANY, 2.5}));
  EXPECT_EQ(half_after(U"", 0, false, 2), std::nullopt);

  EXPECT_EQ(on_the_clock(U"시에", 3), std::vector<double>{15});
  EXPECT_EQ(on_the_clock(U"시", 12), std::vector<double>{0});
  EXPECT_EQ(on_the_clock(U"시간", 3), std::vector<double>{});
  EXPECT_EQ(on_the_clock(U"시", 13), std::vector<double>{});
  EXPECT_EQ(on_the_clock(U"시", 2.5), std::vector<double>{});
}

TEST(Korean, SourceNumbers) {
  struct Case {
    const char* text;
    Numbers numbers;
    Items verbatim;
  };
  const Case cases[] = {
      {"", {}, {}},
      {"안녕하세요", {}, {}},
      {"3만 5천 원", {num("3만 5천", 35000)}, {}},
      {"3억 5천만", {num("3억 5천만", 3.5e8)}, {}},
      {"5천3", {num("5천3", 5003)}, {}},
      {"1,000만", {num("1,000만", 1e7)}, {}},
      {"1,000명", {num("1,000", 1000)}, {}},
      {"1,00", {num("1", 1), num("00", 0)}, {}},
      {"v2와 V3", {}, {"v2", "V3"}},
      {"rev2", {}, {}},
      {"1.2.3", {}, {"1.2.3"}},
      {"버전 2.5", {}, {"2.5"}},
      {"2.5 version", {}, {"2.5"}},
      {"버전 3", {num("3", 3)}, {}},
      {"5G 3kg 2nd", {}, {}},
      {"2.5배", {num("2.5", 2.5)}, {}},
      {".5", {}, {}},
      {"50%", {num("50%", 50)}, {}},
      {"3시간 반", {num("3", 3.5, HOURS, {210})}, {}},
      {"2분 반", {num("2", 2.5, MINUTES, {150})}, {}},
      {"1년 반", {num("1", 1.5, YEARS)}, {}},
      {"3시 반", {num("3", 3, ANY, {15})}, {}},
      {"3개 반", {num("3", 3)}, {}},
      {"12시", {num("12", 12, ANY, {0})}, {}},
      {"13시", {num("13", 13)}, {}},
      {"2.5시", {num("2.5", 2.5)}, {}},
      {"이십오", {num("이십오", 25)}, {}},
      {"삼", {}, {}},
      {"오만", {}, {}},
      {"오만 원", {num("오만", 50000)}, {}},
      {"삼억 오천만 원", {num("삼억 오천만", 3.5e8)}, {}},
      {"삼억, 오천만", {num("오천만", 5e7)}, {}},
      {"스물다섯 살", {num("스물다섯", 25)}, {}},
      {"세상", {}, {}},
      {"두부", {}, {}},
      {"한 명", {}, {}},
      {"열한 명", {num("열한", 11)}, {}},
      {"두시", {num("두시", 2, ANY, {14})}, {}},
      {"세 시", {num("세", 3, ANY, {15})}, {}},
      {"세 시간 반", {num("세", 3.5, HOURS, {210})}, {}},
      {"이틀", {num("이틀", 2)}, {}},
      {"하루", {}, {}},
      {"열흘간", {num("열흘간", 10)}, {}},
      {"영 점 오 퍼센트", {num("영 점 오", 0.5)}, {}},
      {"삼 점 오", {}, {}},
      {"버전 이 점 오", {}, {"2.5"}},
      {"일 점 이 점 삼 버전", {}, {"1.2.3"}},
      {"오 점 삼이 퍼센트", {num("오 점 삼이", 5.3, ANY, {5.32})}, {}},
      {"이 점 오배", {num("이 점 오", 2.5)}, {}},
      {"3만", {num("3만", 30000)}, {}},
  };
  for (const Case& c : cases) {
    SourceNumbers got = Korean().numbers(c.text);
    EXPECT_EQ(got.numbers, c.numbers) << c.text;
    EXPECT_EQ(got.verbatim, c.verbatim) << c.text;
  }
}

TEST(Korean, Amounts) {
  struct Case {
    const char* text;
    std::vector<Amount> amounts;
  };
  const Case cases[] = {
      {"", {}},
      {"1,000원", {{1000, ANY}, {1000, ANY}}},
      {"3만 5천 원", {{3, ANY}, {5, ANY}, {35000, ANY}}},
      {"2시간", {{2, HOURS}, {2, HOURS}}},
      {"3분의 1", {{3, ANY}, {3, ANY}, {1, ANY}, {1, ANY}}},
      {"2시간 반", {{2, HOURS}, {2, HOURS}, {2.5, HOURS}}},
      {"2시간 30분", {{2, HOURS}, {2, HOURS}, {30, MINUTES}, {30, MINUTES}, {2.5, HOURS}}},
      {"3분 30초", {{3, MINUTES}, {3, MINUTES}, {30, SECONDS}, {30, SECONDS}, {3.5, MINUTES}}},
      {"1년 6개월", {{1, YEARS}, {1, YEARS}, {6, ANY}, {6, ANY}, {1.5, YEARS}}},
      {"10여 년", {{10, YEARS}, {10, YEARS}}},
      {"1.2.3", {{0, ANY}, {0, ANY}}},
      {"v2", {{2, ANY}, {2, ANY}}},
      {"3억만", {{3, ANY}, {300010000, ANY}, {100010000, ANY}}},  // 억만 as a word too
      {"이십오", {{25, ANY}}},
      {"오만 원", {{50000, ANY}}},
      {"삼", {}},
      {"사이", {}},
      {"십일월", {{11, ANY}}},
      {"스물다섯 살", {{20, ANY}, {25, ANY}}},
      {"두세 명", {{2, ANY}, {2, ANY}, {3, ANY}}},
      {"하루", {{1, ANY}}},
      {"이틀 반", {{2.5, ANY}, {2, ANY}}},
      {"두 시간 반", {{2.5, HOURS}, {2, ANY}}},
      {"사과 세 개", {{3, ANY}}},
      {"셋.", {{3, ANY}}},
      {"세개요?", {{3, ANY}}},
      {"네모난 상자", {{4, ANY}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Korean().amounts(c.text), c.amounts) << c.text;
  EXPECT_EQ(Korean().values("2시간 반"), (std::vector<double>{2, 2, 2.5}));
}

}  // namespace
}  // namespace lumra::numguard::lang::ko
