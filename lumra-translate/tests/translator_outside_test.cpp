#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "lumra/base/text.hpp"
#include "lumra/translate/translator/apertium.hpp"
#include "lumra/translate/translator/outside.hpp"

namespace lumra::translate::translator {
namespace {

using terms::Entry;

// Translates from a table; a text it does not know fails.
class TableTranslate final : public SystemTranslate {
 public:
  std::map<std::string, std::string> table;
  std::vector<std::string> asked;

  std::expected<std::string, Error> translate(std::string_view text, Languages) override {
    asked.emplace_back(text);
    auto it = table.find(std::string(text));
    if (it == table.end()) return std::unexpected(Error::request("unknown text"));
    return it->second;
  }
};

std::vector<TermPair> pairs_of(std::vector<Entry> entries) {
  return shield_terms(entries, &korean_script);
}

TEST(Shielding, OneTargetOneMarkerAndLongerTermsFirst) {
  const auto k8s = pairs_of({Entry::term("Kubernetes", "쿠버네티스")});
  const Shielded moved = Shielded::make("We moved Kubernetes to kubernetes", k8s);
  EXPECT_EQ(moved.text, "We moved LRZA to LRZA");
  EXPECT_EQ(moved.slots, (std::vector<Slot>{{"LRZA", "쿠버네티스"}}));
  EXPECT_EQ(moved.restore("LRZA를 LRZA로 옮겼어요", "ko"), "쿠버네티스를 쿠버네티스로 옮겼어요");
  EXPECT_EQ(moved.restore("LRZA를 옮겼어요", "ko"), std::nullopt);

  const auto data =
      pairs_of({Entry::term("data", "데이터"), Entry::term("data center", "데이터 센터")});
  const Shielded dc = Shielded::make("The data center keeps data.", data);
  EXPECT_EQ(dc.text, "The LRZA keeps LRZB.");
  EXPECT_EQ(dc.slots, (std::vector<Slot>{{"LRZA", "데이터 센터"}, {"LRZB", "데이터"}}));
}

TEST(Shielding, WordBoundaries) {
  struct Case {
    std::string_view line;
    std::vector<Entry> entries;
    std::string_view shielded;
  };
  const Case cases[] = {
      {"Two cats and a cat.", {Entry::term("cat", "고양이")}, "Two cats and a LRZA."},
      {"프로젝트를 시작해요", {Entry::term("프로젝트", "Project")}, "LRZA를 시작해요"},
      // The marker's own letter stands before the second.
      {"프로젝트프로젝트", {Entry::term("프로젝트", "Project")}, "LRZA프로젝트"},
      {"concat cat", {Entry::term("cat", "고양이")}, "concat LRZA"},
      {"Ask LRZ first about cat", {Entry::term("cat", "고양이")}, "Ask LRZ first about cat"},
      {"cat", {Entry::term("LRZcat", "고양이"), Entry::term("cat", "고양이")}, "LRZA"},
  };
  for (const auto& c : cases) {
    const auto pairs = shield_terms(c.entries, &latin_script);
    const auto korean_pairs = shield_terms(c.entries, &korean_script);
    const auto& used = pairs.empty() ? korean_pairs : pairs;
    EXPECT_EQ(Shielded::make(c.line, used).text, c.shielded) << c.line;
  }
}

TEST(Shielding, AtMostTwentySixMarkers) {
  std::vector<Entry> entries;
  std::string line;
  for (int i = 0; i < 26; ++i) {
    const std::string word = "wa" + std::string(1, static_cast<char>('a' + i));
    entries.push_back(Entry::term(word, "용어" + std::to_string(i)));
    line += word + " ";
  }
  // After 26 slots even a term whose target already has a marker stays as it is.
  entries.push_back(Entry::term("wzz", "용어0"));
  line += "wzz";
  const Shielded s = Shielded::make(line, pairs_of(entries));
  EXPECT_EQ(s.slots.size(), 26u);
  EXPECT_EQ(s.slots.front().marker, "LRZA");
  EXPECT_EQ(s.slots.back().marker, "LRZZ");
  EXPECT_TRUE(s.text.ends_with("LRZZ wzz")) << s.text;
  // The marker that fills the last slot is used once.
  const Shielded twice = Shielded::make(line + " waz", pairs_of(entries));
  EXPECT_TRUE(twice.text.ends_with("LRZZ wzz waz")) << twice.text;

  // Below the limit the same target reuses its marker.
  const Shielded few = Shielded::make("waa wzz", pairs_of({entries.front(), entries.back()}));
  EXPECT_EQ(few.text, "LRZA LRZA");
}

// Case folding that changes byte lengths must not move a replacement: two 'İ' grow by one
// byte each when lower-cased and one Kelvin sign shrinks by two, so the whole text keeps
// its length while every offset after them moves.
TEST(Shielding, CaseFoldingThatChangesLengthsKeepsReplacementsInPlace) {
  const std::string line = "İİ \u212A Kubernetes runs";
  ASSERT_EQ(base::text::lower(line).size(), line.size());
  const Shielded s = Shielded::make(line, pairs_of({Entry::term("kubernetes", "쿠버네티스")}));
  EXPECT_EQ(s.text, "İİ \u212A LRZA runs");
  EXPECT_TRUE(base::text::is_valid_utf8(s.text));

  // The Kelvin sign itself folds to "k" and is replaced whole.
  const Shielded kelvin =
      Shielded::make("on \u212A8s today", pairs_of({Entry::term("k8s", "쿠버")}));
  EXPECT_EQ(kelvin.text, "on LRZA today");
  // A term never matches half of a character's folding ("İ" folds to "i" and a dot).
  const Shielded half = Shielded::make("İ x", pairs_of({Entry::term("i", "아이")}));
  EXPECT_EQ(half.text, "İ x");
  const Shielded sharp =
      Shielded::make("STRASSE und Straße", pairs_of({Entry::term("straße", "거리")}));
  EXPECT_EQ(sharp.text, "STRASSE und LRZA");
}

TEST(Shielding, TermsFromEntries) {
  Entry slash = Entry::term("Kubernetes", "쿠버네티스/k8s");
  slash.variants = {" k8s ", " "};
  const auto pairs =
      shield_terms(std::vector{slash, Entry::term("API", "API"), Entry::term("Tokyo", "東京"),
                               Entry::term("x", " / ")},
                   &korean_script);
  EXPECT_EQ(pairs, (std::vector<TermPair>{{"Kubernetes", "쿠버네티스"}, {"k8s", "쿠버네티스"}}));
}

TEST(Restoring, KoreanParticlesFitTheInsertedWord) {
  struct Case {
    std::string_view target;
    std::string_view translation;
    std::string_view restored;
  };
  const Case cases[] = {
      {"사과", "LRZA를 봤어요", "사과를 봤어요"},
      {"수박", "LRZA를 봤어요", "수박을 봤어요"},
      {"서울", "LRZA로 가요", "서울로 가요"},
      {"부산", "LRZA로 가요", "부산으로 가요"},
      {"부산", "LRZA으로 가요", "부산으로 가요"},
      {"사과", "LRZA으로 가요", "사과로 가요"},
      {"수박", "LRZA는 좋아요", "수박은 좋아요"},
      {"사과", "LRZA이 있어요", "사과가 있어요"},
      {"수박", "LRZA랑 같이", "수박이랑 같이"},
      {"수박", "LRZA와 함께", "수박과 함께"},
      {"수박", "LRZA가", "수박이"},
      {"수박", "LRZA로봇", "수박로봇"},              // a following word, not a particle
      {"Apple", "LRZA를 봤어요", "Apple를 봤어요"},  // no Hangul at the end
      {"수박", "lrza를 봤어요", "수박을 봤어요"},    // any ASCII case
  };
  for (const auto& c : cases) {
    Shielded s{"see LRZA", {{"LRZA", std::string(c.target)}}, {}};
    EXPECT_EQ(s.restore(c.translation, "ko"), c.restored) << c.target << " " << c.translation;
  }
  Shielded s{"see LRZA", {{"LRZA", "수박"}}, {}};
  EXPECT_EQ(s.restore("LRZA를", "ja"), "수박를");
  EXPECT_EQ(s.restore("LRZA LRZA", "ko"), std::nullopt);  // doubled
  EXPECT_EQ(s.restore("LRZA LRZQ", "ko"), std::nullopt);  // one no slot has
  EXPECT_EQ(s.restore("nothing", "ko"), std::nullopt);    // dropped
}

TEST(TranslateChecked, ShieldsRestoresAndRetriesPlainly) {
  const PairPack en_ko = pack("en-ko").value();
  const std::vector<Entry> glossary = {Entry::term("Kubernetes", "쿠버네티스")};
  const std::string line = "We will not move 3 Kubernetes clusters.";

  TableTranslate ok;
  ok.table["We will not move 3 LRZA clusters."] = "LRZA 클러스터 3개를 옮기지 않을 거예요.";
  auto good = translate_checked(ok, en_ko, line, glossary);
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, (OutsideTranslation{
                       "쿠버네티스 클러스터 3개를 옮기지 않을 거예요.", {}, false, false, false}));

  struct Case {
    const char* what;
    std::string shielded_answer;
  };
  const Case broken[] = {
      {"dropped", "클러스터 3개를 옮기지 않을 거예요."},
      {"doubled", "LRZA LRZA 클러스터 3개를 옮기지 않을 거예요."},
      {"left over", "LRZA LRZQ 클러스터 3개를 옮기지 않을 거예요."},
  };
  for (const auto& c : broken) {
    TableTranslate t;
    t.table["We will not move 3 LRZA clusters."] = c.shielded_answer;
    t.table[line] = "Kubernetes 클러스터 3개를 옮기지 않을 거예요.";
    auto r = translate_checked(t, en_ko, line, glossary);
    ASSERT_TRUE(r) << c.what;
    EXPECT_TRUE(r->unshielded) << c.what;
    EXPECT_EQ(r->text, "Kubernetes 클러스터 3개를 옮기지 않을 거예요.");
    EXPECT_EQ(t.asked.size(), 2u);
  }

  TableTranslate checks;
  checks.table[line] = "클러스터를 옮길 거예요.";
  auto flipped = translate_checked(checks, en_ko, line, {});
  ASSERT_TRUE(flipped);
  EXPECT_TRUE(flipped->negation_flipped);
  EXPECT_EQ(flipped->flags.size(), 1u);  // the 3 is lost
  EXPECT_EQ(checks.asked, std::vector<std::string>{line});

  TableTranslate wrong;
  wrong.table[line] = "We will not move them at all.";
  auto back = translate_checked(wrong, en_ko, line, {});
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (OutsideTranslation{line, {}, true, false, false}));

  TableTranslate failing;
  auto error = translate_checked(failing, en_ko, line, glossary);
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error(), Error::request("unknown text"));

  // An amount only the answer names counts only when the source names a currency.
  TableTranslate amounts;
  amounts.table["It costs 20."] = "2만 원이에요.";
  amounts.table["It costs 20 dollars."] = "2만 원이에요.";
  auto no_currency = translate_checked(amounts, en_ko, "It costs 20.", {});
  auto currency = translate_checked(amounts, en_ko, "It costs 20 dollars.", {});
  ASSERT_TRUE(no_currency && currency);
  auto has_money = [](const OutsideTranslation& t) {
    for (const auto& f : t.flags) {
      if (f.kind == numguard::FlagKind::Money) return true;
    }
    return false;
  };
  EXPECT_FALSE(has_money(*no_currency));
  EXPECT_TRUE(has_money(*currency));
}

TEST(Apertium, CoversEnglishAndSpanishOnly) {
  Apertium apertium;
  EXPECT_TRUE(apertium.covers({"en", "es"}));
  EXPECT_TRUE(apertium.covers({"es", "en"}));
  for (const auto& row : pair_packs()) {
    if (row.key == "en-es" || row.key == "es-en") continue;
    EXPECT_FALSE(apertium.covers(row.languages)) << row.key;
    auto r = apertium.translate("Hello.", row.languages);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "translation request: no system translator for " + std::string(row.key));
  }
  Apertium missing("/nonexistent/apertium");
  auto r = missing.translate("Hello.", {"en", "es"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().detail().starts_with("the system translator could not run"));
}

TEST(Apertium, TranslatesEnglishAndSpanishForReal) {
  Apertium apertium;
  auto es = apertium.translate("We are not shipping on Friday.", {"en", "es"});
  ASSERT_TRUE(es) << es.error().message();
  EXPECT_NE(es->find("viernes"), std::string::npos) << *es;

  // Shielded terms survive the real translator and come back as the glossary says.
  const std::vector<Entry> glossary = {Entry::term("Kubernetes", "Kubernetes-ES")};
  auto checked = translate_checked(apertium, pack("en-es").value(),
                                   "We moved Kubernetes on Friday.", glossary);
  ASSERT_TRUE(checked) << checked.error().message();
  EXPECT_FALSE(checked->unshielded);
  EXPECT_FALSE(checked->untranslated);
  EXPECT_NE(checked->text.find("Kubernetes-ES"), std::string::npos) << checked->text;
  EXPECT_NE(checked->text.find("viernes"), std::string::npos) << checked->text;

  auto en = translate_checked(apertium, pack("es-en").value(), "No enviamos 40 unidades.", {});
  ASSERT_TRUE(en) << en.error().message();
  EXPECT_FALSE(en->untranslated);
  EXPECT_TRUE(en->flags.empty()) << en->text;
}

}  // namespace
}  // namespace lumra::translate::translator
