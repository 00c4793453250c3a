#include "lumra/translate/checks/grounding.hpp"

#include <gtest/gtest.h>

#include <random>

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
