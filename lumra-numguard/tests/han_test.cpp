#include "lang/han_detail.hpp"

#include <gtest/gtest.h>

#include "lumra/base/text.hpp"
#include "print.hpp"

namespace lumra::numguard::lang {
namespace {

SourceNumber num(std::string text, double value, std::vector<double> alternatives = {}) {
  return SourceNumber{std::move(text), std::move(alternatives), value, ANY};
}

using Numbers = std::vector<SourceNumber>;
using Items = std::vector<std::string>;

TEST(Han, Normalized) {
  EXPECT_EQ(base::text::to_utf8(han::normalized("１２，０００円 ５０％ ３．５ 1,2 a,1")),
            "12000円 50% 3.5 12 a,1");
}

TEST(Han, SourceNumbers) {
  struct Case {
    const char* text;
    bool japanese;
    Numbers numbers;
    Items verbatim;
  };
  const Case cases[] = {
      {"会议三点开始", false, {num("三", 3, {15})}, {}},
      {"三", false, {}, {}},
      {"一个人", false, {}, {}},
      {"一百二十个", false, {num("一百二十", 120)}, {}},
      {"十分重要", false, {}, {}},
      {"十分钟", false, {num("十", 10)}, {}},
      {"万一下雨", false, {}, {}},
      {"バージョン2.1", true, {}, {"2.1"}},
      {"2.1.3", false, {}, {"2.1.3"}},
      {"v2", false, {}, {"v2"}},
      {"ver 3", false, {num("3", 3)}, {}},
      {"3.0版", false, {}, {"3.0"}},
      {"A4", false, {}, {}},
      {"COVID19", false, {}, {}},
      {"3.5", false, {num("3.5", 3.5)}, {}},
      {"１２，０００円", true, {num("12000", 12000)}, {}},
      {"百分之五十", false, {num("百分之五十", 50)}, {}},
      {"百分之", false, {}, {}},
      {"5万人", true, {num("5万", 50000)}, {}},
      {"二〇二五年", false, {num("二〇二五", 2025)}, {}},
      {"一百零五个", false, {num("一百零五", 105)}, {}},
      {"15時に", true, {num("15", 15, {3})}, {}},
      {"3時間", true, {num("3", 3)}, {}},
      {"12点", false, {num("12", 12, {0})}, {}},
      {"2.5点", false, {num("2.5", 2.5)}, {}},
      {"ふたりで来た", true, {num("ふたり", 2)}, {}},
      {"ひとりで来た", true, {}, {}},
      {"ふたりで来た", false, {}, {}},
      {"", false, {}, {}},
  };
  for (const Case& c : cases) {
    SourceNumbers got = han::source(c.text, c.japanese);
    EXPECT_EQ(got.numbers, c.numbers) << c.text;
    EXPECT_EQ(got.verbatim, c.verbatim) << c.text;
  }
}

TEST(Han, Values) {
  struct Case {
    const char* text;
    std::vector<double> values;
  };
  const Case cases[] = {
      {"两点半", {2, 2.5, 30}}, {"一个半小时", {1, 1.5}}, {"5", {5, 5}},     {"5万", {5, 50000}},
      {"3年半", {3, 3, 3.5}},   {"三个小时半", {3, 3.5}}, {"1.2.3", {0, 0}}, {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(han::values(c.text), c.values) << c.text;
}

TEST(Han, ReaderWords) {
  zh::Chinese zh;
  ja::Japanese ja;
  EXPECT_EQ(zh.numbers("我们俩和他们仨").numbers, (Numbers{num("俩", 2), num("仨", 3)}));
  EXPECT_EQ(zh.values("我们俩"), (std::vector<double>{2}));
  EXPECT_EQ(ja.values("ひとりで"), (std::vector<double>{1}));
  EXPECT_EQ(ja.values("みっか"), (std::vector<double>{3}));
  EXPECT_EQ(ja.amounts("5"), (std::vector<Amount>{{5, ANY}, {5, ANY}}));
  EXPECT_EQ(zh.amounts(""), std::vector<Amount>{});
}

}  // namespace
}  // namespace lumra::numguard::lang
