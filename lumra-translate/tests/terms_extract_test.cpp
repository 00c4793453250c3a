#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumra/translate/terms/extract.hpp"
#include "print.hpp"

namespace lumra::translate::terms {
namespace {

using Strings = std::vector<std::string>;

Strings sources(const std::vector<Entry>& es) {
  Strings out;
  for (const auto& e : es) out.push_back(e.source);
  return out;
}

TEST(TermsNumberHint, Tokens) {
  struct Case {
    const char* token;
    std::optional<Strings> variants;  // nothing: no entry
    const char* source;
  };
  const Case cases[] = {
      {"$1,500", Strings{"1,500", "1500"}, "$1,500"},
      {"3.5M", Strings{"3.5 million"}, "3.5M"},
      {"$2B", Strings{"2B", "2 billion"}, "$2B"},
      {"20%", Strings{"20", "20 percent"}, "20%"},
      {"1,234", Strings{"1234"}, "1,234"},
      {"(1.5).", Strings{}, "1.5"},
      {"€10k", Strings{"10k", "10 thousand"}, "€10k"},
      {"$$5", Strings{"5"}, "$$5"},
      {"5M%", Strings{"5M", "5 million percent"}, "5M%"},
      {"$2024", Strings{"2024"}, "$2024"},
      {"12345", Strings{}, "12345"},
      {"3000", Strings{}, "3000"},  // four digits that are no year
      {"300", std::nullopt, ""},
      {"12", std::nullopt, ""},
      {"2024", std::nullopt, ""},
      {"1999%", std::nullopt, ""},
      {"gen2", std::nullopt, ""},
      {"3-4", std::nullopt, ""},
      {"$", std::nullopt, ""},
      {"$M", std::nullopt, ""},
      {"(),.", std::nullopt, ""},
      {"%%", std::nullopt, ""},
      {"M5", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto e = number_hint(c.token);
    ASSERT_EQ(e.has_value(), c.variants.has_value()) << c.token;
    if (!e) continue;
    EXPECT_EQ(e->source, c.source) << c.token;
    EXPECT_EQ(e->variants, *c.variants) << c.token;
    EXPECT_TRUE(e->target.empty());
  }
}

TEST(TermsExtract, Texts) {
  struct Case {
    const char* text;
    Strings want;
  };
  const Case cases[] = {
      {"Revenue hit $3.5M in Q3 (up 20%).", {"$3.5M", "20%", "Revenue", "Q3"}},
      {"We met Park Jiho and the Bank of Korea team.", {"Park Jiho", "Bank of Korea"}},
      {"Meet Park Jiho", {"Meet Park Jiho"}},
      {"AWS Lambda runs it", {"AWS Lambda"}},
      {"use AWS today", {"AWS"}},
      {"OK, FYI: the TBD items", {}},
      {"I think I Know", {"Know"}},
      {"2024 12 1.5", {"1.5"}},
      // A code that leads a capitalised word but is not capitalised itself gives nothing.
      {"the iPhone Pro and the new iPhone", {"Pro", "iPhone"}},
      {"ship H100, gen2 and McKinsey decks", {"H100", "gen2", "McKinsey"}},
      {"ask Jean de Vries of sales", {"Jean de Vries"}},
      {"the Bank of the North", {"Bank", "North"}},
      {"see Bank of", {"Bank"}},
      {"Roadmap Review: Alpha", {"Alpha"}},
      {"Alpha, Beta - Gamma", {"Alpha", "Beta", "Gamma"}},
      {"AWS API calls", {"AWS", "API"}},
      // Words of scripts without case are no codes.
      {"주간 회의 일정: KPI 검토와 API를 정리", {"KPI", "API를"}},
      {"週次会議 の 議題", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(sources(extract(c.text)), c.want) << c.text;
}

TEST(TermsExtract, Flags) {
  auto got = extract("Revenue hit $3.5M in Q3 (up 20%).");
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].variants, (Strings{"3.5M", "3.5 million"}));
  EXPECT_TRUE(got[2].everyday);
  EXPECT_FALSE(got[2].name.has_value());
  EXPECT_FALSE(got[3].everyday);
  EXPECT_FALSE(got[3].name.has_value());

  got = extract("Kovet joined.");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].everyday);
  EXPECT_FALSE(got[0].name.has_value());

  got = extract("Kovet joined. We thanked Kovet.");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].everyday);
  ASSERT_TRUE(got[0].name.has_value());
  NameFlags sound;
  sound.by_sound = true;
  EXPECT_EQ(*got[0].name, sound);

  got = extract("We met Park Jiho.");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].name.has_value());
  EXPECT_FALSE(got[0].everyday);
}

std::string word_for(std::size_t i) {
  std::string w = "Q";
  for (std::size_t k = i; k > 0 || w.size() == 1; k /= 26) w += static_cast<char>('a' + k % 26);
  return w;
}

TEST(TermsExtract, Limits) {
  std::string text = "$1,000 ";
  for (std::size_t i = 0; i < 400; ++i) text += "met " + word_for(i) + ", ";
  const auto got = extract(text);
  ASSERT_EQ(got.size(), kMaxExtracted);
  EXPECT_EQ(got[0].source, "$1,000");
  std::size_t by_sound = 0;
  for (std::size_t i = 1; i < got.size(); ++i) {
    EXPECT_EQ(got[i].source, word_for(i - 1));
    ASSERT_TRUE(got[i].name.has_value());
    EXPECT_EQ(got[i].name->by_sound, i <= kMaxExtractedBySound) << i;
    by_sound += got[i].name->by_sound;
  }
  EXPECT_EQ(by_sound, kMaxExtractedBySound);
  // Repeats, in any case, are dropped.
  EXPECT_EQ(sources(extract("ask Orvel, ask ORVEL, ask orvel, ask Orvel")), Strings{"Orvel"});
}

}  // namespace
}  // namespace lumra::translate::terms
