// Term meanings: the five built-in texts, their format, the `term_meanings` answer, and
// the jargon terms a session gets from its packs.

#include "context/jargon.hpp"

#include <gtest/gtest.h>

#include <map>

#include "context/glossary.hpp"
#include "lumra/base/text.hpp"
#include "lumra/translate/terms/jargon.hpp"
#include "lumra/translate/terms/match.hpp"

namespace lumra::context::jargon {
namespace {

using translate::terms::Entry;

constexpr const char* kLanguages[] = {"ko", "ja", "zh", "es"};

std::vector<std::string> names_of(const std::vector<Term>& terms) {
  std::vector<std::string> out;
  for (const auto& t : terms) out.push_back(t.term);
  return out;
}

const Term& find(const std::vector<Term>& terms, std::string_view name) {
  for (const auto& t : terms) {
    if (t.term == name) return t;
  }
  static const Term none;
  ADD_FAILURE() << "no term " << name;
  return none;
}

Pack pack_of(std::string_view id) {
  for (auto& p : glossary::bundled()) {
    if (p.id == id) return p;
  }
  ADD_FAILURE() << "no pack " << id;
  return {};
}

TEST(MeaningTexts, TheFiveTextsHoldTheSameTermsInTheSameOrder) {
  const auto en = meanings("en");
  ASSERT_EQ(en.size(), 181u);
  std::map<std::string, std::size_t> per_section;
  for (const auto& m : en) {
    ++per_section[m.section];
    EXPECT_LE(base::text::char_count(m.meaning), 100u) << m.term;
  }
  EXPECT_EQ(per_section, (std::map<std::string, std::size_t>{{"always", 47},
                                                             {"business", 11},
                                                             {"sales-marketing", 18},
                                                             {"product", 16},
                                                             {"it", 17},
                                                             {"finance", 19},
                                                             {"hr-legal", 19},
                                                             {"supply-chain", 16},
                                                             {"manufacturing", 18}}));
  for (const char* lang : kLanguages) {
    SCOPED_TRACE(lang);
    const auto other = meanings(lang);
    ASSERT_EQ(other.size(), en.size());
    for (std::size_t i = 0; i < en.size(); ++i) {
      EXPECT_EQ(other[i].section, en[i].section);
      EXPECT_EQ(other[i].term, en[i].term);
      EXPECT_NE(other[i].meaning, en[i].meaning) << "left in English: " << en[i].term;
    }
  }
}

TEST(MeaningTexts, EveryTermHasItsGlossaryEntry) {
  // Terms are written as their packs write them, so every session can find their forms.
  const auto all = glossary::bundled();
  for (const auto& t : terms(all, all)) {
    SCOPED_TRACE(t.term);
    const bool hangul = translate::terms::has_hangul(t.term);
    if (hangul) {
      EXPECT_FALSE(t.shown_forms.empty());
      continue;
    }
    bool found = false;
    for (const auto& p : all) {
      for (const Entry& e : p.entries) found = found || e.source == t.term;
    }
    EXPECT_TRUE(found);
  }
}

TEST(MeaningTexts, AnyBreakOfTheFormatGivesNoMeanings) {
  EXPECT_EQ(parse("# a\r\n\r\n[always]\r\n  KPI |  a number \r\n[ it ]\nSSO | one login"),
            (std::vector<Meaning>{{"always", "KPI", "a number"}, {"it", "SSO", "one login"}}));
  EXPECT_EQ(parse("[]\nx | y"), (std::vector<Meaning>{{"", "x", "y"}}));
  const char* broken[] = {
      "KPI | before any section\n[always]\nOKR | b",
      "[always]\nKPI a number",
      "[always]\n | no term",
      "[always]\nKPI | ",
      "[always]\nKPI | a | b",
      "[always]\nOKR | fine\n[",
  };
  for (const char* text : broken) EXPECT_TRUE(parse(text).empty()) << text;
  EXPECT_TRUE(parse("").empty());
}

TEST(TermMeanings, EachLanguageAndTheEnglishFallback) {
  const auto en = meanings("en");
  const auto english = term_meanings("en");
  ASSERT_EQ(english.size(), 181u);
  for (const auto& m : en) EXPECT_EQ(english[m.term], m.meaning);
  for (const char* lang : kLanguages) {
    const auto answer = term_meanings(lang);
    ASSERT_EQ(answer.size(), 181u) << lang;
    for (const auto& m : meanings(lang)) EXPECT_EQ(answer[m.term], m.meaning);
  }
  EXPECT_EQ(term_meanings("fr"), english);
  EXPECT_EQ(term_meanings("zh-Hans"), english);
  EXPECT_EQ(term_meanings("KO"), english);
  EXPECT_EQ(term_meanings("")["KPI"], english["KPI"]);
}

TEST(JargonTerms, TheAlwaysTermsThenThoseOfTheChosenPacks) {
  const auto en = meanings("en");
  auto section = [&](std::string_view name) {
    std::vector<std::string> out;
    for (const auto& m : en) {
      if (m.section == name) out.push_back(m.term);
    }
    return out;
  };
  const std::vector<Pack> chosen{pack_of("business"), pack_of("it")};
  auto want = section("always");
  const auto business = section("business");
  const auto it = section("it");
  want.insert(want.end(), business.begin(), business.end());
  want.insert(want.end(), it.begin(), it.end());
  EXPECT_EQ(names_of(session_terms(chosen)), want);
  EXPECT_EQ(names_of(session_terms({})), section("always"));
}

TEST(JargonTerms, FormsComeFromThePackEntries) {
  const auto none = session_terms({});
  const Term& kpi = find(none, "KPI");
  EXPECT_EQ(kpi.said_forms, (std::vector<std::string>{"KPIs"}));
  EXPECT_TRUE(kpi.shown_forms.empty());  // the rendering is the term itself

  // All built-in packs are consulted, chosen or not.
  const Term& roi = find(none, "ROI");
  EXPECT_EQ(roi.said_forms, (std::vector<std::string>{"return on investment"}));
  EXPECT_EQ(roi.shown_forms, (std::vector<std::string>{"투자 수익률"}));

  const Term& breakeven = find(none, "손익분기");
  EXPECT_TRUE(breakeven.said_forms.empty());
  ASSERT_GE(breakeven.shown_forms.size(), 3u);
  EXPECT_EQ(
      std::vector<std::string>(breakeven.shown_forms.begin(), breakeven.shown_forms.begin() + 3),
      (std::vector<std::string>{"breakeven", "break-even", "break even"}));
}

TEST(JargonTerms, HangulTermsOfOneOrTwoCharactersMatchWholeRenderingsOnly) {
  Pack p;
  p.id = "mine";
  p.speech = "en";
  p.entries = {Entry::term("approval form", "품의서"), Entry::term("approval request", "품의"),
               Entry::term("request for approval", "품의"), Entry::term("approval request", "품의"),
               Entry::term("upgrade", "고도화 작업")};
  p.entries[1].variants = {"approval memo"};
  const std::vector<Pack> chosen{p};
  const auto got = terms(chosen, {});
  EXPECT_EQ(
      find(got, "품의").shown_forms,
      (std::vector<std::string>{"approval request", "approval memo", "request for approval"}));
  EXPECT_EQ(find(got, "고도화").shown_forms, (std::vector<std::string>{"upgrade"}));

  // Without any pack entry both lists stay empty; the finder still looks for the term.
  for (const auto& t : terms({}, {})) {
    EXPECT_TRUE(t.said_forms.empty()) << t.term;
    EXPECT_TRUE(t.shown_forms.empty()) << t.term;
  }
}

TEST(JargonTerms, KoreanAndNamesPacksGiveNoForms) {
  Pack names;
  names.id = "people";
  names.speech = "en";
  names.kind = translate::terms::PackKind::Names;
  names.entries = {Entry::term("KPI", "케이피아이")};
  Pack korean;
  korean.id = "ko-words";
  korean.speech = "ko";
  korean.entries = {Entry::term("KPI", "핵심 지표")};
  const std::vector<Pack> chosen{names, korean};
  EXPECT_TRUE(find(terms(chosen, {}), "KPI").shown_forms.empty());
}

TEST(JargonTerms, TheSessionFinderFindsThemInLines) {
  const std::vector<Pack> chosen{pack_of("business"), pack_of("finance")};
  const translate::terms::jargon::Jargon finder(session_terms(chosen));
  const auto found = finder.find("Our KPIs beat the plan and EBITDA grew", "KPI가 계획을 넘었다");
  std::vector<std::string> got;
  for (const auto& f : found) got.push_back(f.term);
  EXPECT_NE(std::find(got.begin(), got.end(), "KPI"), got.end());
  EXPECT_NE(std::find(got.begin(), got.end(), "EBITDA"), got.end());

  const auto korean = finder.find("올해 손익분기점을 넘겼습니다", "We passed breakeven this year");
  ASSERT_FALSE(korean.empty());
  EXPECT_EQ(korean[0].term, "손익분기");
  EXPECT_EQ(korean[0].shown, "breakeven");
}

TEST(JargonTerms, PreviewKeepsTheEverydayPacks) {
  std::vector<std::string> got;
  for (const auto& p : for_preview(glossary::bundled())) got.push_back(p.id);
  EXPECT_EQ(got, (std::vector<std::string>{"business", "ko-slang", "idioms"}));
}

}  // namespace
}  // namespace lumra::context::jargon
