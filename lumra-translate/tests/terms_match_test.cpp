#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumra/translate/terms/match.hpp"
#include "lumra/translate/terms/matched.hpp"
#include "lumra/translate/terms/sound_key.hpp"

namespace lumra::translate::terms {
namespace {

using Strings = std::vector<std::string>;

Strings written(const std::vector<Word>& ws) {
  Strings out;
  for (const auto& w : ws) out.push_back(w.written);
  return out;
}

TEST(TermsWords, Tokens) {
  struct Case {
    const char* text;
    Strings want;
  };
  const Case cases[] = {
      {"e-mail R&D A+ U.S. 3,000", {"e-mail", "R&D", "A", "U.S", "3", "000"}},
      {"--#tag C# c++ node.js. _x_", {"tag", "C", "c", "node.js", "x"}},
      {"Meeting's O’Neil 회의에서 東京", {"Meeting's", "O’Neil", "회의에서", "東京"}},
      {"... ---", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(written(words(c.text)), c.want) << c.text;
  const auto ws = words("Ünter Straße");
  EXPECT_EQ(ws[1].lower, "straße");
  EXPECT_EQ(ws[0].lower, "ünter");
}

TEST(TermsWords, SentenceAndBreakFlags) {
  struct Case {
    const char* text;
    std::vector<bool> starts;
    std::vector<bool> breaks;
  };
  const Case cases[] = {
      {"U.S. Army", {true, true}, {false, false}},
      {"(Hi) there, Bob", {true, false, false}, {true, true, true}},
      {"one\ntwo! three? four. five。six",
       {true, true, true, true, true, false},
       {false, false, false, false, false, false}},
      {"a - b – c — d / e|f \"g\"",
       {true, false, false, false, false, false, false},
       {false, true, true, true, true, true, true}},
      {"x: y; z [w]", {true, false, false, false}, {false, true, true, true}},
  };
  for (const auto& c : cases) {
    const auto ws = words(c.text);
    ASSERT_EQ(ws.size(), c.starts.size()) << c.text;
    for (std::size_t i = 0; i < ws.size(); ++i) {
      EXPECT_EQ(ws[i].starts_sentence, c.starts[i]) << c.text << " word " << i;
      EXPECT_EQ(ws[i].after_break, c.breaks[i]) << c.text << " word " << i;
    }
  }
}

TEST(TermsForms, EnglishInflections) {
  struct Case {
    const char* word;
    Strings want;
  };
  const Case cases[] = {
      {"companies", {"companies", "company", "compani", "companie"}},
      {"boxes", {"boxes", "box", "boxe"}},
      {"stopped", {"stopped", "stopp", "stoppe", "stop"}},
      {"running", {"running", "runn", "runne", "run"}},
      {"making", {"making", "mak", "make"}},
      {"class", {"class"}},
      {"used", {"used", "use"}},
      {"meeting's", {"meeting's", "meeting", "meeting'"}},
      {"kpi’s", {"kpi’s", "kpi", "kpi’"}},
      {"agreed", {"agreed", "agre", "agree"}},
      {"copied", {"copied", "copy", "copi", "copie"}},
      {"is", {"is"}},
      {"", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(forms(c.word), c.want) << c.word;
}

TEST(TermsKoreanStems, Particles) {
  struct Case {
    const char* word;
    Strings want;
  };
  const Case cases[] = {
      {"회사에서는", {"회사", "회사에서"}},
      {"박지호님이", {"박지호님", "박지호"}},
      {"API를", {"API"}},
      {"서울", {}},
      {"코벳씨는", {"코벳씨", "코벳"}},
      {"meeting", {}},
      {"회의", {}},
      {"ㅋㅋ를", {"ㅋㅋ"}},
  };
  for (const auto& c : cases) EXPECT_EQ(korean_stems(c.word), c.want) << c.word;
}

TEST(TermsWordTests, AcronymsAndNameWords) {
  struct Case {
    const char* word;
    bool acronym;
    bool name;
  };
  const Case cases[] = {
      {"API", true, false},      {"K8S", true, false},   {"B2B", true, false},
      {"A", false, false},       {"42", false, false},   {"Api", false, true},
      {"U.s", false, false},     {"Kovet", false, true}, {"O'Neil", false, true},
      {"Jean-Luc", false, true}, {"KOVET", true, false}, {"kovet", false, false},
      {"R2d2", false, false},    {"Émile", false, true}, {"O’Neil", false, true},
      {"Jo Ann", false, false},  {"", false, false},     {"주간", false, false},
      {"회의", false, false},    {"会議", false, false}, {"カタカナ", false, false},
      {"일정2", false, false},   {"API를", true, false}, {"ǅZ", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_acronym(c.word), c.acronym) << c.word;
    EXPECT_EQ(is_name_word(c.word), c.name) << c.word;
  }
}

TEST(TermsSoundKey, Keys) {
  struct Case {
    const char* word;
    const char* key;
  };
  const Case cases[] = {
      {"Kovet", "213"},     {"Covet", "213"},      {"Smith", "253"}, {"Schmidt", "253"},
      {"Ashcraft", "2613"}, {"Lee", "4"},          {"Aoi", ""},      {"", ""},
      {"Tymczak", "3522"},  {"Pfister", "1236"},   {"bab", "11"},    {"b1b", "11"},
      {"bwb", "1"},         {"Gutiérrez", "2362"},
  };
  for (const auto& c : cases) EXPECT_EQ(sound_key(c.word), c.key) << c.word;
}

TEST(TermsMatched, GestaltCounts) {
  EXPECT_EQ(matched(Strings{"a", "b", "c", "d"}, Strings{"a", "c", "d", "b"}), 3u);
  struct Case {
    std::u32string a;
    std::u32string b;
    std::size_t m;
  };
  const Case cases[] = {
      {U"", U"abc", 0},        {U"abc", U"", 0},      {U"abc", U"xyz", 0},
      {U"kovet", U"covet", 4}, {U"abcd", U"bcda", 3}, {U"abxcd", U"abycd", 4},
      {U"코벳", U"코벳씨", 2}, {U"aaaa", U"aa", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(matched(c.a, c.b), c.m);
  EXPECT_EQ(matched_chars("Ünter", "unter"), 4u);
}

// Among equally long runs the earliest in a wins; a later choice would give 1 here.
TEST(TermsMatched, TieTakesEarliestRun) {
  EXPECT_EQ(matched(std::u32string_view(U"aba"), std::u32string_view(U"acb")), 2u);
}

Entry named(std::string source, std::string target, NameFlags flags) {
  Entry e = Entry::term(std::move(source), std::move(target));
  e.name = flags;
  return e;
}

bool matches(const Compiled& c, std::size_t pattern, const std::string& text, std::size_t at) {
  return c.matches_at(c.patterns()[pattern], words(text), at);
}

TEST(TermsCompiled, Patterns) {
  NameFlags common;
  common.common = true;
  Entry roadmap = Entry::term("Product roadmap", "로드맵");
  roadmap.variants = {"APIs", "..."};
  roadmap.misheard = {"Road Map"};
  const Compiled c({roadmap, named("Will", "윌", common)}, all_targets);
  ASSERT_EQ(c.patterns().size(), 6u);
  const auto& p = c.patterns();
  EXPECT_EQ(p[0].words, Strings{"로드맵"});
  EXPECT_TRUE(p[0].korean);
  EXPECT_EQ(p[1].words, (Strings{"product", "roadmap"}));
  EXPECT_EQ(p[1].exact_case, (std::vector<bool>{false, false}));
  EXPECT_EQ(p[2].words, Strings{"APIs"});
  EXPECT_EQ(p[2].exact_case, std::vector<bool>{true});
  EXPECT_EQ(p[3].words, (Strings{"road", "map"}));
  EXPECT_TRUE(p[3].heard);
  EXPECT_EQ(p[4].words, Strings{"윌"});
  EXPECT_FALSE(p[4].proper);
  EXPECT_EQ(p[5].words, Strings{"Will"});
  EXPECT_TRUE(p[5].proper);
  EXPECT_EQ(p[5].entry, 1u);
  // The Korean rendering of a common name is a pattern only under all_targets.
  EXPECT_EQ(Compiled({named("Will", "윌", common)}, pack_targets).patterns().size(), 1u);
  EXPECT_EQ(Compiled({named("Kovet", "코벳", {})}, pack_targets).patterns().size(), 2u);
  EXPECT_EQ(Compiled({named("Kovet", "Kovet", {})}, all_targets).patterns().size(), 1u);
  EXPECT_EQ(Compiled({named("Kovet", "Covet", {})}, all_targets).patterns().size(), 1u);
  EXPECT_TRUE(Compiled({Entry::term("?!", "")}, all_targets).patterns().empty());
  // Single-word terms are found from their inflections, longer ones by the first word.
  EXPECT_EQ(c.lookup("apis"), std::vector<std::uint32_t>{2});
  EXPECT_EQ(c.lookup("api"), std::vector<std::uint32_t>{2});
  EXPECT_EQ(c.lookup("product"), std::vector<std::uint32_t>{1});
  EXPECT_TRUE(c.lookup("roadmap").empty());
}

TEST(TermsCompiled, SoundNames) {
  NameFlags sound;
  sound.by_sound = true;
  const Compiled c(
      {named("Kovet", "코벳", sound), named("Dara Venn", "", sound), named("Orvel", "", {})},
      no_targets);
  ASSERT_EQ(c.names().size(), 1u);
  EXPECT_EQ(c.names()[0], (SoundName{0, "kovet", "213"}));
}

TEST(TermsCompiled, MatchesAt) {
  NameFlags common;
  common.common = true;
  Entry heard = Entry::term("Kovet", "");
  heard.misheard = {"kovey"};
  const Compiled c({Entry::term("meeting", ""), Entry::term("meetings", ""), Entry::term("API", ""),
                    Entry::term("APIs", ""), Entry::term("Kick off", ""), named("Will", "", common),
                    heard, named("Kovet", "코벳", {})},
                   all_targets);
  // Patterns: 0 meeting, 1 meetings, 2 API, 3 APIs, 4 kick off, 5 Will, 6 Kovet, 7 kovey,
  // 8 코벳, 9 Kovet.
  ASSERT_EQ(c.patterns().size(), 10u);
  struct Case {
    std::size_t pattern;
    const char* text;
    std::size_t at;
    bool want;
  };
  const Case cases[] = {
      {0, "meetings", 0, true},
      {0, "Meeting's", 0, true},
      {0, "meeting", 0, true},
      {0, "meet", 0, true},
      {1, "meeting", 0, true},
      {0, "meetingroom", 0, false},
      {2, "APIs", 0, true},
      {2, "API를", 0, true},
      {2, "api", 0, false},
      {2, "Api", 0, false},
      {3, "API", 0, false},
      {3, "APIs", 0, true},
      {4, "kick offs", 0, true},
      {4, "kicks off", 0, false},
      {4, "Kick off", 0, true},
      {4, "the kick", 1, false},
      {5, "Thanks, Will", 1, true},
      {5, "thanks, will", 1, false},
      {5, "Will you send it?", 0, false},
      {5, "Yes. Will", 1, false},
      {7, "kovey", 0, true},
      {7, "koveys", 0, false},
      {7, "Kovey", 0, true},
      {8, "코벳씨는", 0, true},
      {8, "코벳", 0, true},
      {8, "코벳스", 0, false},
      {0, "meeting", 1, false},
      {0, "meeting", 5, false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(matches(c, k.pattern, k.text, k.at), k.want)
        << "pattern " << k.pattern << " in '" << k.text << "' at " << k.at;
  }
}

TEST(TermsCompiled, HitsAndClaiming) {
  Entry kovet = Entry::term("Kovet", "");
  kovet.misheard = {"ko vet"};
  const Compiled c(
      {Entry::term("API", ""), Entry::term("vet", ""), kovet, Entry::term("ko vet team", "")},
      no_targets);
  // "hits" looks candidates up by word forms only: not by Korean stems.
  EXPECT_EQ(c.hits(words("APIs")).size(), 1u);
  EXPECT_TRUE(c.hits(words("API를")).empty());
  const auto tokens = words("the ko vet team met the vet");
  const auto sorted = c.hits(tokens);
  // Heard first, then longer, then earlier.
  ASSERT_EQ(sorted.size(), 4u);
  EXPECT_EQ(sorted[0], Hit(false, 2, 3, 1));
  EXPECT_EQ(sorted[1], Hit(true, 3, 4, 1));
  EXPECT_EQ(sorted[2], Hit(true, 1, 1, 2));
  EXPECT_EQ(sorted[3], Hit(true, 1, 1, 6));
  const auto accepted = claim(sorted, tokens.size());
  ASSERT_EQ(accepted.size(), 2u);
  EXPECT_EQ(accepted[0], sorted[0]);
  EXPECT_EQ(accepted[1], sorted[3]);
  // A pattern longer than the rest of the text never matches at its end.
  EXPECT_TRUE(c.hits(words("the ko")).empty());
}

}  // namespace
}  // namespace lumra::translate::terms
