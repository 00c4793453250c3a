// Numbers written out by a small generator in each language read back to the same value.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include <fmt/format.h>

#include "lang/ko_detail.hpp"
#include "lumra/base/text.hpp"
#include "lumra/numguard/lang/en.hpp"
#include "lumra/numguard/lang/es.hpp"
#include "lumra/numguard/lang/han.hpp"

namespace lumra::numguard {
namespace {

constexpr int kRounds = 400;

std::u32string base_chars(const std::string& s) { return base::text::to_u32(s); }

std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    if (w.empty()) continue;
    if (!out.empty()) out.push_back(' ');
    out += w;
  }
  return out;
}

// --- English ----------------------------------------------------------------------------

std::string en_below_thousand(std::uint64_t n) {
  static const char* kOnes[] = {"",        "one",     "two",       "three",    "four",
                                "five",    "six",     "seven",     "eight",    "nine",
                                "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
  static const char* kTens[] = {"",      "",      "twenty",  "thirty", "forty",
                                "fifty", "sixty", "seventy", "eighty", "ninety"};
  std::vector<std::string> w;
  if (n >= 100) {
    w.push_back(kOnes[n / 100]);
    w.push_back("hundred");
    n %= 100;
  }
  if (n >= 20) {
    w.push_back(kTens[n / 10]);
    n %= 10;
  }
  if (n > 0) w.push_back(kOnes[n]);
  return join(w);
}

std::string en_words(std::uint64_t n) {
  if (n == 0) return "zero";
  static const std::pair<std::uint64_t, const char*> kScales[] = {{1000000000000ULL, "trillion"},
                                                                  {1000000000ULL, "billion"},
                                                                  {1000000ULL, "million"},
                                                                  {1000ULL, "thousand"}};
  std::vector<std::string> w;
  for (const auto& [scale, name] : kScales) {
    if (n >= scale) {
      w.push_back(en_below_thousand(n / scale) + " " + name);
      n %= scale;
    }
  }
  w.push_back(en_below_thousand(n));
  return join(w);
}

std::string with_commas(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// --- Spanish ----------------------------------------------------------------------------

std::string es_below_thousand(std::uint64_t n, bool before_scale) {
  static const char* kUnits[] = {"",
                                 "uno",
                                 "dos",
                                 "tres",
                                 "cuatro",
                                 "cinco",
                                 "seis",
                                 "siete",
                                 "ocho",
                                 "nueve",
                                 "diez",
                                 "once",
                                 "doce",
                                 "trece",
                                 "catorce",
                                 "quince",
                                 "dieciséis",
                                 "diecisiete",
                                 "dieciocho",
                                 "diecinueve",
                                 "veinte",
                                 "veintiuno",
                                 "veintidós",
                                 "veintitrés",
                                 "veinticuatro",
                                 "veinticinco",
                                 "veintiséis",
                                 "veintisiete",
                                 "veintiocho",
                                 "veintinueve"};
  static const char* kTens[] = {"",          "",        "",        "treinta", "cuarenta",
                                "cincuenta", "sesenta", "setenta", "ochenta", "noventa"};
  static const char* kHundreds[] = {
      "",           "ciento",      "doscientos",  "trescientos", "cuatrocientos",
      "quinientos", "seiscientos", "setecientos", "ochocientos", "novecientos"};
  std::vector<std::string> w;
  if (n == 100) return "cien";
  if (n >= 100) {
    w.push_back(kHundreds[n / 100]);
    n %= 100;
  }
  if (n >= 30) {
    w.push_back(kTens[n / 10]);
    if (n % 10) {
      w.push_back("y");
      w.push_back(n % 10 == 1 && before_scale ? "un" : kUnits[n % 10]);
    }
  } else if (n > 0) {
    w.push_back(n == 1 && before_scale ? "un" : n == 21 && before_scale ? "veintiún" : kUnits[n]);
  }
  return join(w);
}

std::string es_words(std::uint64_t n) {
  if (n == 0) return "cero";
  std::vector<std::string> w;
  const std::uint64_t millions = n / 1000000;
  n %= 1000000;
  if (millions == 1) {
    w.push_back("un millón");
  } else if (millions > 1) {
    w.push_back(es_below_thousand(millions, true) + " millones");
  }
  const std::uint64_t thousands = n / 1000;
  n %= 1000;
  if (thousands == 1) {
    w.push_back("mil");
  } else if (thousands > 1) {
    w.push_back(es_below_thousand(thousands, true) + " mil");
  }
  w.push_back(es_below_thousand(n, false));
  return join(w);
}

// --- Korean -----------------------------------------------------------------------------

std::string ko_group(std::uint64_t n) {
  static const char* kDigits[] = {"", "일", "이", "삼", "사", "오", "육", "칠", "팔", "구"};
  static const char* kUnits[] = {"천", "백", "십", ""};
  std::string out;
  const std::uint64_t parts[] = {n / 1000, n / 100 % 10, n / 10 % 10, n % 10};
  for (int k = 0; k < 4; ++k) {
    if (parts[k] == 0) continue;
    if (parts[k] > 1 || k == 3) out += kDigits[parts[k]];
    out += kUnits[k];
  }
  return out;
}

std::string ko_sino(std::uint64_t n) {
  static const std::pair<std::uint64_t, const char*> kBig[] = {
      {1000000000000ULL, "조"}, {100000000ULL, "억"}, {10000ULL, "만"}};
  std::string out;
  for (const auto& [scale, name] : kBig) {
    if (n >= scale) {
      const std::uint64_t g = n / scale;
      out += (g == 1 ? "" : ko_group(g)) + name;
      n %= scale;
    }
  }
  return out + ko_group(n);
}

std::string ko_digits(std::uint64_t n) {
  std::vector<std::string> w;
  if (n >= 100000000) w.push_back(fmt::format("{}억", n / 100000000));
  if (n / 10000 % 10000) w.push_back(fmt::format("{}만", n / 10000 % 10000));
  if (n % 10000 || w.empty()) w.push_back(std::to_string(n % 10000));
  return join(w);
}

std::string ko_native(unsigned n) {  // 2 to 99, before a counter
  static const char* kTens[] = {"",   "열",   "스물", "서른", "마흔",
                                "쉰", "예순", "일흔", "여든", "아흔"};
  static const char* kUnits[] = {"",     "한",   "두",   "세",   "네",
                                 "다섯", "여섯", "일곱", "여덟", "아홉"};
  if (n == 20) return "스무";
  return std::string(kTens[n / 10]) + kUnits[n % 10];
}

// --- Chinese and Japanese -----------------------------------------------------------------

std::string han_group(std::uint64_t n, bool leading) {
  static const char* kDigits[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
  static const char* kUnits[] = {"千", "百", "十", ""};
  const std::uint64_t parts[] = {n / 1000, n / 100 % 10, n / 10 % 10, n % 10};
  std::string out;
  bool zero = false;
  bool started = false;
  for (int k = 0; k < 4; ++k) {
    if (parts[k] == 0) {
      zero = started || !leading;
      continue;
    }
    if (zero) out += kDigits[0];
    zero = false;
    if (!(k == 2 && parts[k] == 1 && !started && leading)) out += kDigits[parts[k]];
    out += kUnits[k];
    started = true;
  }
  return out;
}

std::string han_words(std::uint64_t n) {
  if (n == 0) return "零";
  static const std::pair<std::uint64_t, const char*> kBig[] = {{100000000ULL, "亿"},
                                                               {10000ULL, "万"}};
  std::string out;
  bool leading = true;
  for (const auto& [scale, name] : kBig) {
    if (n >= scale) {
      out += han_group(n / scale, leading) + name;
      n %= scale;
      leading = false;
    } else if (!leading && n > 0 && n < scale / 10) {
      out += "零";
    }
  }
  if (n > 0) out += han_group(n, leading);
  return out;
}

// ------------------------------------------------------------------------------------------

bool has_value(const std::vector<double>& values, double v) {
  return std::any_of(values.begin(), values.end(), [&](double x) { return matches(v, x); });
}

std::uint64_t draw(std::mt19937_64& rng) {
  // Spread over magnitudes: small numbers are as common as large ones.
  const int digits = std::uniform_int_distribution<int>(1, 12)(rng);
  std::uint64_t top = 1;
  for (int i = 0; i < digits; ++i) top *= 10;
  return std::uniform_int_distribution<std::uint64_t>(0, top - 1)(rng);
}

TEST(RoundTrip, English) {
  std::mt19937_64 rng(9101);
  lang::en::English en;
  for (int r = 0; r < kRounds; ++r) {
    std::uint64_t n = draw(rng);
    if (n < 2) n += 2;  // a lone "one" is no number
    const std::string words = "we counted " + en_words(n) + " of them";
    SourceNumbers read = en.numbers(words);
    ASSERT_FALSE(read.numbers.empty()) << words;
    EXPECT_EQ(read.numbers.front().value, static_cast<double>(n)) << words;
    const std::string digits = with_commas(n) + " of them";
    read = en.numbers(digits);
    ASSERT_EQ(read.numbers.size(), 1u) << digits;
    EXPECT_EQ(read.numbers[0].value, static_cast<double>(n)) << digits;
    EXPECT_TRUE(has_value(en.values(words), static_cast<double>(n))) << words;
  }
}

TEST(RoundTrip, Spanish) {
  std::mt19937_64 rng(9121);
  lang::es::Spanish es;
  for (int r = 0; r < kRounds; ++r) {
    std::uint64_t n = draw(rng) % 1000000000;
    if (n < 2) n += 2;  // "uno" alone is no source number
    const std::string words = "contamos " + es_words(n) + " personas";
    SourceNumbers read = es.numbers(words);
    ASSERT_FALSE(read.numbers.empty()) << words;
    EXPECT_EQ(read.numbers.front().value, static_cast<double>(n)) << words;
    EXPECT_TRUE(has_value(es.values(words), static_cast<double>(n))) << words;
  }
}

TEST(RoundTrip, Korean) {
  std::mt19937_64 rng(9110);
  lang::ko::Korean ko;
  for (int r = 0; r < kRounds; ++r) {
    const std::uint64_t n = draw(rng) + 1;
    const std::string sino = ko_sino(n);
    EXPECT_EQ(lang::ko::sino_value(base_chars(sino)), static_cast<double>(n)) << sino;
    // The loose reading of a translation takes runs of two characters or more.
    if (n >= 10 && base::text::char_count(sino) >= 2) {
      EXPECT_TRUE(has_value(ko.values(sino + "명"), static_cast<double>(n))) << sino << " " << n;
    }
    const std::string digits = ko_digits(n) + " 명";
    SourceNumbers read = ko.numbers(digits);
    ASSERT_EQ(read.numbers.size(), 1u) << digits;
    EXPECT_EQ(read.numbers[0].value, static_cast<double>(n)) << digits;
    EXPECT_TRUE(has_value(ko.values(digits), static_cast<double>(n))) << digits;
  }
  for (unsigned n = 2; n < 100; ++n) {
    const std::string text = ko_native(n) + " 살이에요";
    SourceNumbers read = ko.numbers(text);
    ASSERT_EQ(read.numbers.size(), 1u) << text;
    EXPECT_EQ(read.numbers[0].value, n) << text;
  }
}

TEST(RoundTrip, ChineseAndJapanese) {
  std::mt19937_64 rng(9104);
  lang::zh::Chinese zh;
  lang::ja::Japanese ja;
  for (int r = 0; r < kRounds; ++r) {
    std::uint64_t n = draw(rng);
    if (n == 1) n = 2;  // a bare 一 with a counter is no number
    const std::string words = han_words(n) + "人";
    SourceNumbers read = zh.numbers(words);
    ASSERT_EQ(read.numbers.size(), 1u) << words;
    EXPECT_EQ(read.numbers[0].value, static_cast<double>(n)) << words;
    EXPECT_TRUE(has_value(ja.values(words), static_cast<double>(n))) << words;
    const std::string digits = std::to_string(n) + "人";
    read = ja.numbers(digits);
    ASSERT_EQ(read.numbers.size(), 1u) << digits;
    EXPECT_EQ(read.numbers[0].value, static_cast<double>(n)) << digits;
  }
}

}  // namespace
}  // namespace lumra::numguard
