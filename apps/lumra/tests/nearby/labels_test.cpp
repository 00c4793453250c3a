#include "nearby/labels.hpp"

#include <gtest/gtest.h>

#include "lumra/base/text.hpp"

namespace lumra::nearby {
namespace {

std::string times(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(LabelsJson, ObjectOrArrayAndEveryWordATextOrTheCommandFails) {
  auto l = Labels::from_json(Json{{"lang", "ko"},
                                  {"title", "제목"},
                                  {"confirmation", {{"title", "확인"}}},
                                  {"packs", Json::array({Json{{"lang", "es"}}})},
                                  {"unknown", 5}});
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(l->lang, "ko");
  EXPECT_EQ(l->title, "제목");
  EXPECT_EQ(l->confirmation.at("title"), "확인");
  ASSERT_EQ(l->packs.size(), 1u);
  EXPECT_EQ(l->packs[0].lang, "es");
  EXPECT_TRUE(l->waiting.empty());

  auto listed = Labels::from_json(Json::array({"ja", Json::object(), "日本語", "ページ"}));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->autonym, "日本語");
  EXPECT_EQ(listed->page_language, "ページ");

  const Json bad[] = {Json(5),
                      Json{{"title", 3}},
                      Json{{"lang", nullptr}},
                      Json{{"confirmation", {{"title", 1}}}},
                      Json{{"confirmation", "x"}},
                      Json{{"packs", {{"lang", "es"}}}},
                      Json{{"packs", Json::array({Json{{"made", false}}})}},
                      Json(std::vector<std::string>(30, "x"))};
  for (const Json& b : bad) EXPECT_FALSE(Labels::from_json(b)) << b.dump();
}

TEST(LabelsOrEnglish, TrimsCutsAndFillsEveryWord) {
  Labels given;
  given.title = times("t", 130);
  given.made = times("m", 500);
  given.waiting = "   ";
  given.ended = "  over  ";
  given.pick = times("가", 120);
  given.confirmation = {{"title", times("c", 1500)}, {"extra", "dropped"}};
  Labels l = Labels::or_english(given);
  EXPECT_EQ(l.title, times("t", 120));
  EXPECT_EQ(l.made, times("m", 400));
  EXPECT_EQ(l.waiting, "Waiting for captions\u2026");
  EXPECT_EQ(l.ended, "over");
  EXPECT_EQ(l.pick, times("가", 120));  // characters, not bytes
  EXPECT_EQ(l.confirmation.at("title"), times("c", 1200));
  EXPECT_FALSE(l.confirmation.contains("extra"));
  EXPECT_EQ(l.confirmation.at("recipient"), "Recipient browser");
  EXPECT_EQ(l.confirmation.size(), 21u);
  EXPECT_EQ(l.full, "This talk is full. Try again in a moment.");
  EXPECT_EQ(l.made_server,
            "Captions are made automatically by AI on the computer running Lumra and translated "
            "on a translation server. They may contain mistakes.");
}

TEST(LabelsOrEnglish, LanguageCodeAndItsAutonym) {
  struct Case {
    const char* lang;
    const char* want;
  } cases[] = {{"pt-BR", "pt-BR"}, {"en_US", "en"}, {"e n", "en"},
               {"<b>", "en"},      {"", "en"},      {" ko ", "ko"}};
  for (const auto& c : cases) {
    Labels given;
    given.lang = c.lang;
    Labels l = Labels::or_english(given);
    EXPECT_EQ(l.lang, c.want) << c.lang;
    EXPECT_EQ(l.autonym, c.want) << c.lang;
  }
  Labels named;
  named.lang = "ko";
  named.autonym = "한국어";
  EXPECT_EQ(Labels::or_english(named).autonym, "한국어");
}

TEST(LabelsOrEnglish, TwelveDistinctPacksWithoutPacksOfTheirOwn) {
  Labels given;
  for (int i = 0; i < 15; ++i) {
    Labels p;
    p.lang = "l" + std::to_string(i);
    p.packs.push_back(Labels{});
    given.packs.push_back(p);
  }
  given.packs.insert(given.packs.begin() + 1, given.packs[0]);
  given.packs[1].title = "second of the same language";
  Labels l = Labels::or_english(given);
  ASSERT_EQ(l.packs.size(), 12u);
  EXPECT_EQ(l.packs[0].lang, "l0");
  EXPECT_EQ(l.packs[0].title, "Live captions");
  EXPECT_EQ(l.packs[1].lang, "l1");
  EXPECT_EQ(l.packs[11].lang, "l11");
  for (const Labels& p : l.packs) EXPECT_TRUE(p.packs.empty());
}

TEST(PacksAttribute, FieldOrderEscapedForAnAttribute) {
  EXPECT_EQ(packs_attribute({}), "[]");
  Labels p;
  p.lang = "es";
  p.title = "Say \"hi\" & <go>";
  Labels given;
  given.packs = {p};
  Labels l = Labels::or_english(given);
  const std::string a = packs_attribute(l.packs);
  EXPECT_TRUE(a.starts_with("[{&quot;lang&quot;:&quot;es&quot;,&quot;confirmation&quot;:{"));
  EXPECT_NE(a.find("Say \\&quot;hi\\&quot; &amp; &lt;go&gt;"), std::string::npos);
  EXPECT_EQ(a.find('"'), std::string::npos);
  EXPECT_EQ(a.find("packs"), std::string::npos);
  const auto at = [&](const char* key) { return a.find("&quot;" + std::string(key) + "&quot;:"); };
  EXPECT_LT(at("autonym"), at("page_language"));
  EXPECT_LT(at("keep"), at("made"));
  EXPECT_LT(at("made"), at("made_server"));
}

TEST(Audience, PacksFromTheSourceButTheTargetAndMissingOnes) {
  const PairPack en_ko{"en-ko", "en", "ko"};
  const std::vector<std::pair<std::string, std::size_t>> listeners = {
      {"ko", 3}, {"ja", 1}, {"en", 2}, {"es", 1}};
  auto packs = audience(en_ko, listeners);
  ASSERT_EQ(packs.size(), 2u);
  EXPECT_EQ(packs[0].name, "en-ja");
  EXPECT_EQ(packs[1].name, "en-es");
  EXPECT_TRUE(audience(PairPack{"ja-en", "ja", "en"}, listeners).size() == 1);  // ja-ko
}

}  // namespace
}  // namespace lumra::nearby
