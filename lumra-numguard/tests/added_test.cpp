#include "lumra/numguard/added.hpp"

#include <gtest/gtest.h>

#include "print.hpp"

namespace lumra::numguard::added {
namespace {

using Times = std::vector<TimeItem>;
using Items = std::vector<Added>;

TEST(Tokens, TrimmedLowerCasedWithByteOffsets) {
  EXPECT_EQ(tokens("At 3 P.M., 'ok'"),
            (std::vector<Token>{{"at", 0, 2}, {"3", 3, 4}, {"p.m", 5, 8}, {"ok", 12, 14}}));
  // Offsets are bytes of the text as written; Hangul is alphabetic.
  EXPECT_EQ(tokens("오후 3시"), (std::vector<Token>{{"오후", 0, 6}, {"3시", 7, 11}}));
  EXPECT_EQ(tokens("... :: ’"), std::vector<Token>{});
  EXPECT_EQ(tokens(""), std::vector<Token>{});
  EXPECT_EQ(tokens("a\xff"
                   "b"),
            (std::vector<Token>{{"a", 0, 1}, {"b", 2, 3}}));
}

TEST(Tokens, DigitTimesAndClockHours) {
  for (const char* w : {"3", "12", "3:30", "12.45", "09:05"}) EXPECT_TRUE(digit_time(w)) << w;
  for (const char* w : {"", "123", "3:3", "3:300", "a3", "3:ab", ":30"}) {
    EXPECT_FALSE(digit_time(w)) << w;
  }
  EXPECT_EQ(clock_hour("15:30"), 15u);
  EXPECT_EQ(clock_hour("0:00"), 0u);
  EXPECT_EQ(clock_hour("99:99"), 99u);
  EXPECT_EQ(clock_hour("15.30"), std::nullopt);
  EXPECT_EQ(clock_hour("15"), std::nullopt);
}

TEST(Tokens, TimeBefore) {
  auto before = [](const char* text, std::size_t i) { return time_before(tokens(text), i); };
  EXPECT_EQ(before("at 3 in", 2), 1u);
  EXPECT_EQ(before("three thirty pm", 2), 0u);
  EXPECT_EQ(before("y media pm", 2), std::nullopt);  // connectors only
  EXPECT_EQ(before("dog pm", 1), std::nullopt);
  EXPECT_EQ(before("one two three four five pm", 5), 1u);  // four tokens at most
  EXPECT_EQ(before("pm", 0), std::nullopt);
}

TEST(Tokens, HourAt) {
  struct Case {
    const char32_t* chars;
    bool korean;
    std::optional<Hour> hour;
  };
  const Case cases[] = {
      {U"3시", false, Hour{3, 1}},        {U"１５点", false, Hour{15, 2}},
      {U"123시", true, std::nullopt},     {U"열한 시", true, Hour{11, 2}},
      {U"한 시", true, Hour{1, 1}},       {U"三点", false, Hour{3, 1}},
      {U"十点", false, Hour{10, 1}},      {U"十二点", false, Hour{12, 2}},
      {U"二十点", false, Hour{20, 2}},    {U"二十三点", false, Hour{23, 3}},
      {U"十十点", false, std::nullopt},   {U"三四点", false, std::nullopt},
      {U"二十十点", false, std::nullopt}, {U"三点", true, std::nullopt},
      {U"열한 시", false, std::nullopt},  {U"", false, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(hour_at(c.chars, c.korean), c.hour);
}

TEST(Times, TargetTimes) {
  struct Case {
    const char* text;
    Times times;
  };
  const Case cases[] = {
      {"오후 3시에 만나요", {{Half::Pm, "오후 3시"}}},
      {"3시에 만나요", {}},
      {"下午3点", {{Half::Pm, "下午3点"}}},
      {"15点半", {{Half::Pm, "15点"}}},
      {"12点半", {}},
      {"13点半", {{Half::Pm, "13点"}}},
      {"23点半", {{Half::Pm, "23点"}}},
      {"15点", {}},
      {"15点开会", {}},
      {"3点15分", {}},
      {"十五点整", {{Half::Pm, "十五点"}}},
      {"15点30分", {{Half::Pm, "15点"}}},
      {"15时间", {}},
      {"15:30", {{Half::Pm, "15:30"}}},
      {"0시", {{Half::Either, "0시"}}},
      {"00:30", {{Half::Either, "00:30"}}},
      {"9:30", {}},
      {"12:30", {}},  // noon is no evidence of either half
      {"13:00", {{Half::Pm, "13:00"}}},
      {"23:59", {{Half::Pm, "23:59"}}},
      {"3 PM", {{Half::Pm, "3 PM"}}},
      {"3pm", {{Half::Pm, "3pm"}}},
      {"10 a.m.", {{Half::Am, "10 a.m"}}},
      {"three am", {}},
      {"three AM", {{Half::Am, "three AM"}}},
      {"at 3 in the afternoon", {{Half::Pm, "3 in the afternoon"}}},
      {"a las cinco de la tarde", {{Half::Pm, "cinco de la tarde"}}},
      {"早上七点", {{Half::Am, "早上七点"}}},
      {"早上 7 点", {{Half::Am, "早上 7 点"}}},
      {"저녁 일곱 시", {{Half::Pm, "저녁 일곱 시"}}},
      {"오후 3시간", {}},
      {"夜9時", {{Half::Pm, "夜9時"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(target_times(c.text), c.times) << c.text;
}

TEST(Money, AmountBefore) {
  EXPECT_FALSE(amount_before(U"억 원", 2, true));
  EXPECT_TRUE(amount_before(U"10만 원", 4, true));
  EXPECT_TRUE(amount_before(U"3억원", 2, true));
  EXPECT_FALSE(amount_before(U"억원", 1, true));
  EXPECT_TRUE(amount_before(U"5 $", 2, false));
  EXPECT_FALSE(amount_before(U" $", 1, false));
  EXPECT_TRUE(amount_before(U"五百元", 2, false));
  EXPECT_FALSE(amount_before(U"五百원", 2, true));
  EXPECT_FALSE(amount_before(U"", 0, false));
}

TEST(Money, TargetAmounts) {
  struct Case {
    const char* text;
    std::vector<MoneyItem> amounts;
  };
  const Case cases[] = {
      {"$5,000.", {{Currency::Dollar, "$5,000"}}},
      {"5,000 $", {{Currency::Dollar, "5,000 $"}}},
      {"€ 20", {{Currency::Euro, "€ 20"}}},
      {"¥500", {{Currency::YenOrYuan, "¥500"}}},
      {"$", {}},
      {"5 dollars", {{Currency::Dollar, "5 dollars"}}},
      {"two hundred euros", {{Currency::Euro, "two hundred euros"}}},
      {"cinco mil de pesos", {{Currency::Peso, "cinco mil de pesos"}}},
      {"USD 20", {{Currency::Dollar, "USD 20"}}},
      {"the dollar", {}},
      {"10만 원", {{Currency::Won, "10만 원"}}},
      {"원래 10명", {}},
      {"억 원", {}},
      {"3,000원", {{Currency::Won, "3,000원"}}},
      {"五百元", {{Currency::Yuan, "五百元"}}},
      {"500元素", {}},
      {"500円", {{Currency::Yen, "500円"}}},
      {"100ドル", {{Currency::Dollar, "100ドル"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(target_amounts(c.text), c.amounts) << c.text;
}

TEST(Money, SourceCurrencies) {
  EXPECT_EQ(source_currencies("$5 and 5 dollars"),
            (std::vector<Currency>{Currency::Dollar, Currency::Dollar, Currency::Dollar,
                                   Currency::Dollar}));
  EXPECT_EQ(source_currencies("원화 강세"), std::vector<Currency>{Currency::Won});
  EXPECT_EQ(source_currencies("엔화"), std::vector<Currency>{Currency::Yen});
  EXPECT_EQ(source_currencies("三块钱"), std::vector<Currency>{Currency::Yuan});
  EXPECT_EQ(source_currencies("一块蛋糕"), std::vector<Currency>{Currency::Yuan});
  EXPECT_EQ(source_currencies("块"), std::vector<Currency>{});
  EXPECT_EQ(source_currencies("원"), std::vector<Currency>{});  // one character alone
  EXPECT_EQ(source_currencies("人民币"), std::vector<Currency>{Currency::Yuan});
}

TEST(Added, TimesAndMoney) {
  struct Case {
    const char* source;
    const char* target;
    Items items;
  };
  const Case cases[] = {
      {"Let's meet at 3", "3시에 만나요", {}},
      {"Let's meet at 3", "오후 3시에 만나요", {{Kind::Time, "오후 3시"}}},
      {"Let's meet at 3 in the afternoon", "오후 3시에 만나요", {}},
      {"Meet me in the afternoon", "15:30", {}},
      {"Meet me", "15:30", {{Kind::Time, "15:30"}}},
      {"Meet me", "0시", {{Kind::Time, "0시"}}},
      {"Meet me at night", "0시", {}},
      {"Meet me in the morning", "0시", {}},
      {"Meet me in the morning", "오후 3시", {{Kind::Time, "오후 3시"}}},
      {"Nos vemos esta tarde", "3 PM", {}},
      {"Nos vemos tarde", "3 PM", {{Kind::Time, "3 PM"}}},
      {"会议晚上开", "下午3点", {}},
      {"see you at 14:00", "오후 3시", {}},
      {"see you at 12:00", "오후 3시", {{Kind::Time, "오후 3시"}}},
      {"see you at 13:00", "오후 3시", {}},
      {"see you at 23:00", "오후 11시", {}},
      {"Twice", "3 PM and 3 PM", {{Kind::Time, "3 PM"}}},
      {"¥500", "500元", {}},
      {"500 cents", "$5", {}},
      {"500 pesos", "$5", {{Kind::Money, "$5"}}},
      {"It costs 5", "$5", {{Kind::Money, "$5"}}},
      {"It costs 5 euros", "5 €", {}},
      {"It costs 5", "10만 원", {{Kind::Money, "10만 원"}}},
      {"It costs 5", "원래 10명", {}},
      {"It costs 500 yen", "¥500", {}},
      {"It costs ¥500", "500円", {}},
      {"It costs £5", "5 pounds and 5 dollars", {{Kind::Money, "5 dollars"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(added(c.source, c.target), c.items) << c.source;
}

TEST(Added, PushNew) {
  Items items;
  push_new(items, {Kind::Time, "3"});
  push_new(items, {Kind::Time, "3"});
  push_new(items, {Kind::Money, "3"});
  EXPECT_EQ(items, (Items{{Kind::Time, "3"}, {Kind::Money, "3"}}));
}

}  // namespace
}  // namespace lumra::numguard::added
