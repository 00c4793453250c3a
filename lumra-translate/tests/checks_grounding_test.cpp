#include "lumra/translate/checks/grounding.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "lumra/base/text.hpp"

namespace lumra::translate::checks::grounding {
namespace {

using Strings = std::vector<std::string>;

Strings texts(const std::vector<Word>& words) {
  Strings out;
  for (const auto& w : words) out.push_back(w.text);
  return out;
}

TEST(GroundingNormalize, LowercaseAndJamo) {
  EXPECT_EQ(normalize("AI 한"), "ai \u1112\u1161\u11AB");
  EXPECT_EQ(normalize("가"), "\u1100\u1161");
  EXPECT_EQ(normalize("İ"), "i\u0307");
  EXPECT_EQ(normalize(" .,!"), " .,!");
}

// What normalize gives by its definition: each character lower-cased alone through the
// case library, each Hangul syllable of the result written as conjoining jamo.
std::string by_character(std::string_view s) {
  std::string out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    for (char32_t l : base::text::lower_char(base::text::next_char(s, pos))) {
      if (base::text::is_hangul_syllable(l)) {
        char32_t i = l - 0xAC00;
        base::text::append_utf8(out, 0x1100 + i / 588);
        base::text::append_utf8(out, 0x1161 + (i % 588) / 28);
        if (i % 28) base::text::append_utf8(out, 0x11A7 + i % 28);
      } else {
        base::text::append_utf8(out, l);
      }
    }
  }
  return out;
}

TEST(GroundingNormalize, EveryCharacterLowersAsItWouldAlone) {
  const char* cases[] = {
      "",
      "Hello, WORLD 123",
      "ÀÉÎÕÜ ÝÞ ×÷ ß ÿ µ ª",
      "İstanbul",
      "ǅǄǆ",
      "Ǳ Ǆ",
      // A capital sigma lowers to σ alone, whatever its neighbours (whole words would
      // take the final ς).
      "ΟΔΟΣ",
      "Σ",
      "ΑΣ Β",
      "ΣΑΣ.",
      "ἈΣ'",
      "Ὀδυσσεύς ΟΔΥΣΣΕΥΣ",
      "ПРИВЕТ мир",
      "ԱՐԱՐԱՏ",
      "ᏣᎳᎩ",
      "ＡＢＣ",
      "Ⅻ ⓐⒶ",
      "𐐀𐐨 𞤀",
      "한국어 AI 회의",
      "会議は午後3時",
      "e\u0301 E\u0301",
      "\xff\xfe bad \xc3 \xe2\x82 \xed\xa0\x80 \xf4\x90\x80\x80",
      "A\0B",
  };
  for (const char* c : cases) EXPECT_EQ(normalize(c), by_character(c)) << c;

  // A bounded random run over letters of many scripts, marks, Hangul and stray bytes.
  const std::vector<std::pair<char32_t, char32_t>> ranges = {
      {0x20, 0x7E},     {0x80, 0x24F},    {0x370, 0x52F},     {0x531, 0x58F},     {0x10A0, 0x10FF},
      {0x13A0, 0x13FF}, {0x1E00, 0x1FFF}, {0x2160, 0x24FF},   {0x2C00, 0x2D2F},   {0xA640, 0xA7FF},
      {0xAC00, 0xD7A3}, {0xFF21, 0xFF5A}, {0x10400, 0x1044F}, {0x1E900, 0x1E94B}, {0x4E00, 0x4E3F}};
  std::mt19937 rng(20);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 24);
    for (int i = 0; i < n; ++i) {
      if (rng() % 20 == 0) {
        text.push_back(static_cast<char>(0x80 + rng() % 0x80));  // a byte out of place
        continue;
      }
      const auto& [lo, hi] = ranges[rng() % ranges.size()];
      base::text::append_utf8(text, lo + static_cast<char32_t>(rng() % (hi - lo + 1)));
    }
    ASSERT_EQ(normalize(text), by_character(text)) << text;
  }
  // About 100 KB in one go.
  std::string big;
  while (big.size() < 100'000) big += "Meeting ÜBER 회의 ΟΔΟΣ Привет 会議 ";
  EXPECT_EQ(normalize(big), by_character(big));
}

TEST(GroundingRuns, Classes) {
  EXPECT_EQ(runs("don't"), Strings{"don't"});
  EXPECT_EQ(runs("COVID-19"), (Strings{"COVID", "19"}));
  EXPECT_EQ(runs("3개"), (Strings{"3", "개"}));
  EXPECT_EQ(runs("AI도"), (Strings{"AI", "도"}));
  EXPECT_EQ(runs("café"), Strings{"café"});
  EXPECT_EQ(runs("'quoted'"), Strings{"quoted'"});
  EXPECT_EQ(runs("  "), Strings{});
  // Every separator is dropped, also one that follows another: no run of punctuation.
  EXPECT_EQ(runs("Wait... what?! 'ok'"), (Strings{"Wait", "what", "ok'"}));
  EXPECT_EQ(texts(english("Wait... what?!")), (Strings{"Wait", "what"}));
}

TEST(GroundingEnglish, Words) {
  auto w = english("I saw a cat. The AI said 5 in 2024; Don't students'");
  EXPECT_EQ(texts(w), (Strings{"saw", "cat", "AI", "5", "2024", "Don't", "students'"}));
  EXPECT_EQ(w[2].forms, Strings{"ai"});
  EXPECT_EQ(w[5].forms, Strings{"don't"});
  EXPECT_EQ(w[6].forms, Strings{"students"});
}

TEST(GroundingSpanish, Forms) {
  auto w = spanish("Las clases del mes");
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].forms, (Strings{"clases", "clas", "clase"}));
  EXPECT_EQ(w[1].forms, Strings{"mes"});
}

TEST(GroundingChineseJapanese, OnlySomeRunsAreChecked) {
  EXPECT_EQ(texts(chinese("使用AI模型")), Strings{"AI"});
  EXPECT_EQ(texts(japanese("東京タワーへ行きました")), (Strings{"東京", "タワー"}));
  EXPECT_EQ(texts(japanese("行く。GPUは速い")), Strings{"GPU"});
  EXPECT_EQ(texts(japanese("ラーメン・スープ")), (Strings{"ラーメン", "スープ"}));
}

TEST(GroundingKorean, Words) {
  EXPECT_TRUE(korean("회의에서").empty());
  EXPECT_TRUE(korean("일을").empty());
  auto neg = korean("안 했어요");
  ASSERT_EQ(neg.size(), 1u);  // 했어요 has a one-syllable base and is not checked
  EXPECT_EQ(neg[0].forms, Strings{std::string(kNegationMarker)});
  auto endless = korean_word("끝없이");
  ASSERT_TRUE(endless);
  EXPECT_NE(endless->forms, Strings{std::string(kNegationMarker)});
  auto made = korean_word("만들었습니다");
  ASSERT_TRUE(made);
  // The base 만들 without its final consonant ends in EU, and gets an EO copy too.
  std::string eu = normalize("만") + "\u1103\u1173";
  std::string eo = normalize("만") + "\u1103\u1165";
  EXPECT_NE(std::find(made->forms.begin(), made->forms.end(), eu), made->forms.end());
  EXPECT_NE(std::find(made->forms.begin(), made->forms.end(), eo), made->forms.end());
  EXPECT_TRUE(std::is_sorted(made->forms.begin(), made->forms.end()));
  EXPECT_EQ(texts(korean("AI도")), Strings{"AI"});
}

TEST(GroundingKorean, WithoutFinal) {
  EXPECT_EQ(without_final("먹었"), normalize("먹어"));
  EXPECT_EQ(without_final("가"), std::nullopt);
  EXPECT_EQ(without_final("a"), std::nullopt);
  EXPECT_EQ(without_final(""), std::nullopt);
}

TEST(GroundingUnsupported, English) {
  std::vector<std::string_view> lines{"We looked at the category list", "Budget is 5"};
  EXPECT_EQ(unsupported("The cat costs 5 dollars", lines, &english), (Strings{"costs", "dollars"}));
  EXPECT_EQ(unsupported("Dogs and DOGS", std::span<const std::string_view>{}, &english),
            (Strings{"Dogs", "DOGS"}));
  EXPECT_TRUE(unsupported("", lines, &english).empty());
}

TEST(GroundingUnsupported, KoreanNegationMarker) {
  // Any line that says a negation, in any language, supports a Korean negation word.
  std::vector<std::string_view> negative{"출시 일정", "We can't ship it."};
  std::vector<std::string_view> positive{"출시했다"};
  EXPECT_TRUE(unsupported("출시하지 않았다", negative, &korean).empty());
  EXPECT_EQ(unsupported("출시하지 않았다", positive, &korean), Strings{"않았다"});
  EXPECT_EQ(unsupported("않았다", std::span<const std::string_view>{}, &korean), Strings{"않았다"});
}

TEST(GroundingUnsupported, KoreanConjugatedForms) {
  std::vector<std::string> lines{"보고서를 만들어 주세요"};
  EXPECT_TRUE(unsupported("보고서를 만들었습니다", lines, &korean).empty());
  std::vector<std::string> other{"회의를 끝냈다"};
  EXPECT_EQ(unsupported("예산을 만들었습니다", other, &korean),
            (Strings{"예산을", "만들었습니다"}));
}

// Each form looked for in the joined support one by one, as the rule reads.
Strings unsupported_one_by_one(std::string_view text, const Strings& lines, WordFn words) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
  const std::string support = normalize(joined);
  bool negated = false;
  for (const auto& l : lines) negated = negated || says_a_negation(l);
  Strings out;
  for (const auto& word : words(text)) {
    bool supported = false;
    for (const auto& f : word.forms) {
      if ((f == kNegationMarker && negated) || support.find(f) != std::string::npos) {
        supported = true;
        break;
      }
    }
    if (!supported) out.push_back(word.text);
  }
  return out;
}

TEST(GroundingUnsupported, AgreesWithOneByOneSearchOnRandomTexts) {
  const std::vector<std::string> vocabulary = {
      "budget", "budgets", "plan", "planes",   "cat",    "category",     "Dogs",
      "5",      "15",      "the",  "보고서를", "만들어", "만들었습니다", "않았다",
      "회의",   "예산을",  "안",   "주세요",   "es",     "mes"};
  std::mt19937 rng(9);
  auto random_text = [&](int words) {
    std::string s;
    for (int i = 0; i < words; ++i) {
      s += vocabulary[std::uniform_int_distribution<std::size_t>(0, vocabulary.size() - 1)(rng)];
      s += i % 3 == 2 ? ". " : " ";
    }
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    const std::string text = random_text(std::uniform_int_distribution<int>(0, 12)(rng));
    Strings lines;
    for (int i = std::uniform_int_distribution<int>(0, 3)(rng); i > 0; --i)
      lines.push_back(random_text(std::uniform_int_distribution<int>(0, 8)(rng)));
    for (WordFn fn : {&english, &spanish, &korean}) {
      ASSERT_EQ(unsupported(text, lines, fn), unsupported_one_by_one(text, lines, fn)) << text;
    }
  }
}

TEST(GroundingSaysANegation, AnyLanguage) {
  EXPECT_TRUE(says_a_negation("I don't"));
  EXPECT_TRUE(says_a_negation("안 가요"));
  EXPECT_TRUE(says_a_negation("行かない"));
  EXPECT_TRUE(says_a_negation("我不去"));
  EXPECT_TRUE(says_a_negation("Nunca"));
  EXPECT_TRUE(says_a_negation("unless"));
  EXPECT_FALSE(says_a_negation("We go."));
}

TEST(GroundingGlossaryIn, Entries) {
  std::vector<std::string_view> lines{"we moved to kubernetes"};
  auto got = glossary_in("Kubernetes (container platform), SLA: service level; ;", lines);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "Kubernetes (container platform)");
  EXPECT_TRUE(glossary_in("", lines).empty());
  EXPECT_TRUE(glossary_in("(x), :y, =z", lines).empty());
}

}  // namespace
}  // namespace lumra::translate::checks::grounding
