#include "lumra/translate/checks/grounding.hpp"

#include <gtest/gtest.h>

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
