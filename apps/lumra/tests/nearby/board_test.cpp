#include "nearby/board.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "events.hpp"
#include "nearby/pages.hpp"

namespace lumra::nearby {
namespace {

using test::line;

Json draft(std::uint64_t id, const char* target, int masked, const char* unit = "words") {
  return Json{{"kind", "draft"},     {"id", id},
              {"target", target},    {"masked", masked},
              {"masked_unit", unit}, {"lang", {{"target", "ko"}}}};
}

TEST(Board, KeepsSixLinesAndTheDraftOfANewerLine) {
  Board b;
  for (std::uint64_t i = 1; i <= 7; ++i) b.apply(line(i, "s", ("t" + std::to_string(i)).c_str()));
  ASSERT_EQ(b.lines.size(), 6u);
  EXPECT_EQ(b.lines.front().text, "t2");
  EXPECT_EQ(b.rev, 7u);

  b.apply(draft(7, "late words", 0));  // not above the last line
  EXPECT_FALSE(b.draft);
  b.apply(draft(8, "one two three", 1));
  ASSERT_TRUE(b.draft);
  EXPECT_EQ(b.draft->text, "one two");
  EXPECT_EQ(b.draft->lang, "ko");
  b.apply(draft(8, "하나둘셋", 2, "chars"));
  EXPECT_EQ(b.draft->text, "하나");
  const auto rev = b.rev;
  b.apply(draft(8, "one two", 2));  // nothing visible: nothing changes
  EXPECT_EQ(b.rev, rev);
  EXPECT_EQ(b.draft->text, "하나");

  b.apply(Json{{"kind", "discard"}, {"id", 9}});
  EXPECT_TRUE(b.draft);
  b.apply(line(8, "s", "eight"));
  EXPECT_FALSE(b.draft);
  b.apply(draft(9, "nine", 0));
  b.apply(Json{{"kind", "state"}, {"state", "listening"}});
  EXPECT_FALSE(b.draft);
}

TEST(Board, SourceWhenNoTargetAndRefinedLinesInPlace) {
  Board b;
  b.apply(line(1, "  hello  ", "  "));
  ASSERT_EQ(b.lines.size(), 1u);
  EXPECT_EQ(b.lines[0], (Caption{"hello", "en", 1}));
  const auto rev = b.rev;
  b.apply(line(2, " ", ""));
  EXPECT_EQ(b.rev, rev);
  b.apply(line(1, "hello", "안녕", "refined"));
  EXPECT_EQ(b.lines[0], (Caption{"안녕", "ko", 1}));
  EXPECT_EQ(b.lines.size(), 1u);
  b.apply(line(99, "gone", "gone", "retranslated"));
  EXPECT_EQ(b.lines.size(), 1u);
  EXPECT_EQ(b.rev, rev + 1);
  b.apply(Json{{"kind", "notice"}, {"id", 3}});
  b.apply(Json{{"kind", "line"}, {"id", -4}, {"target", "negative id is 0"}});
  EXPECT_EQ(b.lines.back().id, 0u);
}

TEST(Board, TheAnswerIsWholeUnlessThePageHasTheRevision) {
  Board b;
  b.apply(line(1, "s", "t"));
  b.apply(draft(2, "next", 0));
  const CaptionLook look{"rounded", "wide", "yellow", "light"};
  const Json whole = b.answer(std::nullopt, true, look);
  EXPECT_EQ(
      whole.dump(),
      R"({"draft":{"id":2,"lang":"ko","text":"next"},"lines":[{"id":1,"lang":"ko","text":"t"}],)"
      R"("look":{"contrast":"yellow","font":"rounded","spacing":"wide","theme":"light"},"rev":2,"server":true})");
  EXPECT_EQ(
      b.answer(2, false, default_look()).dump(),
      R"({"look":{"contrast":"auto","font":"default","spacing":"normal","theme":"system"},"rev":2,"server":false})");
  EXPECT_TRUE(b.answer(1, false, look).contains("lines"));
}

TEST(Pages, LookAndMadeFillsInTheirOrder) {
  EXPECT_EQ(pages::with_look("{font}|{spacing}|{contrast}|{theme}|{font}",
                             CaptionLook{"dyslexic", "wider", "white", "dark"}),
            "dyslexic|wider|white|dark|dyslexic");
  EXPECT_EQ(pages::fill_made("{made}/{on_server}/{made_local}/{made_server}", "a<b", "c&d", true),
            "c&amp;d/1/a&lt;b/c&amp;d");
  EXPECT_EQ(pages::fill_made("{made}/{on_server}", "a<b", "c&d", false), "a&lt;b/0");
}

TEST(Pages, TheViewerPageHoldsTheWordsAsTextOnly) {
  Labels l;
  l.lang = "ko";
  l.title = "<script>alert(1)</script>";
  l.waiting = "\"quoted\"";
  l = Labels::or_english(l);
  const std::string page = pages::with_look(
      pages::viewer_page("0123456789abcdef0123456789abcdef", l, false), default_look());
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("data-waiting=\"&quot;quoted&quot;\""), std::string::npos);
  EXPECT_NE(page.find("src=\"/0123456789abcdef0123456789abcdef/viewer.js\""), std::string::npos);
  EXPECT_NE(page.find("lang=\"ko\""), std::string::npos);
  EXPECT_NE(page.find("data-font=\"default\""), std::string::npos);
  EXPECT_FALSE(std::regex_search(page, std::regex("\\{[a-z_]+\\}"))) << "a placeholder was left";
}

TEST(Pages, ConfirmationPacksOfTheFiveInterfaceLanguages) {
  auto packs = Json::parse(pages::confirmation_packs());
  ASSERT_EQ(packs.size(), 5u);
  const char* langs[] = {"en", "es", "ko", "ja", "zh"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(packs[i]["lang"], langs[i]);
    EXPECT_TRUE(packs[i]["page_language"].is_string());
    EXPECT_TRUE(packs[i]["confirmation"]["receive"].is_string()) << langs[i];
  }
  EXPECT_EQ(packs[2]["autonym"], "한국어");
  EXPECT_EQ(packs[0]["confirmation"]["recipient"], "Recipient browser");
}

TEST(Pages, TheServedScriptsComeInTheirOrder) {
  const std::string& listener = pages::listener_js();
  const auto words = listener.find("PageWords");
  const auto theme = listener.find("PageTheme");
  ASSERT_NE(words, std::string::npos);
  ASSERT_NE(theme, std::string::npos);
  EXPECT_LT(words, theme);
  EXPECT_NE(pages::viewer_js().find("PageTheme"), std::string::npos);
  EXPECT_NE(pages::confirmation_viewer_js().find("PageWords"), std::string::npos);
  EXPECT_FALSE(pages::tokens_css().empty());
}

}  // namespace
}  // namespace lumra::nearby
