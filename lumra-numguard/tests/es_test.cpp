#include "lang/es_detail.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "print.hpp"

namespace lumra::numguard::lang::es {
namespace {

SourceNumber num(std::string text, double value, std::vector<double> alternatives = {}) {
  return SourceNumber{std::move(text), std::move(alternatives), value, ANY};
}

using Numbers = std::vector<SourceNumber>;
using Items = std::vector<std::string>;

TEST(Spanish, Tokens) {
  EXPECT_EQ(tokens("Son 10 000 PERSONAS, 2,5% y mp3"),
            (std::vector<std::string>{"son", "10000", "personas", "2,5", "y", "mp", "3"}));
  EXPECT_EQ(tokens("2024 100"), (std::vector<std::string>{"2024", "100"}));
  EXPECT_EQ(tokens("1 000 0000"), (std::vector<std::string>{"1000", "0000"}));
  EXPECT_EQ(tokens("3."), (std::vector<std::string>{"3"}));
  EXPECT_EQ(tokens(""), std::vector<std::string>{});
}

TEST(Spanish, SourceNumbers) {
  struct Case {
    const char* text;
    Numbers numbers;
    Items verbatim;
  };
  const Case cases[] = {
      {"10 000 personas", {num("10000", 10000)}, {}},
      {"1 000 000", {num("1000000", 1e6)}, {}},
      {"2024 100", {num("2024", 2024), num("100", 100)}, {}},
      {"1.500", {num("1.500", 1500, {1.5})}, {}},
      {"2,5", {num("2,5", 2.5)}, {}},
      {"1.234.567", {num("1.234.567", 1234567)}, {}},
      {"1.234,56", {num("1.234,56", 1234.56)}, {}},
      {"1,234.56", {num("1,234.56", 1234.56)}, {}},
      {"1.2.3", {}, {"1.2.3"}},
      {"v2.1", {}, {"v2.1"}},
      {"versión 2.0", {}, {"2.0"}},
      {"v2", {num("2", 2)}, {}},
      {"3 millones", {num("3 millones", 3e6)}, {}},
      {"2,5 millones", {num("2,5 millones", 2.5e6)}, {}},
      {"1.500 millones", {num("1.500 millones", 1.5e9, {1.5e6})}, {}},
      {"3 mil millones", {num("3 mil", 3000)}, {}},
      {"doscientos cincuenta", {num("doscientos cincuenta", 250)}, {}},
      {"treinta y cinco", {num("treinta y cinco", 35)}, {}},
      {"treinta y doce", {num("treinta", 30), num("doce", 12)}, {}},
      {"mil doscientos", {num("mil doscientos", 1200)}, {}},
      {"un millón", {num("un millón", 1e6)}, {}},
      {"mil millones", {num("mil millones", 1e9)}, {}},
      {"un libro", {}, {}},
      {"veinticinco por ciento", {num("veinticinco", 25)}, {}},
      {"veinte cinco", {num("veinte cinco", 25)}, {}},
      {"mp3", {num("3", 3)}, {}},
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    SourceNumbers got = Spanish().numbers(c.text);
    EXPECT_EQ(got.numbers, c.numbers) << c.text;
    EXPECT_EQ(got.verbatim, c.verbatim) << c.text;
  }
}

TEST(Spanish, Values) {
  struct Case {
    const char* text;
    std::vector<double> values;
  };
  const Case cases[] = {
      {"las tres y media", {3, 3, 0.5, 3.5, 30}},
      {"las dos y cuarto", {2, 2, 15}},
      {"dos horas y media", {2, 2, 0.5, 2.5, 30}},
      {"media hora", {0.5, 30}},
      {"un par de horas", {1, 1, 2}},
      {"1.500", {1500, 1.5}},
      {"2,5", {25, 2.5}},
      {"3 mil millones", {3e9}},
      {"el cinco de mayo", {5, 5, 5}},
      {"una docena", {1, 1, 12}},
      {"mil", {1000}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Spanish().values(c.text), c.values) << c.text;
  EXPECT_EQ(Spanish().amounts("2,5"), (std::vector<Amount>{{25, ANY}, {2.5, ANY}}));
}

TEST(Spanish, WordsPastTheRangeOfADoubleAreDropped) {
  std::string text = "un";
  for (int i = 0; i < 40; ++i) text += " billones";
  EXPECT_TRUE(Spanish().numbers(text).numbers.empty());
  for (double v : Spanish().values(text)) EXPECT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace lumra::numguard::lang::es
