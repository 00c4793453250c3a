#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lumra/translate/terms/pack.hpp"
#include "print.hpp"

namespace lumra::translate::terms {
namespace {

constexpr const char* kHeader = "# id: sales\n# title: Sales\n# kind: terms\n# version: 3\n";

Pack parse_ok(const std::string& text) {
  auto p = Pack::parse(text);
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().display());
  return p ? *p : Pack{};
}

TEST(TermsPackParse, ReadsHeaderAndEntries) {
  const auto p = parse_ok(
      "# id: sales-emea\n"
      "# title: Sales: EMEA\n"
      "# title.ko: 영업\n"
      "# Title.JA : 営業\n"
      "# title.: nothing\n"
      "# title.es:\n"
      "# kind: Terms\n"
      "# version: 1.0\n"
      "# version: 1.10\n"
      "# owner: someone: else\n"
      "\n"
      "roadmap | 로드맵 | roadmaps, ~road map | product plan\n"
      "# kind: idioms\n"
      "agenda\n");
  EXPECT_EQ(p.id, "sales-emea");
  EXPECT_EQ(p.title, "Sales: EMEA");
  EXPECT_EQ(p.titles, (std::map<std::string, std::string>{{"ja", "営業"}, {"ko", "영업"}}));
  EXPECT_EQ(p.kind, PackKind::Terms);
  EXPECT_EQ(p.version, "1.10");
  EXPECT_EQ(p.speech, "en");
  ASSERT_EQ(p.entries.size(), 2u);
  EXPECT_EQ(p.entries[0].source, "roadmap");
  EXPECT_EQ(p.entries[0].target, "로드맵");
  EXPECT_EQ(p.entries[0].variants, std::vector<std::string>{"roadmaps"});
  EXPECT_EQ(p.entries[0].misheard, std::vector<std::string>{"road map"});
  EXPECT_EQ(p.entries[0].note, "product plan");
  EXPECT_FALSE(p.entries[0].name.has_value());
  EXPECT_EQ(p.entries[1], Entry::term("agenda", ""));
}

TEST(TermsPackParse, KindSpellings) {
  struct Case {
    const char* line;
    std::optional<PackKind> kind;
  };
  const Case cases[] = {
      {"#kind:terms", PackKind::Terms},   {"#  Kind :  Terms", PackKind::Terms},
      {"# KIND: TERMS", PackKind::Terms}, {"# kind: idioms", PackKind::Idioms},
      {"# kind: NAMES", PackKind::Names}, {"## kind: terms", std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = Pack::parse(std::string(c.line) + "\n# id: a\n# title: b\n# version: 1\nx\n");
    if (c.kind) {
      ASSERT_TRUE(p.has_value()) << c.line;
      EXPECT_EQ(p->kind, *c.kind) << c.line;
    } else {
      ASSERT_FALSE(p.has_value()) << c.line;
      EXPECT_EQ(p.error(), (PackError{0, "the header has no `kind`"}));
    }
  }
}

TEST(TermsPackParse, HeaderErrorsInOrder) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"# id: a\n# title: b\n# version: 1\n", "the header has no `kind`"},
      {"# kind:\n# id: a\n# title: b\n# version: 1\n", "the header has no `kind`"},
      {"# kind: Glossary \n", "unknown kind `Glossary` (terms, idioms or names)"},
      {"# kind: terms\n# title: b\n", "the header has no `id`"},
      {"# kind: terms\n# id:   \n# title: b\n", "the header has no `id`"},
      {"# kind: terms\n# id: a\n# version: 1\n", "the header has no `title`"},
      {"# kind: terms\n# id: a\n# title: b\n", "the header has no `version`"},
      // Entries are not read when the header is at fault.
      {"# kind: terms\n# id: a\n# title: b\n|x\n", "the header has no `version`"},
      // A byte-order mark keeps the first line from being a header line.
      {"\xEF\xBB\xBF# kind: terms\n# id: a\n# title: b\n# version: 1\n",
       "the header has no `kind`"},
      // Once an entry line is seen, "#" lines are comments.
      {"first entry\n# kind: terms\n# id: a\n# title: b\n# version: 1\n",
       "the header has no `kind`"},
  };
  for (const auto& c : cases) {
    auto p = Pack::parse(c.text);
    ASSERT_FALSE(p.has_value()) << c.text;
    EXPECT_EQ(p.error().line, 0u) << c.text;
    EXPECT_EQ(p.error().message, c.message) << c.text;
  }
}

TEST(TermsPackParse, EntryErrorsCarryTheLineNumber) {
  struct Case {
    std::string body;
    std::size_t line;
    const char* message;
  };
  const std::string names = "# id: n\n# title: N\n# kind: names\n# version: 1\n";
  const Case cases[] = {
      {std::string(kHeader) + "ok\n\na | b | c | d | e\n", 7, "more than four fields"},
      {std::string(kHeader) + "| b\n", 5, "no source term"},
      {std::string(kHeader) + "  |\n", 5, "no source term"},
      {names + "Rose | 로즈 | | [First]\n", 5, "unknown name flag `First`"},
      {names + "# comment\r\nRose | 로즈 | | [first, ko word ]\r\n", 6,
       "unknown name flag `ko word`"},
  };
  for (const auto& c : cases) {
    auto p = Pack::parse(c.body);
    ASSERT_FALSE(p.has_value()) << c.body;
    EXPECT_EQ(p.error().line, c.line) << c.body;
    EXPECT_EQ(p.error().message, c.message) << c.body;
  }
}

TEST(TermsPackParse, ErrorDisplayText) {
  EXPECT_EQ((PackError{3, "no source term"}).display(), "glossary pack, line 3: no source term");
  EXPECT_EQ((PackError{0, "the header has no `id`"}).display(),
            "glossary pack: the header has no `id`");
}

TEST(TermsPackParse, SpeechAndLineEndings) {
  auto p = parse_ok(
      "# id: a\r\n# title: b\r\n# kind: terms\r\n# version: 2\r\n# speech: KO\r\n"
      "\r\n회사 | company\r\nlast without feed");
  EXPECT_EQ(p.speech, "ko");
  ASSERT_EQ(p.entries.size(), 2u);
  EXPECT_EQ(p.entries[0].source, "회사");
  EXPECT_EQ(p.entries[0].target, "company");
  EXPECT_EQ(p.entries[1].source, "last without feed");
  // Only the header: no entries, still a pack.
  EXPECT_TRUE(parse_ok(kHeader).entries.empty());
}

TEST(TermsEntryLine, Fields) {
  struct Case {
    const char* line;
    PackKind kind;
    Entry want;
  };
  auto entry = [](std::string s, std::string t, std::vector<std::string> v,
                  std::vector<std::string> m, std::string note, std::optional<NameFlags> name) {
    Entry e = Entry::term(std::move(s), std::move(t));
    e.variants = std::move(v);
    e.misheard = std::move(m);
    e.note = std::move(note);
    e.name = name;
    return e;
  };
  NameFlags first_common;
  first_common.first = true;
  first_common.common = true;
  NameFlags first;
  first.first = true;
  NameFlags all;
  all.first = all.last = all.common = all.ko_word = true;
  const Case cases[] = {
      {"agenda", PackKind::Terms, entry("agenda", "", {}, {}, "", {})},
      {"agenda |", PackKind::Terms, entry("agenda", "", {}, {}, "", {})},
      {"agenda | | |", PackKind::Terms, entry("agenda", "", {}, {}, "", {})},
      {"roadmap | 로드맵 | roadmaps, ~road map | product plan", PackKind::Terms,
       entry("roadmap", "로드맵", {"roadmaps"}, {"road map"}, "product plan", {})},
      {"x | y | , ,  ~ , ~  , | n", PackKind::Terms, entry("x", "y", {}, {}, "n", {})},
      {"x | y | a,~b,c,~ d", PackKind::Idioms, entry("x", "y", {"a", "c"}, {"b", "d"}, "", {})},
      {"x | y | | [first]", PackKind::Terms, entry("x", "y", {}, {}, "[first]", {})},
      {"Rose | 로즈 | Rosa | [first, common]", PackKind::Names,
       entry("Rose", "로즈", {"Rosa"}, {}, "", first_common)},
      {"Rose | 로즈 | | [first,]", PackKind::Names, entry("Rose", "로즈", {}, {}, "", first)},
      {"Rose | 로즈 | | [first] short for Rosalind", PackKind::Names,
       entry("Rose", "로즈", {}, {}, "short for Rosalind", first)},
      {"Rose | 로즈 | | [first", PackKind::Names,
       entry("Rose", "로즈", {}, {}, "[first", NameFlags{})},
      {"Rose | 로즈", PackKind::Names, entry("Rose", "로즈", {}, {}, "", NameFlags{})},
      {"Rose | 로즈 | | [last, first, common, ko-word] x ] y", PackKind::Names,
       entry("Rose", "로즈", {}, {}, "x ] y", all)},
      {"Rose | 로즈 | | note [first]", PackKind::Names,
       entry("Rose", "로즈", {}, {}, "note [first]", NameFlags{})},
  };
  for (const auto& c : cases) {
    auto e = entry_line(c.line, c.kind);
    ASSERT_TRUE(e.has_value()) << c.line << ": " << e.error().message;
    EXPECT_EQ(*e, c.want) << c.line;
  }
}

TEST(TermsUserEntries, ListsAndBars) {
  NameFlags by_sound;
  by_sound.by_sound = true;
  auto named = [&](std::string s, std::string t) {
    Entry e = Entry::term(std::move(s), std::move(t));
    e.name = by_sound;
    return e;
  };
  struct Case {
    const char* text;
    std::vector<Entry> want;
  };
  const Case cases[] = {
      {"Orvel(오벨), Kubernetes", {named("Orvel", "오벨"), Entry::term("Kubernetes", "")}},
      {"Acme (Acme Corp, Inc.)", {named("Acme", "Acme Corp, Inc.")}},
      {"Dara Venn (다라 벤)", {Entry::term("Dara Venn", "다라 벤")}},
      {"((x)); y ;; ,", {Entry::term("y", "")}},
      {"Orvel ()", {Entry::term("Orvel", "")}},
      {"a) b, c", {Entry::term("a) b", ""), Entry::term("c", "")}},
      {"O'Neil (오닐)) ", {named("O'Neil", "오닐")}},
      {"# shared terms", {Entry::term("# shared terms", "")}},
      {"\n  \r\nroadmap | 로드맵 | roadmaps\n| refused\na|b|c|d|e\nlast",
       {[] {
          Entry e = Entry::term("roadmap", "로드맵");
          e.variants = {"roadmaps"};
          return e;
        }(),
        Entry::term("last", "")}},
      {"Rose | 로즈 | | [first]", {[] {
         Entry e = Entry::term("Rose", "로즈");
         e.note = "[first]";
         return e;
       }()}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(user_entries(c.text), c.want) << c.text;
  }
}

TEST(TermsAttendeeEntries, NamesAndWords) {
  const std::vector<std::string> names = {"Will   Harrow", "will harrow",  "Harrow Lind", "jo",
                                          "QA TEAM 2",     "Dr. Mina Cole"};
  const auto got = attendee_entries(names);
  std::vector<std::string> sources;
  for (const auto& e : got) sources.push_back(e.source);
  EXPECT_EQ(sources, (std::vector<std::string>{"Will Harrow", "Will", "Harrow", "Harrow Lind",
                                               "Lind", "Dr. Mina Cole", "Mina", "Cole"}));
  EXPECT_TRUE(got[0].everyday);
  EXPECT_FALSE(got[0].name.has_value());
  ASSERT_TRUE(got[1].name.has_value());
  EXPECT_TRUE(got[1].name->common);
  EXPECT_FALSE(got[1].name->by_sound);
  EXPECT_TRUE(got[2].name->by_sound);
  EXPECT_FALSE(got[2].name->common);
  EXPECT_FALSE(got[3].everyday);
  EXPECT_TRUE(got[4].name->by_sound);
  for (const auto& e : got) EXPECT_TRUE(e.target.empty());
}

TEST(TermsAttendeeEntries, Limits) {
  // Each name gives one new word; distinct words come from a counter spelled in letters.
  std::vector<std::string> names;
  for (int i = 0; i < 400; ++i) {
    std::string w = "N";
    for (int k = i; k > 0 || w.size() == 1; k /= 26) w += static_cast<char>('a' + k % 26);
    names.push_back(w);
  }
  const auto got = attendee_entries(names);
  ASSERT_EQ(got.size(), 300u);
  std::size_t by_sound = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_TRUE(got[i].name.has_value());
    by_sound += got[i].name->by_sound;
    EXPECT_EQ(got[i].name->by_sound, i < 50) << i;
  }
  EXPECT_EQ(by_sound, 50u);
}

// Hostile pack and glossary files: random bytes and mutated samples must never crash,
// and every result stays within the size of its input.
TEST(TermsPackFuzz, NeverCrashes) {
  std::mt19937 rng(1234);
  const std::string seeds[] = {
      std::string(kHeader) + "roadmap | 로드맵 | roadmaps, ~road map | product plan\n",
      "# id: n\n# title: N\n# kind: names\n# version: 1\nRose | 로즈 | Rosa | [first, common]\n",
      "Orvel(오벨), Kubernetes; Acme (Acme Corp, Inc.)\r\n((x))\n",
  };
  const char alphabet[] =
      "#:|,;()[]~ \r\n\t\xEF\xBB\xBF\xC3\xA9\xFF"
      "abcKIND";
  for (int round = 0; round < 3000; ++round) {
    std::string s = seeds[round % 3];
    const int edits = 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < edits; ++k) {
      const std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
      switch (rng() % 3) {
        case 0:
          s.insert(at, 1, alphabet[rng() % (sizeof(alphabet) - 1)]);
          break;
        case 1:
          if (at < s.size()) s.erase(at, 1);
          break;
        default:
          s.insert(at, 1, static_cast<char>(rng() % 256));
          break;
      }
    }
    auto p = Pack::parse(s);
    if (p) {
      EXPECT_LE(p->entries.size(), s.size());
    } else {
      EXPECT_FALSE(p.error().message.empty());
    }
    EXPECT_LE(user_entries(s).size(), s.size());
    std::vector<std::string> names = {s};
    EXPECT_LE(attendee_entries(names).size(), 300u);
  }
}

TEST(TermsPackFuzz, OverLongFields) {
  const std::string big(1 << 20, 'x');
  auto p = Pack::parse(std::string(kHeader) + big + " | " + big + " | " + big + "," + big + " | " +
                       big + "\n");
  ASSERT_TRUE(p.has_value());
  ASSERT_EQ(p->entries.size(), 1u);
  EXPECT_EQ(p->entries[0].source.size(), big.size());
  EXPECT_EQ(p->entries[0].variants.size(), 2u);
  const std::string bars(1 << 20, '|');
  auto q = Pack::parse(std::string(kHeader) + "x" + bars + "\n");
  ASSERT_FALSE(q.has_value());
  EXPECT_EQ(q.error().message, "more than four fields");
  EXPECT_TRUE(user_entries(std::string(1 << 20, '(')).empty());
}

}  // namespace
}  // namespace lumra::translate::terms
