#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lumra/translate/terms/extract.hpp"
#include "lumra/translate/terms/terms.hpp"
#include "print.hpp"

namespace lumra::translate::terms {
namespace {

using Strings = std::vector<std::string>;

Entry named(std::string source, std::string target, NameFlags flags, std::string note = "") {
  Entry e = Entry::term(std::move(source), std::move(target));
  e.name = flags;
  e.note = std::move(note);
  return e;
}

NameFlags sound() {
  NameFlags f;
  f.by_sound = true;
  return f;
}

Pack pack_of(std::vector<Entry> entries) {
  return Pack{"p", "P", {}, PackKind::Terms, "1", "en", std::move(entries)};
}

TEST(TermsSelect, EmptyLayersGiveNothing) {
  Terms t;
  const auto s = t.select("roadmap Kovet", "the roadmap");
  EXPECT_TRUE(s.lines.empty());
  EXPECT_TRUE(s.names.empty());
  EXPECT_EQ(s.text(), "");
}

TEST(TermsSelect, LineTemplates) {
  NameFlags first;
  first.first = true;
  NameFlags both;
  both.first = both.last = true;
  NameFlags last;
  last.last = true;
  Terms t;
  t.set_packs(std::vector<Pack>{pack_of({Entry::term("roadmap", "로드맵"), Entry::term("Q3", "Q3"),
                                         named("Kovet", "코벳", first, "CFO"),
                                         named("Lind", "", last), named("Mina", "미나", both)})});
  const auto s = t.select("", "Mina Lind and Kovet on the Q3 roadmap");
  EXPECT_EQ(s.lines, (Strings{"roadmap(로드맵)", "Q3", "Kovet(코벳; first name; CFO)",
                              "Lind(last name)", "Mina(미나)"}));
  EXPECT_EQ(s.text(),
            "roadmap(로드맵), Q3, Kovet(코벳; first name; CFO), Lind(last name), Mina(미나)");
  EXPECT_EQ(s.names, (std::vector<Strings>{{"코벳", "Kovet"}, {"Lind"}, {"미나", "Mina"}}));
}

TEST(TermsSelect, LayerOrderAndRanking) {
  Terms t;
  t.set_user("kickoff");
  t.set_team("product roadmap, budget");
  t.set_packs(std::vector<Pack>{pack_of({Entry::term("roadmap", "로드맵")})});
  // The user's term, though only in the context, comes before the team's terms of the line;
  // within a class the later match comes first.
  auto s = t.select("after the kickoff", "the budget and the product roadmap is late");
  EXPECT_EQ(s.lines, (Strings{"kickoff", "product roadmap", "budget"}));
  // The two-word team hit claims "roadmap" before the single-word pack term.
  s = t.select("", "the product roadmap is late");
  EXPECT_EQ(s.lines, Strings{"product roadmap"});
  s = t.select("", "the roadmap is late");
  EXPECT_EQ(s.lines, Strings{"roadmap(로드맵)"});
}

TEST(TermsSelect, SameTermInTwoLayersGivesOneLine) {
  Terms t;
  t.set_user("roadmap (로드맵 U)");
  t.set_packs(std::vector<Pack>{pack_of({Entry::term("roadmap", "로드맵 P")})});
  EXPECT_EQ(t.select("", "the roadmap").lines, Strings{"roadmap(로드맵 U)"});
}

TEST(TermsSelect, MisheardWinsAndIsReported) {
  Entry kovet = named("Kovet", "코벳", {});
  kovet.misheard = {"co vet"};
  Terms t;
  t.set_packs(std::vector<Pack>{pack_of({kovet, Entry::term("co vet team", "팀")})});
  const auto s = t.select("", "ask Co Vet team");
  EXPECT_EQ(s.lines, Strings{"Kovet(코벳; heard as \"Co Vet\")"});
}

TEST(TermsSelect, SameEntryMatchedTwiceGivesOneLine) {
  Entry e = Entry::term("roadmap", "로드맵");
  e.variants = {"road map"};
  Terms t;
  t.set_material({e});
  const auto s = t.select("the roadmap slipped", "the road map and roadmaps");
  EXPECT_EQ(s.lines, Strings{"roadmap(로드맵)"});
}

TEST(TermsSelect, KoreanParticlesAndTargets) {
  Terms t;
  t.set_packs(
      std::vector<Pack>{pack_of({Entry::term("API", "에이피아이"), named("Kovet", "코벳", {}),
                                 named("Orvel", "Orvel Latin", {})})});
  // Korean stems are lookup keys in the selection.
  EXPECT_EQ(t.select("", "API를 바꿨어요").lines, Strings{"API(에이피아이)"});
  EXPECT_TRUE(t.select("", "코벳씨는 왔어요").lines.empty());
  t.match_targets(true);
  EXPECT_EQ(t.select("", "코벳씨는 왔어요").lines, Strings{"Kovet(코벳)"});
  t.match_targets(true);  // unchanged
  EXPECT_EQ(t.select("", "코벳씨는 왔어요").lines, Strings{"Kovet(코벳)"});
  // A rendering in Latin letters is never matched.
  EXPECT_TRUE(t.select("", "Latin").lines.empty());
  t.match_targets(false);
  EXPECT_TRUE(t.select("", "코벳씨는 왔어요").lines.empty());
}

TEST(TermsSelect, LayersSetLaterFollowTargets) {
  Terms t;
  t.match_targets(true);
  t.set_material({named("Kovet", "코벳", {})});
  EXPECT_EQ(t.select("", "코벳이 말했다").lines, Strings{"Kovet(코벳)"});
}

TEST(TermsSelect, CostOfLines) {
  EXPECT_EQ(line_cost(std::string(40, 'a')), 11u);
  EXPECT_EQ(line_cost("가나다라마abcde"), 8u);
  EXPECT_EQ(line_cost(""), 1u);
  EXPECT_EQ(line_cost("abcd"), 2u);
  EXPECT_EQ(line_cost("abcde"), 3u);
}

// Terms "t00".."tNN" with renderings sized to cost exactly `cost` units each.
std::vector<Entry> costed(std::size_t count, std::size_t hangul) {
  std::vector<Entry> out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string target;
    for (std::size_t k = 0; k < hangul; ++k) target += "가";
    out.push_back(Entry::term(fmt::format("t{}", 100 + i), target));
  }
  return out;
}

std::string line_of(std::size_t count) {
  std::string line;
  for (std::size_t i = 0; i < count; ++i) line += fmt::format(" t{}", 100 + i);
  return line;
}

TEST(TermsSelect, BudgetAndLineLimits) {
  struct Case {
    std::size_t entries;
    std::size_t hangul;  // line "t1NN(가…)": hangul + 2 (six ASCII) + 1 units
    std::size_t want_lines;
  };
  const Case cases[] = {
      {10, 27, 10},  // 30 units each: exactly the budget
      {11, 27, 10},  // the eleventh does not fit
      {41, 0, 40},   // short lines: the 41st is never listed
      {60, 0, 40},
  };
  for (const auto& c : cases) {
    Terms t;
    t.set_material(costed(c.entries, c.hangul));
    const auto s = t.select("", line_of(c.entries));
    EXPECT_EQ(s.lines.size(), c.want_lines) << c.entries << " entries";
    std::size_t total = 0;
    for (const auto& l : s.lines) total += line_cost(l);
    EXPECT_LE(total, Terms::kBudget);
  }
}

TEST(TermsSelect, LineThatDoesNotFitLeavesRoomForShorterOnes) {
  std::vector<Entry> entries = costed(9, 27);                    // 9 x 30 = 270 units
  entries.push_back(Entry::term("big", std::string(120, 'x')));  // 33 units: does not fit
  entries.push_back(Entry::term("small", "소"));                 // 4 units
  Terms t;
  t.set_material(entries);
  // The later a match ends, the earlier it ranks: the nine, then big, then small.
  const auto s = t.select("", "small big" + line_of(9));
  ASSERT_EQ(s.lines.size(), 10u);
  EXPECT_EQ(s.lines.back(), "small(소)");
}

TEST(TermsSelect, EntryThatDidNotFitIsNotOfferedAgain) {
  // The user's fillers leave 12 units: 9 x 30 + 18.
  std::string user;
  for (std::size_t i = 0; i < 9; ++i) {
    user += fmt::format("t{}", 100 + i) + "(";
    for (int k = 0; k < 27; ++k) user += "가";
    user += "), ";
  }
  user += "t200(";
  for (int k = 0; k < 15; ++k) user += "가";
  user += ")";
  Terms t;
  t.set_user(user);
  // Heard by sound its line costs 15; as a plain match 11. The heard match ranks first and
  // does not fit, so the plain match of the same entry is not offered.
  t.set_material({named("Kovet", "코벳", sound(), std::string(20, 'x'))});
  const auto s = t.select("Kovet", line_of(9) + " t200 Covet");
  EXPECT_EQ(s.lines.size(), 10u);
  for (const auto& l : s.lines) EXPECT_NE(l.substr(0, 5), "Kovet");
  // Without the heard match the plain one fits.
  EXPECT_EQ(t.select("Kovet", line_of(9) + " t200").lines.size(), 11u);
}

TEST(TermsSelect, NamesBySound) {
  Terms t;
  t.set_user("Kovet(코벳)");
  t.set_packs(std::vector<Pack>{pack_of({named("Kovet", "코벳", sound())})});
  // Both layers hear the name: two lines, since these matches claim nothing; the user's
  // glossary ranks first.
  auto s = t.select("", "thanks Covet");
  EXPECT_EQ(s.lines,
            (Strings{"Kovet(코벳; heard as \"Covet\")", "Kovet(코벳; heard as \"Covet\")"}));
  EXPECT_EQ(s.names, (std::vector<Strings>{{"코벳", "Kovet"}, {"코벳", "Kovet"}}));
  // A word that is part of a term match is not matched by sound as well.
  EXPECT_EQ(t.select("", "met Kovet today").lines, Strings{"Kovet(코벳)"});
}

TEST(TermsSelect, WhichWordsAreMatchedBySound) {
  Terms t;
  t.set_material({named("Thein", "", sound()), named("Nago", "", sound()),
                  named("Lee", "", sound()), named("Kovet", "", sound())});
  struct Case {
    const char* line;
    Strings want;
  };
  const Case cases[] = {
      {"we met Thane", {"Thein(heard as \"Thane\")"}},
      {"Then we left", {}},  // an everyday word
      {"ask Nag", {"Nago(heard as \"Nag\")"}},
      {"ask Ng", {}},        // shorter than three characters
      {"ask Lea", {}},       // a key of one digit
      {"the KVT team", {}},  // an acronym
      {"thanks covet", {}},  // not capitalised
      {"ask Émile", {}},     // key 54: no name
  };
  for (const auto& c : cases) EXPECT_EQ(t.select("", c.line).lines, c.want) << c.line;
}

TEST(TermsSelect, MostSimilarNameWithTheKeyWins) {
  Terms t;
  t.set_material({named("Kovet", "", sound(), "one"), named("Kovett", "", sound(), "two"),
                  named("Kovet", "", sound(), "three")});
  // Equal similarity: the later name wins.
  EXPECT_EQ(t.select("", "ask Covet").lines, Strings{"Kovet(three; heard as \"Covet\")"});
  EXPECT_EQ(t.select("", "ask Covett").lines, Strings{"Kovett(two; heard as \"Covett\")"});
}

TEST(TermsSelect, TeamAndScreenNamesAreNotMatchedBySound) {
  Terms t;
  t.set_team("Kovet(코벳)");
  t.set_screen({named("Orvel", "", sound())});
  EXPECT_TRUE(t.select("", "thanks Covet and Orfel").lines.empty());
  ASSERT_EQ(t.team().entries().size(), 1u);
  ASSERT_TRUE(t.team().entries()[0].name.has_value());
  EXPECT_FALSE(t.team().entries()[0].name->by_sound);
  t.set_material({named("Orvel", "", sound())});
  EXPECT_EQ(t.select("", "thanks Covet and Orfel").lines, Strings{"Orvel(heard as \"Orfel\")"});
}

}  // namespace
}  // namespace lumra::translate::terms

namespace lumra::translate::terms {
namespace {

// Random text, some of it invalid UTF-8, through every reader of spoken and written text:
// no crash, and results stay within their limits.
TEST(TermsSelectFuzz, RandomTextNeverBreaksMatching) {
  std::mt19937 rng(99);
  const std::vector<std::string> pieces = {
      "Kovet", "covet", "API", "APIs", "를",  "에서는", "'s",       "’",     "-",  ".",   " ",
      "\n",    "(",     ")",   "$1,5", "00%", "\xFF",   "\xE2\x80", "Ünter", "Q3", "ing", "ed"};
  Terms t;
  t.set_user("Kovet(코벳), API | 에이피아이 | APIs, ~a pi\nOrvel(오벨)");
  t.set_packs(std::vector<Pack>{
      Pack{"p", "P", {}, PackKind::Names, "1", "en", {named("Covett", "코벳", sound())}}});
  t.match_targets(true);
  for (int round = 0; round < 1500; ++round) {
    std::string s;
    const int n = static_cast<int>(rng() % 40);
    for (int k = 0; k < n; ++k) s += pieces[rng() % pieces.size()];
    t.set_material(extract(s));
    t.set_screen(extract(s + s));
    const auto sel = t.select(s, s);
    EXPECT_LE(sel.lines.size(), Terms::kMaxLines);
    std::size_t cost = 0;
    for (const auto& l : sel.lines) cost += line_cost(l);
    EXPECT_LE(cost, Terms::kBudget);
    for (const auto& w : words(s)) {
      EXPECT_FALSE(w.written.empty());
      EXPECT_LE(sound_key(w.lower).size(), 4u);
      EXPECT_FALSE(forms(w.lower).empty());
      korean_stems(w.lower);
    }
  }
}

}  // namespace
}  // namespace lumra::translate::terms
