#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "lumra/translate/translator/draft.hpp"
#include "lumra/translate/translator/pairs.hpp"

namespace lumra::translate::translator {
namespace {

TEST(DraftRules, WhenAGrowingLineIsDrafted) {
  const DraftRules kEnglish = pack("en-ko")->draft_rules;
  const DraftRules kKorean = pack("ko-en")->draft_rules;
  const DraftRules kJapanese = pack("ja-en")->draft_rules;
  const DraftRules kChinese = pack("zh-en")->draft_rules;
  struct Case {
    const DraftRules* rules;
    std::string_view text;
    std::string_view previous;
    float seconds;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {&kEnglish, "we are", "", 1, std::nullopt},
      {&kEnglish, "we are not", "", 1, "we are not"},
      {&kEnglish, "we are not", "we are not", 1, std::nullopt},
      {&kEnglish, "we  are   not shipping", "we are not", 1, "we are not shipping"},
      {&kKorean, "회의가 길어지고 있는데 예산은", "", 3, "회의가 길어지고 있는데"},
      {&kKorean, "회의가 길어지고 있는데 예산은", "", 2, std::nullopt},
      {&kKorean, "회의가 길어지고 있는데 예산은", "회의가 길어지고 있는데", 3, std::nullopt},
      {&kKorean, "회의가 길어요", "", 3, std::nullopt},  // no clause end
      {&kJapanese, "今日は、会議があります", "", 3, std::nullopt},
      {&kJapanese, "本日の午前中は、会議があります", "", 3, "本日の午前中は、"},
      {&kJapanese, "本日の午前中は、会議があります", "", 2, std::nullopt},
      {&kChinese, "我们周五", "", 0, std::nullopt},
      {&kChinese, " 我们 周五发布 ", "", 0, "我们 周五发布"},
      {&kChinese, "我们周五发布", "我们周五发布", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.rules->newest(c.text, c.previous, c.seconds), c.expected) << c.text;
  }
  // The cut form grows by whole new units only.
  EXPECT_EQ(kChinese.source("我们周五发布了新版", "我们周五发布", 0), std::nullopt);
  EXPECT_EQ(kChinese.source("我们周五发布了新版本吗", "我们周五发布", 0), "我们周五发布了新版本吗");
  EXPECT_EQ(kChinese.source("我们周五发布了新版本", "我们周五发布", 0), std::nullopt);
  EXPECT_EQ(kEnglish.source("we are not shipping on", "we are", 0), "we are not shipping on");
  EXPECT_EQ(kEnglish.source("we are not shipping", "we are", 0), std::nullopt);
}

TEST(DraftRules, KoreanClauseEnds) {
  struct Case {
    std::string_view word;
    bool end;
  };
  const Case cases[] = {
      {"했고", true},   {"광고", false},  {"했고,", true},     {"먹었는데", true},
      {"그런데", true}, {"했지만", true}, {"그러니까", true},  {"하면서", true},
      {"해서", true},   {"있어서", true}, {"앉아서", true},    {"보고서", false},
      {"AI고", false},  {"고", false},    {"창고", false},     {"제고", false},
      {"했고.", true},  {"해데", false},  {"하지만요", false}, {"없었는데?", true},
      {"예산，", true}, {"", false},      {"한데", true},      {"가서", true},
  };
  for (const auto& c : cases) EXPECT_EQ(korean_clause_end(c.word), c.end) << c.word;
  EXPECT_TRUE(japanese_clause_end("、"));
  EXPECT_TRUE(japanese_clause_end(","));
  EXPECT_TRUE(japanese_clause_end("，"));
  EXPECT_FALSE(japanese_clause_end("。"));
  EXPECT_FALSE(no_clause_end(","));
}

TEST(DraftMask, ShowsAndTakesBack) {
  const DraftMask words = DraftMask::words(1);
  const DraftMask chars = DraftMask::chars(3);
  EXPECT_EQ(words.visible("We are not"), "We are");
  EXPECT_EQ(words.visible("  We   are  not "), "We are");
  EXPECT_EQ(words.visible("We"), "");
  EXPECT_EQ(chars.visible("金曜日にはリリースしません"), "金曜日にはリリースし");
  EXPECT_EQ(chars.visible("金曜 日には"), "金曜");  // trailing blank dropped
  EXPECT_EQ(chars.visible("金曜日"), "");

  EXPECT_FALSE(words.takes_back("We are not shipping on", "We are not shipping on Friday"));
  EXPECT_TRUE(words.takes_back("We are not shipping on", "We are"));
  EXPECT_FALSE(words.takes_back("We are not shipping on", "We will ship it Friday okay"));
  EXPECT_TRUE(words.takes_back("Done. We will go", "Done we will go now"));  // lost an end
}

TEST(DraftText, SentenceEndsAndPrefixes) {
  EXPECT_EQ(sentence_ends("Done. Next"), 1u);
  EXPECT_EQ(sentence_ends("3.5 percent"), 0u);
  EXPECT_EQ(sentence_ends("終わり。次"), 1u);
  EXPECT_EQ(sentence_ends("Really?!"), 1u);
  EXPECT_EQ(sentence_ends("a.b"), 0u);
  EXPECT_EQ(sentence_ends("Yes.\u3000No!"), 2u);

  EXPECT_EQ(continue_prefix("We are", "We are not", DraftMask::Kind::Words), "We are not");
  EXPECT_EQ(continue_prefix("We are", "not shipping", DraftMask::Kind::Words),
            "We are not shipping");
  EXPECT_EQ(continue_prefix("金曜日には", " 出荷しません", DraftMask::Kind::Chars),
            "金曜日には出荷しません");
  EXPECT_EQ(continue_prefix("", "not shipping", DraftMask::Kind::Words), "not shipping");
}

TEST(DraftText, KeptPrefixAtFourOfFiveWords) {
  const Draft previous{"we are not shipping today", "우리는 오늘 출시하지 않습니다"};
  const DraftMask mask = DraftMask::words(1);
  // Four of five words equal: 2·4/10 = 0.8, kept.
  EXPECT_EQ(kept_prefix(previous, "We are not shipping tomorrow at all", mask),
            "우리는 오늘 출시하지");
  // Three of five: 0.6, dropped.
  EXPECT_EQ(kept_prefix(previous, "We are now leaving tomorrow", mask), "");
  EXPECT_EQ(kept_prefix(Draft{"", "a b c"}, "a b c", mask), "");
  EXPECT_EQ(kept_prefix(Draft{"we go", "가요"}, "we go", mask), "");  // nothing visible
}

TEST(DraftText, PlausibleTranslations) {
  struct Case {
    std::string_view source;
    std::string_view answer;
    bool yes;
  };
  const Case cases[] = {
      {"We ship on Friday.", "금요일에 출시해요.", true},
      {"We ship on Friday.", "  ", false},
      {"We ship on Friday.", "this is English text", false},
      {"금요일", " 금요일 ", false},
      {"We ship on Friday.", "금요일에\n출시해요.", false},
      {"Hi", std::string_view("가가가가가가가가가가가가가가가가가가가가가가가가가가"), true},
      {"Hi", std::string_view("가가가가가가가가가가가가가가가가가가가가가가가가가가가"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_translation(c.source, c.answer, &korean_script), c.yes) << c.answer;
  }
  EXPECT_EQ(draft_only("서울에 가요", "I am going to Seoul (서울)."), "I am going to Seoul.");
}

}  // namespace
}  // namespace lumra::translate::translator
