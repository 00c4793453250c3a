#include "phones/labels.hpp"

#include <gtest/gtest.h>

namespace lumra::phones {
namespace {

Labels cleaned(const base::Json& value) {
  auto set = labels_from_json(value);
  EXPECT_TRUE(set.has_value());
  return Labels::or_english(set.value_or(Labels{}));
}

TEST(Labels, CleansEveryWordAndFallsBackToEnglish) {
  struct Case {
    base::Json given;
    std::string key;
    std::string want;
  } cases[] = {
      {{{"lang", "pt-BR"}}, "lang", "pt-BR"},
      {{{"lang", "pt_BR"}}, "lang", "en"},
      {{{"lang", " ko "}}, "lang", "ko"},
      {{{"lang", ""}}, "lang", "en"},
      {{{"lang", "ko"}}, "autonym", "ko"},
      {{{"title", std::string(300, 't')}}, "title", std::string(240, 't')},
      {{{"made", std::string(300, 'm')}}, "made", std::string(300, 'm')},
      {{{"leave", "   "}}, "leave", "Leave"},
      {base::Json::object(), "phone", "Phone {n}"},
      {base::Json::object(), "offline", "Reconnecting…"},
      {base::Json::array({"es", "Español", "Idioma"}), "page_language", "Idioma"},
      {base::Json::array({"es"}), "join", "Join"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleaned(c.given).get(c.key), c.want) << c.given.dump() << " " << c.key;
  }
}

TEST(Labels, KeepsTwelvePacksOfDistinctLanguagesWithoutTheirOwnPacks) {
  base::Json packs = base::Json::array();
  for (int i = 0; i < 13; ++i) packs.push_back({{"lang", "l" + std::to_string(i)}});
  packs.insert(packs.begin() + 1, base::Json{{"lang", "l0"}, {"join", "second"}});
  packs[0]["packs"] = base::Json::array({{{"lang", "zz"}}});
  Labels l = cleaned({{"packs", packs}});
  ASSERT_EQ(l.packs.size(), kMostPacks);
  EXPECT_EQ(l.packs[0].lang(), "l0");
  EXPECT_EQ(l.packs[0].get("join"), "Join") << "the first of two same-language packs stays";
  EXPECT_EQ(l.packs[11].lang(), "l11");
  EXPECT_TRUE(l.packs[0].packs.empty());
  auto written = l.packs[0].written();
  EXPECT_EQ(written.size(), kWordCount);
  EXPECT_EQ(written.begin().key(), "lang");
  EXPECT_FALSE(written.contains("packs"));
}

TEST(Labels, RefusesWrongKinds) {
  for (const auto& bad : {base::Json{{"title", 3}}, base::Json{{"packs", "x"}},
                          base::Json{{"packs", base::Json::array({1})}},
                          base::Json(std::vector<std::string>(27, "x")), base::Json("text")}) {
    auto set = labels_from_json(bad);
    ASSERT_FALSE(set) << bad.dump();
    EXPECT_EQ(set.error().message(), "invalid argument: labels");
  }
}

}  // namespace
}  // namespace lumra::phones
