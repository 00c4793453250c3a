#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lumra/translate/terms/jargon.hpp"

namespace lumra::translate::terms::jargon {

inline void PrintTo(const Found& f, std::ostream* os) {
  *os << "{" << f.term << ", said " << (f.said ? "'" + *f.said + "'" : "-") << ", shown "
      << (f.shown ? "'" + *f.shown + "'" : "-") << "}";
}

namespace {

using Strings = std::vector<std::string>;

Found said_only(std::string term, std::string said) { return Found{std::move(term), said, {}}; }
Found shown_only(std::string term, std::string shown) { return Found{std::move(term), {}, shown}; }
Found both(std::string term, std::string said, std::string shown) {
  return Found{std::move(term), said, shown};
}

TEST(TermsJargonWords, Tokens) {
  struct Case {
    const char* text;
    Strings words;
    std::vector<std::size_t> starts;
  };
  const Case cases[] = {
      {"e-mail R&D o'clock", {"e-mail", "R&D", "o'clock"}, {0, 7, 11}},
      {"use Node.js.", {"use", "Node.js"}, {0, 4}},
      {"a - b", {"a", "b"}, {0, 4}},
      {"#tag C# 'x'", {"tag", "C", "x"}, {1, 5, 9}},
      {"회의를 KPI를", {"회의를", "KPI를"}, {0, 10}},
  };
  for (const auto& c : cases) {
    const auto ws = words(c.text);
    Strings got;
    std::vector<std::size_t> starts;
    for (const auto& w : ws) {
      got.emplace_back(w.text);
      starts.push_back(w.start);
    }
    EXPECT_EQ(got, c.words) << c.text;
    EXPECT_EQ(starts, c.starts) << c.text;
  }
}

TEST(TermsJargonPatterns, ExactAndCompile) {
  for (const char* w : {"KPI", "EBITDA", "DevOps", "B2B", "5G", "Q3"}) EXPECT_TRUE(exact(w)) << w;
  for (const char* w : {"Agile", "eSports", "x86", "A", "42", "kpi"}) EXPECT_FALSE(exact(w)) << w;
  EXPECT_EQ(compile("Touch Base", false), (std::vector<Pat>{{Pat::Kind::Lower, "touch", false},
                                                            {Pat::Kind::Lower, "base", false}}));
  EXPECT_EQ(compile("KPI 보류 검토하다", false),
            (std::vector<Pat>{{Pat::Kind::Exact, "KPI", false},
                              {Pat::Kind::Korean, "보류", false},
                              {Pat::Kind::Korean, "검토하다", true}}));
  EXPECT_EQ(compile("보류", true), (std::vector<Pat>{{Pat::Kind::Korean, "보류", true}}));
  EXPECT_TRUE(compile(" - ", true).empty());
}

TEST(TermsJargonPatterns, WordMatch) {
  const Pat kpi{Pat::Kind::Exact, "KPI", false};
  const Pat base{Pat::Kind::Lower, "base", false};
  const Pat hold{Pat::Kind::Korean, "보류", false};
  const Pat hold_prefix{Pat::Kind::Korean, "보류", true};
  struct Case {
    const Pat* pat;
    const char* word;
    bool last;
    std::optional<std::size_t> covered;
  };
  const Case cases[] = {
      {&kpi, "KPI", false, 3},       {&kpi, "KPIs", true, 4},
      {&kpi, "KPI's", true, 5},      {&kpi, "KPI’s", true, 7},
      {&kpi, "KPIs", false, {}},     {&kpi, "kpi", true, {}},
      {&kpi, "KPIes", true, {}},     {&kpi, "KPI를", true, 3},
      {&kpi, "KPI를", false, {}},    {&kpi, "를KPI", true, {}},
      {&base, "Base", false, 4},     {&base, "bases", true, 5},
      {&base, "bases", false, {}},   {&base, "based", true, 5},
      {&base, "base에서", true, 4},  {&hold, "보류", false, 6},
      {&hold, "보류를", true, 6},    {&hold, "보류를", false, {}},
      {&hold, "보류하다", true, {}}, {&hold_prefix, "보류하다", true, 6},
      {&hold, "보자", true, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(word_match(*c.pat, c.word, c.last), c.covered)
        << c.pat->word << " / " << c.word << " last " << c.last;
  }
}

TEST(TermsJargonFind, Passes) {
  struct Case {
    const char* name;
    std::vector<Term> terms;
    const char* said;
    const char* shown;
    std::vector<Found> want;
  };
  const Case cases[] = {
      {"empty finder", {}, "let's circle back", "", {}},
      {"blank terms", {{"  ", {"circle back"}, {}}}, "let's circle back", "", {}},
      {"said only",
       {{"circle back", {}, {"다시 논의"}}},
       "let's circle back on this",
       "이 건은 나중에",
       {said_only("circle back", "circle back")}},
      {"pass B: kept unchanged in the translation",
       {{"KPI", {}, {"핵심 지표"}}},
       "our KPIs",
       "우리 KPI를 보면",
       {both("KPI", "KPIs", "KPI")}},
      {"pass C: rendering in the translation",
       {{"put on hold", {"on hold"}, {"보류"}}},
       "we put it on hold",
       "그 건은 보류하기로 했다",
       {both("put on hold", "on hold", "보류")}},
      {"later words of a form are not inflected",
       {{"touch base", {}, {}}},
       "touching base soon",
       "",
       {}},
      {"said form with inflection",
       {{"touch base", {"touching base"}, {}}},
       "touching base soon",
       "",
       {said_only("touch base", "touching base")}},
      {"longer match wins",
       {{"park", {}, {}}, {"park that", {}, {}}},
       "park that idea",
       "",
       {said_only("park that", "park that")}},
      {"a rendering that overlaps another term is crowded out, even as said",
       {{"ballpark", {}, {"rough number"}}, {"number", {}, {}}},
       "a ballpark number",
       "a rough number",
       {both("number", "number", "number")}},
      {"pass D: seen only in the translation",
       {{"deadline", {}, {}}, {"마감", {}, {}}},
       "",
       "the deadline is 마감",
       {shown_only("deadline", "deadline")}},
      {"same text twice gives one",
       {{"sync", {}, {}}, {"sync", {"sync up"}, {}}},
       "sync now and sync up",
       "",
       {said_only("sync", "sync")}},
      {"shown first, then said in order",
       {{"alpha", {}, {}}, {"beta", {}, {"베타"}}, {"gamma", {}, {}}},
       "gamma alpha beta",
       "베타 and alpha",
       {both("beta", "beta", "베타"), both("alpha", "alpha", "alpha"),
        said_only("gamma", "gamma")}},
      {"terms of a pass take part in compiled order",
       {{"alpha", {"gamma"}, {}}, {"beta", {"gamma"}, {}}},
       "beta alpha",
       "gamma",
       {both("alpha", "alpha", "gamma"), said_only("beta", "beta")}},
      {"empty translation gives said terms",
       {{"alpha", {}, {}}},
       "alpha",
       "",
       {said_only("alpha", "alpha")}},
  };
  for (const auto& c : cases) {
    const Jargon j(c.terms);
    EXPECT_EQ(j.find(c.said, c.shown), c.want) << c.name;
  }
}

TEST(TermsJargonFind, SixFindingsAtMost) {
  std::vector<Term> terms;
  const Strings names = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf"};
  for (const auto& n : names) terms.push_back({n, {}, {}});
  const Jargon j(terms);
  // Seven said; two of them also in the translation, and those come first.
  const auto found = j.find("alpha bravo charlie delta echo foxtrot golf", "golf and foxtrot");
  ASSERT_EQ(found.size(), kMaxFound);
  EXPECT_EQ(found[0], both("golf", "golf", "golf"));
  EXPECT_EQ(found[1], both("foxtrot", "foxtrot", "foxtrot"));
  EXPECT_EQ(found[2], said_only("alpha", "alpha"));
  EXPECT_EQ(found[5], said_only("delta", "delta"));
}

}  // namespace
}  // namespace lumra::translate::terms::jargon

namespace lumra::translate::terms::jargon {
namespace {

TEST(TermsJargonFuzz, RandomTextNeverBreaksTheFinder) {
  std::mt19937 rng(5);
  const std::vector<std::string> pieces = {"KPI",      "KPIs", "를",   "보류",  "하다", " ",
                                           "-",        "'",    "’s",   "touch", "base", "\xFF",
                                           "\xEB\xB3", ".",    "park", "that",  "e"};
  const Jargon j({{"KPI", {"KPIs"}, {"핵심 지표"}},
                  {"touch base", {"touching base"}, {"연락"}},
                  {"보류", {}, {"보류"}},
                  {"park that", {}, {"보류"}},
                  {"e", {}, {}}});
  for (int round = 0; round < 2000; ++round) {
    std::string said;
    std::string shown;
    for (int k = static_cast<int>(rng() % 30); k > 0; --k) said += pieces[rng() % pieces.size()];
    for (int k = static_cast<int>(rng() % 30); k > 0; --k) shown += pieces[rng() % pieces.size()];
    const auto found = j.find(said, shown);
    EXPECT_LE(found.size(), kMaxFound);
    for (const auto& f : found) {
      EXPECT_TRUE(f.said || f.shown);
      if (f.said) {
        EXPECT_NE(said.find(*f.said), std::string::npos);
      }
      if (f.shown) {
        EXPECT_NE(shown.find(*f.shown), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace lumra::translate::terms::jargon
