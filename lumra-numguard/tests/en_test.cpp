#include "lang/en_detail.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "print.hpp"

namespace lumra::numguard::lang::en {
namespace {

SourceNumber num(std::string text, double value, std::uint8_t kind = ANY,
                 std::vector<double> alternatives = {}) {
  return SourceNumber{std::move(text), std::move(alternatives), value, kind};
}

using Numbers = std::vector<SourceNumber>;
using Items = std::vector<std::string>;

TEST(English, Tokens) {
  EXPECT_EQ(tokens("Twenty-five, 3%  ok"),
            (std::vector<std::string>{"Twenty", "-", "five", ",", "3", "%", "ok"}));
  EXPECT_EQ(tokens("café"), (std::vector<std::string>{"caf", "é"}));
  EXPECT_EQ(tokens(""), std::vector<std::string>{});
}

TEST(English, Counted) {
  EXPECT_EQ(counted("hours", 2), num("", 2, HOURS, {120}));
  EXPECT_EQ(counted("minute", 1.5), num("", 1.5, MINUTES, {90}));
  EXPECT_EQ(counted("decades", 3), num("", 3, DECADES, {30}));
  EXPECT_EQ(counted("century", 2), num("", 2, CENTURIES, {200}));
  EXPECT_EQ(counted("seconds", 9), num("", 9, SECONDS));
  EXPECT_EQ(counted("years", 9), num("", 9, YEARS));
  EXPECT_EQ(counted("", 9), num("", 9));
  EXPECT_EQ(counted("apples", 9), num("", 9));
}

TEST(English, DigitNumbers) {
  struct Case {
    const char* text;
    Numbers numbers;
    Items verbatim;
  };
  const Case cases[] = {
      {"3,500 people", {num("3,500", 3500)}, {}},
      {"1,5000", {num("1", 1), num("5000", 5000)}, {}},
      {"1,000,000", {num("1,000,000", 1e6)}, {}},
      {"2.5 million", {num("2.5 million", 2.5e6)}, {}},
      {"10k", {num("10k", 1e4)}, {}},
      {"3rd", {num("3rd", 3)}, {}},
      {"2B", {num("2B", 2e9)}, {}},
      {"5kg", {}, {}},
      {"3pm", {}, {}},
      {"10x", {}, {}},
      {"25%", {num("25%", 25)}, {}},
      {"25 percent", {num("25 percent", 25)}, {}},
      {"2.5 hours", {num("2.5", 2.5, HOURS, {150})}, {}},
      {"90 minutes", {num("90", 90, MINUTES, {5400})}, {}},
      {"2 and a half hours", {num("2 and a half", 2.5, HOURS, {150})}, {}},
      {"2 and a halfway", {num("2", 2)}, {}},
      {"version 2.1", {}, {"2.1"}},
      {"version 2", {num("2", 2)}, {}},
      {"V2 and V2.0", {}, {"V2", "V2.0"}},
      {"1.2.3", {}, {"1.2.3"}},
      {"17.2", {}, {"17.2"}},
      {"3.14159", {num("3.14159", 3.14159)}, {}},
      {"3.141", {num("3.141", 3.141)}, {}},  // a last group of three is no short run
      {"3.14", {}, {"3.14"}},
      {"1.5k", {num("1.5k", 1500)}, {}},
      {"1.x", {}, {"1.x"}},
      {"release 3.100", {}, {"3.100"}},
      {"mp3 A4 .5 rev2", {}, {}},
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    SourceNumbers got = English().numbers(c.text);
    EXPECT_EQ(got.numbers, c.numbers) << c.text;
    EXPECT_EQ(got.verbatim, c.verbatim) << c.text;
  }
}

TEST(English, SpokenNumbers) {
  struct Case {
    const char* text;
    Numbers numbers;
  };
  const Case cases[] = {
      {"twenty-five", {num("twenty", 25)}},
      {"Two hundred and five", {num("Two", 205)}},
      {"one", {}},
      {"one thousand", {num("one", 1000)}},
      {"no one", {}},
      {"a hundred", {}},
      {"three point one four", {num("three", 3.14)}},
      {"two and a half million", {num("two", 2.5e6)}},
      {"one and a half", {num("one", 1.5)}},
      {"nineteen eighty four", {num("nineteen", 1984)}},
      {"twenty twenty", {num("twenty", 2020)}},
      {"nineteen oh five", {num("nineteen", 1905)}},
      {"twelve thirty", {num("twelve", 12), num("thirty", 30)}},
      {"in eleven thirty", {num("eleven", 11), num("thirty", 30)}},
      {"in fifteen twenty", {num("fifteen", 1520)}},
      {"fifteen twenty people", {num("fifteen", 15), num("twenty", 20)}},
      {"nineteen eighties", {num("nineteen", 1980)}},
      {"eleven eighties", {num("eleven", 1180)}},  // a decade follows 11 to 99 only
      {"ninety nine eighties", {num("ninety", 9980)}},
      {"ten eighties", {num("ten", 10)}},
      {"one hundred nineties", {num("one", 100)}},
      {"twenty third", {num("twenty", 23)}},
      {"twenty first", {num("twenty", 20)}},
      {"half an hour", {num("half an hour", 0.5, HOURS, {30})}},
      {"an hour and a half", {num("an hour and a half", 1.5, HOURS, {90})}},
      {"five six", {num("five", 5), num("six", 6)}},
      {"ten five", {num("ten", 10), num("five", 5)}},
      {"three decades", {num("three", 3, DECADES, {30})}},
      {"twenty five minutes", {num("twenty", 25, MINUTES, {1500})}},
      {"nineteen ten people", {num("nineteen", 1910)}},
      {"two million and three", {num("two", 2000003)}},
  };
  for (const Case& c : cases) EXPECT_EQ(English().numbers(c.text).numbers, c.numbers) << c.text;
}

TEST(English, NumbersPastTheRangeOfADoubleAreDropped) {
  std::string words = "one";
  for (int i = 0; i < 200; ++i) words += " hundred";
  const std::string digits = std::string(300, '9') + " trillion and 7";
  for (const std::string& text : {words, digits, std::string(400, '9')}) {
    for (const SourceNumber& n : English().numbers(text).numbers) {
      EXPECT_TRUE(std::isfinite(n.value)) << n.text;
    }
    for (double v : English().values(text)) EXPECT_TRUE(std::isfinite(v));
  }
  EXPECT_EQ(English().numbers(std::string(400, '9') + " and 7").numbers, (Numbers{num("7", 7)}));
}

TEST(English, DigitsComeFirst) {
  EXPECT_EQ(English().numbers("two or 2").numbers, (Numbers{num("2", 2), num("two", 2)}));
}

TEST(English, Values) {
  struct Case {
    const char* text;
    std::vector<double> values;
  };
  const Case cases[] = {
      {"The second of May", {2, 5}},
      {"a dozen", {12}},
      {"twice", {2}},
      {"at noon", {12}},
      {"midnight", {0}},
      {"2.5 hours", {2.5, 150}},
      {"version 2.1", {2.1, 2, 1}},
      {"V2", {2, 2}},
      {"1.2.3", {1, 2, 3}},
      {"1.x", {1}},
      {"a million people", {1e6}},
      {"one million", {1e6, 1}},
      {"no one", {1}},
      {"twenty-five", {25}},
      {"twenty-first", {20, 1}},
      {"the fourteenth", {14}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(English().values(c.text), c.values) << c.text;
  EXPECT_TRUE(English().amounts("").empty());
  EXPECT_EQ(English().amounts("2 hours"), (std::vector<Amount>{{2, ANY}, {120, ANY}}));
}

}  // namespace
}  // namespace lumra::numguard::lang::en
