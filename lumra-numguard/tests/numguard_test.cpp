#include "lumra/numguard/numguard.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lumra/numguard/lang/en.hpp"
#include "lumra/numguard/lang/es.hpp"
#include "lumra/numguard/lang/han.hpp"
#include "lumra/numguard/lang/ko.hpp"
#include "print.hpp"

namespace lumra::numguard {
namespace {

// Readers that give fixed readings, so the check's own rules can be tested alone.
class FixedSource final : public SourceReader {
 public:
  explicit FixedSource(SourceNumbers n) : n_(std::move(n)) {}
  SourceNumbers numbers(std::string_view) const override { return n_; }

 private:
  SourceNumbers n_;
};

class FixedTarget final : public TargetReader {
 public:
  explicit FixedTarget(std::vector<Amount> a) : a_(std::move(a)) {}
  std::vector<double> values(std::string_view) const override {
    std::vector<double> v;
    for (const Amount& a : a_) v.push_back(a.value);
    return v;
  }
  std::vector<Amount> amounts(std::string_view) const override { return a_; }

 private:
  std::vector<Amount> a_;
};

SourceNumber num(std::string text, double value, std::uint8_t kind = ANY,
                 std::vector<double> alternatives = {}) {
  return SourceNumber{std::move(text), std::move(alternatives), value, kind};
}

TEST(Matching, ToleranceFromTheSourceSide) {
  EXPECT_TRUE(matches(0, 5e-10));
  EXPECT_FALSE(matches(0, 2e-9));
  EXPECT_TRUE(matches(1e12, 1e12 + 999));
  EXPECT_FALSE(matches(1e12, 1e12 + 1001));
  EXPECT_FALSE(matches(std::nan(""), std::nan("")));
  EXPECT_FALSE(matches(1, std::nan("")));
  EXPECT_FALSE(
      matches(std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()));
}

TEST(Check, KindsAndAlternatives) {
  struct Case {
    const char* name;
    SourceNumber source;
    std::vector<Amount> target;
    bool kept;
  };
  const Case cases[] = {
      {"hours through minutes", num("2", 2, HOURS, {120}), {{120, MINUTES}}, true},
      {"hours not through seconds", num("2", 2, HOURS, {120}), {{120, SECONDS}}, false},
      {"hours same kind", num("2", 2, HOURS, {120}), {{2, HOURS}}, true},
      {"hours plain amount", num("2", 2, HOURS, {120}), {{2, ANY}}, true},
      {"hours not as years", num("2", 2, HOURS, {120}), {{2, YEARS}}, false},
      {"minutes alt through seconds", num("3", 3, MINUTES, {180}), {{180, SECONDS}}, true},
      {"minutes alt not through hours", num("3", 3, MINUTES, {180}), {{180, HOURS}}, false},
      {"decades through years", num("3", 3, DECADES, {30}), {{30, YEARS}}, true},
      {"centuries through years", num("2", 2, CENTURIES, {200}), {{200, YEARS}}, true},
      {"centuries not through hours", num("2", 2, CENTURIES, {200}), {{200, HOURS}}, false},
      {"any kept by any kind", num("7", 7), {{7, SECONDS}}, true},
      {"centuries value not as hours", num("2", 2, CENTURIES, {200}), {{2, HOURS}}, false},
      {"centuries value as centuries", num("2", 2, CENTURIES, {200}), {{2, CENTURIES}}, true},
      {"odd kind counts as any", num("7", 7, 9), {{7, HOURS}}, true},
      {"first kind past centuries counts as any", num("7", 7, CENTURIES + 1), {{7, HOURS}}, true},
      {"seconds alternatives any kind", num("7", 7, SECONDS, {8}), {{8, HOURS}}, true},
      {"changed value", num("15", 15), {{50, ANY}}, false},
      {"nothing in translation", num("15", 15), {}, false},
  };
  for (const Case& c : cases) {
    FixedSource src(SourceNumbers{{c.source}, {}});
    FixedTarget tgt(c.target);
    std::vector<Flag> flags = check("", "", src, tgt);
    EXPECT_EQ(flags.empty(), c.kept) << c.name;
    if (!c.kept) {
      EXPECT_EQ(flags, (std::vector<Flag>{{FlagKind::Lost, c.source.text}})) << c.name;
    }
  }
}

TEST(Check, VerbatimItems) {
  FixedTarget none({});
  struct Case {
    const char* item;
    const char* target;
    bool missing;
  };
  const Case cases[] = {
      {"v", "", false},
      {"vV", "nothing", false},
      {"v2.1", "Version 2.1", false},
      {"v2.1", "2,1", true},
      {"V3", "version 3 is out", false},
      {"1.2.3", "1.2.4", true},
      // Read without its thousands comma, the item still stands in the translation.
      {"1.2.32500", "release 1.2.32,500", false},
      {"1.2.32500", "release 1.2.3 2,500", true},
  };
  for (const Case& c : cases) {
    FixedSource src(SourceNumbers{{}, {c.item}});
    std::vector<Flag> flags = check("", c.target, src, none);
    if (c.missing) {
      EXPECT_EQ(flags, (std::vector<Flag>{{FlagKind::Missing, c.item}})) << c.item;
    } else {
      EXPECT_TRUE(flags.empty()) << c.item;
    }
  }
}

TEST(Check, NumberSaidTwiceAndLostGivesTwoFindings) {
  FixedSource src(SourceNumbers{{num("5", 5), num("5", 5)}, {"v1.2"}});
  FixedTarget none({});
  EXPECT_EQ(check("", "", src, none),
            (std::vector<Flag>{
                {FlagKind::Missing, "v1.2"}, {FlagKind::Lost, "5"}, {FlagKind::Lost, "5"}}));
}

TEST(Check, AddedTimeSaidAsTheSourceHour) {
  lang::en::English en;
  lang::ko::Korean ko;
  // The source's "3" stands for the translation's 15:30; its minutes come along. The
  // English reader gives a bare "3" no 24-hour reading, so it is also lost.
  EXPECT_EQ(check("Meet at 3:30 today", "Meet at 15:30 today", en, en),
            (std::vector<Flag>{{FlagKind::Lost, "3"}, {FlagKind::Time, "3:30"}}));
  // A "3" inside "13:30" is no occurrence of the hour.
  FixedSource src(SourceNumbers{{num("3", 3)}, {}});
  FixedTarget tgt({{3, ANY}});
  EXPECT_EQ(check("03:30 or 3:45", "15:00", src, tgt),
            (std::vector<Flag>{{FlagKind::Time, "3:45"}}));
  EXPECT_EQ(check("at 3", "15:00", src, tgt), (std::vector<Flag>{{FlagKind::Time, "3"}}));
}

TEST(Check, AddedItemWithTheTextOfAFindingAddsNothing) {
  FixedSource src(SourceNumbers{{num("15:00", 99)}, {}});
  FixedTarget tgt({});
  // "15:00" is lost and also added: one finding.
  EXPECT_EQ(check("x", "15:00", src, tgt), (std::vector<Flag>{{FlagKind::Lost, "15:00"}}));
}

TEST(Check, SaidAs) {
  std::vector<SourceNumber> ns = {num("three", 3), num("half", 0.5, HOURS, {30})};
  const double fifteen[] = {15};
  const double thirty[] = {30};
  EXPECT_EQ(said_as(fifteen, ns, true), "three");
  EXPECT_EQ(said_as(fifteen, ns, false), std::nullopt);
  EXPECT_EQ(said_as(thirty, ns, false), "half");
  EXPECT_EQ(said_as({}, ns, true), std::nullopt);
}

// Real sentence pairs through the real readers.
TEST(Check, LanguagePairs) {
  lang::en::English en;
  lang::ko::Korean ko;
  lang::es::Spanish es;
  lang::zh::Chinese zh;
  lang::ja::Japanese ja;
  struct Case {
    const char* name;
    const SourceReader& sr;
    const TargetReader& tr;
    const char* source;
    const char* target;
    std::vector<Flag> flags;
  };
  const Case cases[] = {
      {"en-ko keeps all",
       en,
       ko,
       "We sold 3,500 units in 2023 for 12 dollars each.",
       "2023년에 개당 12달러에 3,500개를 팔았습니다.",
       {}},
      {"en-ko drops one",
       en,
       ko,
       "We sold 3,500 units in 2023.",
       "2023년에 팔았습니다.",
       {{FlagKind::Lost, "3,500"}}},
      {"en-ko 15 to 50", en, ko, "Give me 15 minutes.", "50분만 주세요.", {{FlagKind::Lost, "15"}}},
      // A number the translation repeats as the source wrote it is kept.
      {"ko-ko spoken decimal",
       ko,
       ko,
       "비율이 오 점 육 퍼센트로 올랐어요.",
       "비율이 오 점 육 퍼센트로 올랐어요.",
       {}},
      {"ko-ko spaced amount",
       ko,
       ko,
       "백육십구만 육천백삼십 명이 왔어요.",
       "백육십구만 육천백삼십 명이 왔어요.",
       {}},
      {"en-ko spaced amount in words",
       en,
       ko,
       "1,696,130 people came.",
       "백육십구만 육천백삼십 명이 왔어요.",
       {}},
      {"en-ko spaced amount changed",
       en,
       ko,
       "1,696,130 people came.",
       "백육십구만 육천백 명이 왔어요.",
       {{FlagKind::Lost, "1,696,130"}}},
      {"en-ko spoken decimal",
       en,
       ko,
       "The rate rose to 5.6 percent.",
       "비율이 오 점 육 퍼센트로 올랐어요.",
       {}},
      {"ko-en spaced amount",
       ko,
       en,
       "백육십구만 육천백삼십 명이 왔어요.",
       "1,696,130 people came.",
       {}},
      {"en-en first word kept, number changed",
       en,
       en,
       "It costs twenty-five dollars.",
       "It costs twenty-six dollars.",
       {{FlagKind::Lost, "twenty"}}},
      {"en-ko adds a time",
       en,
       ko,
       "Let's meet at 3.",
       "오후 3시에 만나요.",
       {{FlagKind::Time, "3"}}},
      {"en-ko time stated", en, ko, "Let's meet at 3 in the afternoon.", "오후 3시에 만나요.", {}},
      {"en-ko half hours", en, ko, "It takes 2 and a half hours.", "2시간 반 걸립니다.", {}},
      {"en-ko hours as minutes", en, ko, "It takes 2 hours.", "120분 걸립니다.", {}},
      {"en-ko money in a new currency",
       en,
       ko,
       "It costs 500.",
       "500원입니다.",
       {{FlagKind::Money, "500"}}},
      {"en-ko 만 units", en, ko, "About 35,000 people came.", "약 3만 5천 명이 왔습니다.", {}},
      {"en-ko 억 units",
       en,
       ko,
       "The budget is 350 million won.",
       "예산은 3억 5천만 원입니다.",
       {}},
      {"ko-en words",
       ko,
       en,
       "스물다섯 살이고 이틀 뒤에 떠나요.",
       "I am twenty-five and I leave in two days.",
       {}},
      {"ko-en lost word number",
       ko,
       en,
       "이십오 명이 왔어요.",
       "Many people came.",
       {{FlagKind::Lost, "이십오"}}},
      {"ko-en currency swap",
       ko,
       en,
       "10만 원이에요.",
       "It is $100,000.",
       {{FlagKind::Money, "10만"}}},
      {"ko-en dollars named", ko, en, "100달러예요.", "It is $100.", {}},
      {"en-es mil", en, es, "There were 2,000 people.", "Había dos mil personas.", {}},
      {"es-en decimal comma", es, en, "Creció un 2,5 por ciento.", "It grew 2.5 percent.", {}},
      {"es-en thousands dot", es, en, "Vinieron 1.500 personas.", "1,500 people came.", {}},
      {"es-en changed",
       es,
       en,
       "Vinieron 1.500 personas.",
       "150 people came.",
       {{FlagKind::Lost, "1.500"}}},
      {"en-es dozen lost",
       en,
       es,
       "I bought twelve eggs.",
       "Compré huevos.",
       {{FlagKind::Lost, "twelve"}}},
      {"es-en a dozen", es, en, "Compré doce huevos.", "I bought a dozen eggs.", {}},
      {"en-zh mixed digits",
       en,
       zh,
       "We hired 120 people in 2025.",
       "我们在二〇二五年雇了一百二十个人。",
       {}},
      {"zh-en", zh, en, "会议三点开始。", "The meeting starts at three.", {}},
      {"zh-en adds the afternoon",
       zh,
       en,
       "会议三点开始。",
       "The meeting starts at 15:00.",
       {{FlagKind::Time, "三"}}},
      {"zh-en afternoon stated", zh, en, "会议下午三点开始。", "The meeting starts at 15:00.", {}},
      {"ja-en man units", ja, en, "参加者は5万人でした。", "There were 50,000 participants.", {}},
      {"ja-en lost", ja, en, "ふたりで来た。", "They came.", {{FlagKind::Lost, "ふたり"}}},
      {"en-ja", en, ja, "The price is 12,000 yen.", "価格は１２，０００円です。", {}},
      {"en-en years", en, en, "It happened in nineteen eighty four.", "It happened in 1984.", {}},
      {"en version", en, ko, "Update to version 2.1 today.", "오늘 버전 2.1로 업데이트하세요.", {}},
      {"en version missing",
       en,
       ko,
       "Update to v2.1 today.",
       "오늘 업데이트하세요.",
       {{FlagKind::Missing, "v2.1"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check(c.source, c.target, c.sr, c.tr), c.flags) << c.name;
  }
}

TEST(Check, AddedItemsSaidAsSourceNumbers) {
  lang::ko::Korean ko;
  lang::en::English en;
  // 3시 is kept by "3"; the afternoon is the translation's own, shown as the source's 3.
  EXPECT_EQ(check("3시에 만나요", "See you at 3 PM", ko, en),
            (std::vector<Flag>{{FlagKind::Time, "3"}}));
  // A money amount whose value the source gave: shown with the source's words.
  EXPECT_EQ(check("오만 원", "50,000 dollars", ko, en),
            (std::vector<Flag>{{FlagKind::Money, "오만"}}));
  // Without a source number for it, the translation's words.
  EXPECT_EQ(check("비싸요", "It costs $20", ko, en), (std::vector<Flag>{{FlagKind::Money, "$20"}}));
}

TEST(Check, InvalidUtf8GivesAnAnswer) {
  lang::en::English en;
  lang::ko::Korean ko;
  lang::ja::Japanese ja;
  EXPECT_EQ(check("\xff"
                  "15 \xc3",
                  "\xe3\x81"
                  "15개",
                  en, ko),
            std::vector<Flag>{});
  EXPECT_EQ(check("5\xed\xa0\x80人", "5", ja, en), std::vector<Flag>{});
  // Words of an added item span what lies between their tokens; a bad byte there
  // becomes U+FFFD in the finding.
  EXPECT_EQ(check("meet",
                  "three\xff"
                  "5 PM",
                  en, en),
            (std::vector<Flag>{{FlagKind::Time, "three\uFFFD5 PM"}}));
  EXPECT_EQ(check("pay", "5\xe2\x80 dollars", en, en),
            (std::vector<Flag>{{FlagKind::Money, "5\uFFFD dollars"}}));
}

TEST(Check, EmptyTranslationLosesEverything) {
  lang::en::English en;
  lang::ko::Korean ko;
  EXPECT_EQ(check("v1.2.3 fixed 4 bugs", "", en, ko),
            (std::vector<Flag>{{FlagKind::Missing, "v1.2.3"}, {FlagKind::Lost, "4"}}));
}

TEST(Check, NamesCurrency) {
  EXPECT_TRUE(names_currency("It costs 5 dollars"));
  EXPECT_TRUE(names_currency("€"));
  EXPECT_TRUE(names_currency("달러로 주세요"));
  EXPECT_TRUE(names_currency("人民币"));
  EXPECT_FALSE(names_currency("원래 10명"));
  EXPECT_FALSE(names_currency("ten people"));
  EXPECT_FALSE(names_currency(""));
}

}  // namespace
}  // namespace lumra::numguard
