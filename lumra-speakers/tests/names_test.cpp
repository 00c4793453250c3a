#include "lumra/speakers/names.hpp"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "sound.hpp"

namespace lumra::speakers {
namespace {

using Names = std::vector<std::string>;

TEST(SoundKey, Digits) {
  struct Case {
    const char* word;
    const char* key;
  };
  const Case cases[] = {
      {"pemsy", "152"},     {"pem", "15"},       {"Robert", "6163"}, {"rupert", "6163"},
      {"ashcraft", "2613"},  // h keeps the s in force; the c after it is not written again
      {"tymczak", "3522"},  {"pfister", "1236"}, {"aeiouy", ""},     {"", ""},
      {"Bob", "11"},                            // the vowel clears: the second b is written again
      {"ÉMILE", "54"},      {"straße", "236"},  // ß lower-cases to itself; non-ASCII clears
  };
  for (const auto& c : cases) EXPECT_EQ(detail::sound_key(c.word), c.key) << c.word;
}

TEST(Matched, GestaltRule) {
  struct Case {
    std::u32string a, b;
    std::size_t shared;
  };
  const Case cases[] = {{U"pemsy", U"pemsy", 5},  {U"pemsy", U"pemzy", 4}, {U"abcd", U"bcda", 3},
                        {U"", U"abc", 0},         {U"abc", U"xyz", 0},     {U"hello", U"hallo", 4},
                        {U"ababab", U"bababa", 5},
                        // Equal runs: the one ending first in a, then first in b, is taken;
                        // another choice splits the rest so that fewer pairs remain.
                        {U"aa", U"aba", 2},       {U"aba", U"babba", 3}};
  for (const auto& c : cases) EXPECT_EQ(detail::matched(c.a, c.b), c.shared);
}

TEST(IsName, Rules) {
  struct Case {
    const char* word;
    const char* name;
    bool is;
  };
  const Case cases[] = {
      {"pemsy", "Pemsy", true},  {"Pemsy", "Pemsy", true}, {"Pem", "Pemsy", false},
      {"Hello", "Hallo", false}, {"Pemzy", "Pemsy", true}, {"pemzy", "Pemsy", false},
      {"Jo", "Jon", false},      {"Sure", "Shure", false}, {"Robert", "Rupert", false},
      {"Émile", "Emile", true},  {"Émile", "Émile", true}, {"", "", true},
      {"", "Pemsy", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_name(c.word, c.name), c.is) << c.word << " / " << c.name;
}

TEST(NameSimilarity, RatioAndSoundKeys) {
  EXPECT_DOUBLE_EQ(name_similarity("", ""), 1.0);
  EXPECT_GE(name_similarity("Aiea", "you"), 0.9);  // no consonants: both keys empty
  EXPECT_DOUBLE_EQ(name_similarity("Pemsy", "PEMSY"), 1.0);
  EXPECT_DOUBLE_EQ(name_similarity("Robert", "Rupert"), 0.9);  // same key, ratio 2·4/12
  EXPECT_DOUBLE_EQ(name_similarity("Orvel", "Pemsy"), 0.2);    // one "e" shared
  EXPECT_DOUBLE_EQ(name_similarity("Kim", "Orvel"), 0.0);
}

TEST(Intro, NamesAndStopWords) {
  struct Case {
    const char* text;
    std::optional<std::string> name;
    bool sounds;
  };
  const Case cases[] = {
      {"My name is Pemsy", "Pemsy", true},
      {"Pemsy here, sorry", "Pemsy", true},
      {"I'm Sorry", std::nullopt, true},
      {"I'm Sorry to be late, this is Orvel", "Orvel", true},
      {"I\u2019m Orvel", "Orvel", true},
      {"my name\u2019s   Kim", "Kim", true},
      {"This is great", std::nullopt, false},  // the name must be capitalised
      {"hello everyone", std::nullopt, false},
      {"TIM here", std::nullopt, false},
      {"Pemsyhere", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(intro_name(c.text), c.name);
    EXPECT_EQ(sounds_like_intro(c.text), c.sounds);
  }
}

TEST(HearsName, AddressedOrInPassing) {
  struct Case {
    const char* text;
    Names names;
    std::optional<NameHeard> heard;
  };
  const auto addressed = [](const char* name, const char* heard) {
    return std::optional(NameHeard{name, heard, false});
  };
  const auto passing = [](const char* name, const char* heard) {
    return std::optional(NameHeard{name, heard, true});
  };
  const Case cases[] = {
      {"My name is Pemsy", {"Pemsy"}, std::nullopt},
      {"Pemsy's slides are ready", {"Pemsy"}, passing("Pemsy", "Pemsy's")},
      {"ask Pemsy Orvel about it", {"Pemsy", "Pemsy Orvel"}, passing("Pemsy Orvel", "Pemsy Orvel")},
      {"Pemsy, can you share", {"Pemsy"}, addressed("Pemsy", "Pemsy")},
      {"Okay Pemsy.", {"Pemsy"}, addressed("Pemsy", "Pemsy")},
      {"right, Pemsy?", {"Pemsy"}, addressed("Pemsy", "Pemsy")},
      {"Hi Pemsy", {"Pemsy"}, addressed("Pemsy", "Pemsy")},
      {"thank you Pemsy", {"Pemsy"}, addressed("Pemsy", "Pemsy")},
      {"ready Pemsy?", {"Pemsy"}, addressed("Pemsy", "Pemsy")},
      {"did you talk to Pemsy?", {"Pemsy"}, passing("Pemsy", "Pemsy")},
      {"Pemsy can you take this", {"Pemsy"}, addressed("Pemsy", "Pemsy")},
      {"I met Pemsy yesterday", {"Pemsy"}, passing("Pemsy", "Pemsy")},
      {"I met pemsy yesterday", {" Pemsy "}, passing("Pemsy", "pemsy")},
      {"I met Pemzy yesterday", {"Pemsy"}, passing("Pemsy", "Pemzy")},
      // An addressed mention later in the line wins over an earlier one in passing.
      {"Pemsy's draft is late. Hi Pemsy", {"Pemsy"}, addressed("Pemsy", "Pemsy")},
      // The first mention in passing is kept: list order, then text order.
      {"I met Orvel and Pemsy", {"Pemsy", "Orvel"}, passing("Pemsy", "Pemsy")},
      // At the very start or after a sentence end a previous word is no name...
      {"Kim Pemsy is here", {"Pemsy", "Kim"}, passing("Pemsy", "Pemsy")},
      {"We did. Kim Pemsy is here", {"Pemsy", "Kim"}, passing("Pemsy", "Pemsy")},
      // ...elsewhere both words belong to a longer name, and neither is found alone.
      {"so Kim Pemsy is here", {"Pemsy", "Kim"}, std::nullopt},
      {"Kim, Pemsy is here", {"Pemsy", "Kim"}, addressed("Kim", "Kim")},
      // Words of a listed name match one for one, ignoring the case of A to Z only.
      {"Orvel. PEMSY can you take this", {"Orvel Pemsy"}, addressed("Orvel Pemsy", "Orvel. PEMSY")},
      {"오벨 is here", {"오벨"}, std::nullopt},
      {"", {"Pemsy"}, std::nullopt},
      {"Pemsy", {"", "   "}, std::nullopt},
      {"Pemsy Orvel", {"Pemsy Orvel Kim"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hears_name(c.text, c.names), c.heard);
  }
}

TEST(InsideAnotherName, Neighbours) {
  const std::string text = "we met Kim Pemsy there";
  const std::vector<base::Span> words = {{0, 2}, {3, 6}, {7, 10}, {11, 16}, {17, 22}};
  EXPECT_TRUE(inside_another_name(text, words, 3, 4, {"Pemsy", "Kim"}));  // Kim before
  EXPECT_TRUE(inside_another_name(text, words, 2, 3, {"Pemsy", "Kim"}));  // Pemsy after
  EXPECT_FALSE(inside_another_name(text, words, 3, 4, {"Pemsy"}));
  const std::string split = "we met Kim, Pemsy there";
  const std::vector<base::Span> split_words = {{0, 2}, {3, 6}, {7, 10}, {12, 17}, {18, 23}};
  EXPECT_FALSE(inside_another_name(split, split_words, 3, 4, {"Pemsy", "Kim"}));
}

TEST(Glossary, NamesAndMatches) {
  const std::string glossary = "Orvel (오벨), Pemsy-Ann ( lead ) and Kim(PM) plus O'Neil (ops)";
  EXPECT_EQ(glossary_names(glossary),
            (std::vector<GlossaryName>{
                {"Orvel", "Orvel(오벨)"},
                {"Pemsy-Ann", "Pemsy-Ann(lead)"},
                {"Kim", "Kim(PM)"},
                {"Neil", "Neil(ops)"}}));  // O'Neil: one letter before the apostrophe
  EXPECT_TRUE(glossary_names("nothing here (at all)").empty());
  EXPECT_EQ(match_glossary("Orvell", glossary, {}), "Orvel(오벨)");
  EXPECT_EQ(match_glossary("Orvell", glossary, {"Orvel(오벨)"}), "Neil(ops)");  // "el": 0.4
  EXPECT_EQ(match_glossary("Orvell", "Orvel (오벨) Kim (PM)", {"Orvel(오벨)"}), "Orvell");
  EXPECT_EQ(match_glossary("Orvell", "", {}), "Orvell");
  EXPECT_EQ(match_glossary("Zzyx", glossary, {}), "Zzyx");
  // Equal scores: the earlier entry wins.
  EXPECT_EQ(match_glossary("Kim", "Kim (a) Kim (b)", {}), "Kim(a)");
  EXPECT_EQ(match_glossary("Kim", "Kim (a) Kim (b)", {"Kim(a)"}), "Kim(b)");
}

TEST(NameAnswer, StrictReading) {
  using Kind = NameAnswer::Kind;
  struct Case {
    std::string answer;
    NameAnswer result;
  };
  const NameAnswer unusable{};
  const NameAnswer none{Kind::NoName, {}};
  const Case cases[] = {
      {R"({"name": "Pemsy"})", {Kind::Name, "Pemsy"}},
      {"```json\n{\"name\": \" Orvel \"}\n```", {Kind::Name, "Orvel"}},
      {"jsonjson {\"name\":\"Kim\"}", {Kind::Name, "Kim"}},
      {"Sure! {\"name\": \"Kim\"} hope that helps", {Kind::Name, "Kim"}},
      {R"({"name": null})", none},
      {R"({"name": "sure"})", none},
      {R"({"name": "  "})", none},
      {R"({"name": 7})", unusable},
      {R"({"name": ["Kim"]})", unusable},
      {R"({"who": "Kim"})", unusable},
      {R"({"name": "Kim", "name": "Lee"})", unusable},
      {R"({"name": "Kim"} {"name": "Lee"})", unusable},
      {"} {", unusable},
      {"no braces", unusable},
      {"", unusable},
      {"{\"name\": \"K\xff\xfeim\"}", unusable},
      {"{\"name\": \"" + std::string(1 << 20, 'a') + "\"}",
       {Kind::Name, std::string(1 << 20, 'a')}},
      {std::string(100000, '{') + std::string(100000, '}'), unusable},
      {"{\"name\": " + std::string(50000, '[') + std::string(50000, ']') + "}", unusable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.substr(0, 60));
    EXPECT_EQ(parse_name_answer(c.answer), c.result);
  }
}

TEST(Names, RandomTextNeverBreaksThem) {
  // Bounded random run over every reader of outside text in this module.
  std::mt19937 rng(17);
  const std::string pieces[] = {"Pemsy",    "pemsy",  "'s",    "\u2019s", " ", ", ", "?",
                                ".",        "Hi ",    "you ",  "I'm ",    "{", "}",  "\"name\"",
                                ":",        "null",   "```",   "json",    "(", ")",  "\xff",
                                "\xe2\x80", "\u2014", "Orvel", "-",       "'"};
  const Names names = {"Pemsy", "Pemsy Orvel", "", "Orvel"};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int n = std::uniform_int_distribution(0, 30)(rng);
    for (int i = 0; i < n; ++i) {
      if (rng() % 5 == 0) {
        text.push_back(static_cast<char>(rng() & 0xff));
      } else {
        text += pieces[rng() % std::size(pieces)];
      }
    }
    (void)hears_name(text, names);
    (void)intro_name(text);
    (void)parse_name_answer(text);
    (void)match_glossary(text, text, {});
    const double s = name_similarity(text, "Pemsy");
    ASSERT_TRUE(s >= 0.0 && s <= 1.0) << text;
  }
}

TEST(Names, PatternsServeManyThreads) {
  std::vector<std::thread> threads;
  std::vector<std::optional<NameHeard>> got(8);
  for (auto& g : got) threads.emplace_back([&g] { g = hears_name("Hi Pemsy", {"Pemsy"}); });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, (NameHeard{"Pemsy", "Pemsy", false}));
}

}  // namespace
}  // namespace lumra::speakers
