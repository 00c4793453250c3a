#include "lumra/translate/checks/negation.hpp"

#include <gtest/gtest.h>

#include <string>

#include "print.hpp"

namespace lumra::translate::checks::negation {
namespace {

struct Case {
  const char* text;
  Counts want;
};

void expect_all(CountFn f, std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(f(c.text), c.want) << c.text;
}

TEST(NegationEnglish, Counts) {
  expect_all(&english, {
                           {"It's fine, isn't it?", {0, 1}},
                           {"I don't know", {1, 0}},
                           {"Call me unless you're busy", {0, 1}},
                           {"Isn't it fine?", {1, 0}},
                           {"I can\u2019t", {1, 0}},
                           {"I can't", {1, 0}},
                           {"No-one came", {1, 0}},
                           {"Noone came", {1, 0}},
                           {"", {0, 0}},
                           {"Nothing, nowhere, never.", {3, 0}},
                           {"It works without a hitch", {1, 0}},
                           // A tag needs a pronoun and a question mark after it.
                           {"You went, didn't you?", {0, 1}},
                           {"It's late, isn't John?", {1, 0}},
                           {"It's late, isn't it.", {1, 0}},
                           {"n't", {1, 0}},
                           // "unless" is cut by the apostrophe rule too: unless's counts.
                           {"unless's", {0, 1}},
                           {"Note the nouns: knot, notable, Nobel.", {0, 0}},
                           // Each word of the list on its own.
                           {"I cannot come", {1, 0}},
                           {"There is no time", {1, 0}},
                           {"It is not here", {1, 0}},
                           {"Nor did we", {1, 0}},
                           {"None came", {1, 0}},
                           {"Nobody knows", {1, 0}},
                           {"Neither works", {1, 0}},
                       });
}

TEST(NegationEnglish, TagWord) {
  auto [w, rest] = english_tag_questions::word("  isn't it?");
  EXPECT_EQ(w, "isn't");
  EXPECT_EQ(rest, " it?");
  auto [w2, rest2] = english_tag_questions::word("?x");
  EXPECT_EQ(w2, "");
  EXPECT_EQ(rest2, "?x");
}

TEST(NegationJapanese, Counts) {
  expect_all(&japanese, {
                            {"行かなければならない", {0, 0}},
                            {"行かなければ、会えない。", {0, 1}},
                            {"知らないと思う", {1, 0}},
                            {"少ない", {0, 0}},
                            {"ダメです", {1, 0}},
                            {"なかった", {1, 0}},
                            {"", {0, 0}},
                            {"いいじゃないですか", {0, 1}},
                            {"行かないかもしれない", {1, 0}},
                            {"すみません、分かりません", {1, 0}},
                            // The window of a condition ends at the sentence end.
                            {"行かなければ。会えない。", {2, 0}},
                            {"行かなければ。行かなければ、会えない！ない", {2, 1}},
                            {"行かないと、間に合わない", {0, 1}},
                            {"禁止です", {1, 0}},
                        });
}

TEST(NegationChinese, Counts) {
  expect_all(&chinese, {
                           {"是不是", {0, 1}},
                           {"不错", {0, 0}},
                           {"我不去", {1, 0}},
                           {"未知的", {0, 1}},
                           {"还未完成", {1, 0}},
                           {"", {0, 0}},
                           {"有没有", {0, 1}},
                           {"不", {1, 0}},
                           {"很好，不是吗", {0, 1}},
                           {"对不起，我没去", {1, 0}},
                           {"别走", {1, 0}},
                           // An ASCII letter before 不 is no A-not-A question.
                           {"a不a", {1, 0}},
                       });
}

TEST(NegationSpanish, Counts) {
  expect_all(&spanish, {
                           {"No dejes de venir", {0, 1}},
                           {"Sin embargo, vino", {0, 0}},
                           {"Vienes, ¿no?", {0, 1}},
                           {"Nunca jamás", {2, 0}},
                           {"", {0, 0}},
                           {"No quiero nada", {2, 0}},
                           {"Café sin azúcar", {0, 1}},
                           {"De nada", {0, 0}},
                           {"Está bien, no?", {0, 1}},
                           {"NINGÚN problema", {1, 0}},
                       });
}

TEST(NegationKorean, Counts) {
  expect_all(&korean, {
                          {"안녕하세요", {0, 0}},
                          {"안 가요", {1, 0}},
                          {"안가요", {1, 0}},
                          {"못 해요", {1, 0}},
                          {"문제없어요", {0, 1}},
                          {"끝이 없다", {0, 1}},
                          {"쉴 새 없이 일했다", {0, 1}},
                          {"문제없지않아", {1, 0}},
                          {"없지 않다", {2, 0}},
                          {"사과밖에 없어", {0, 0}},
                          {"창밖에 비가 안 와", {1, 0}},
                          {"하지 마세요", {1, 0}},
                          {"마세요", {1, 0}},
                          {"말고", {0, 0}},
                          {"가지 말고 여기 있어", {1, 0}},
                          {"아니, 괜찮아", {0, 0}},
                          {"아니", {1, 0}},
                          {"그가 아니면", {1, 0}},
                          {"그게 아니면", {0, 0}},
                          {"아니면 내일", {0, 0}},
                          {"시간이 부족해", {0, 1}},
                          {"", {0, 0}},
                          {"안내 데스크", {0, 0}},
                          {"할 거 아니야", {0, 0}},
                          {"몰라요.", {1, 0}},
                          {"흡연 금지", {1, 0}},
                          {"상관없어요", {0, 1}},
                          // The skip flag waits for the next negation.
                          {"사과밖에 정말 없어", {0, 0}},
                      });
}

TEST(NegationKorean, Words) {
  auto w = korean_words("  (안녕), 세상!  「좋아」 ");
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0], "안녕");
  EXPECT_EQ(w[1], "세상");
  EXPECT_EQ(w[2], "좋아");
  EXPECT_TRUE(korean_words(" ... ").empty());
}

TEST(NegationKorean, PositiveEop) {
  std::vector<std::string_view> w{"상관도", "없다"};
  EXPECT_EQ(positive_eop(w, 1), std::optional<std::string_view>("상관"));
  EXPECT_EQ(positive_eop(w, 0), std::nullopt);
  EXPECT_EQ(positive_eop(w, 7), std::nullopt);
  std::vector<std::string_view> end{"끝없이"};
  EXPECT_EQ(positive_eop(end, 0), std::optional<std::string_view>("끝"));
  std::vector<std::string_view> money{"돈이", "없다"};
  EXPECT_EQ(positive_eop(money, 1), std::nullopt);
}

struct PairCase {
  const char* english;
  const char* korean;
  Counts en;
  Counts ko;
};

TEST(NegationEnglishKorean, PairRule) {
  const PairCase cases[] = {
      {"I have no doubt.", "틀림없이 맞아요", {0, 0}, {0, 0}},
      {"You can't leave until you finish.", "끝내야 갈 수 있어", {0, 1}, {0, 0}},
      {"You can't leave until you finish.", "끝내야 해", {1, 0}, {0, 0}},
      {"I don't deny it.", "부인하지 않아요", {0, 0}, {0, 0}},
      {"I don't deny it.", "인정해요", {0, 0}, {0, 0}},
      {"No, that's fine.", "아니, 괜찮아", {0, 0}, {0, 0}},
      {"Do B instead of A.", "A하지 말고 B 해", {0, 0}, {0, 0}},
      // Used marks: one "certainly" answers one 틀림없이 only.
      {"It is certainly true.", "틀림없이 틀림없이 맞아요", {0, 0}, {0, 1}},
      // The English negates the change itself: 변함없 counts as the negation.
      {"Nothing has changed.", "변함없어요", {1, 0}, {1, 0}},
      {"It remained the same.", "변함없어요", {0, 0}, {0, 0}},
      // A faithful negation on both sides stays on both sides.
      {"I don't know.", "몰라요", {1, 0}, {1, 0}},
      {"No one objected.", "아무도 반대하지 않았다", {0, 0}, {0, 0}},
      // A clause-linking ending stops the search for the answering negation.
      {"I didn't oppose it.", "반대했지만 안 했다", {0, 0}, {1, 0}},
      {"", "", {0, 0}, {0, 0}},
  };
  for (const auto& c : cases) {
    auto [en, ko] = english_korean(c.english, c.korean);
    EXPECT_EQ(en, c.en) << c.english << " / " << c.korean;
    EXPECT_EQ(ko, c.ko) << c.english << " / " << c.korean;
  }
}

struct FlipCase {
  const char* from;
  const char* to;
  const char* source;
  const char* target;
  bool flipped;
};

TEST(NegationAnswerFlipped, YesTurnedIntoNo) {
  const FlipCase cases[] = {
      {"zh", "en", "对，我们去。", "No, we go.", true},
      {"zh", "en", "对，我们不去。", "No, we are not going.", false},
      {"zh", "en", "对吗？", "No.", false},
      {"zh", "en", "对，我们去。", "No one goes.", false},
      {"zh", "en", "对，我们去。", "No problem", false},
      {"zh", "en", "对。", "Nope!", true},
      {"zh", "en", "对，但是我们不去。", "No, but we don't go.", true},
      {"zh", "en", "嗯，我们去。", "No, we go.", false},
      {"zh", "en", "嗯", "No.", true},
      {"zh", "ko", "对，我们去。", "No, we go.", false},
      {"ja", "en", "はい。", "No.", true},
      {"ja", "en", "はい、でも…", "No, but…", true},
      {"ja", "en", "はい、行きません。", "No, I'm not going.", false},
      {"ja", "en", "はいはい", "No.", false},
      {"ko", "en", "네.", "No.", false},
      {"ja", "en", "はい。", "Yes.", false},
      {"ja", "en", "", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(answer_flipped(c.from, c.to, c.source, c.target), c.flipped)
        << c.from << "-" << c.to << " " << c.source << " / " << c.target;
}

}  // namespace
}  // namespace lumra::translate::checks::negation

namespace lumra::translate::checks::negation {
namespace {

// The one-sided reading of the counts: a negation lost or added with no soft
// construction on the other side that may stand for it.
bool one_sided(Counts s, Counts t) {
  return (s.plain > 0 && t.plain == 0 && t.soft == 0) ||
         (s.plain == 0 && t.plain > 0 && s.soft == 0);
}

struct Faithful {
  CountFn source_fn;
  const char* source;
  CountFn target_fn;
  const char* target;
};

TEST(NegationFalseAlarms, FaithfulTranslationsKeepTheirNegation) {
  const Faithful cases[] = {
      {&japanese, "今日は行きません。", &english, "I'm not going today."},
      {&chinese, "我没去。", &english, "I didn't go."},
      {&spanish, "No voy a ir.", &english, "I won't go."},
      {&english, "Nobody came.", &spanish, "No vino nadie."},
      {&japanese, "いいじゃないですか", &english, "That's good, isn't it?"},
      {&chinese, "很好，不是吗", &english, "It's good, isn't it?"},
      {&chinese, "你去不去？", &english, "Are you going or not?"},
      {&english, "It's fine, isn't it?", &spanish, "Está bien, ¿no?"},
      {&english, "Call me unless you're busy", &spanish, "Llámame si no estás ocupado"},
      {&japanese, "行かなければ会えない", &english, "I can only see them if I go."},
      {&english, "We meet soon.", &chinese, "我们不久见面。"},
      {&english, "I'm sorry.", &japanese, "すみません。"},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(one_sided(c.source_fn(c.source), c.target_fn(c.target)))
        << c.source << " / " << c.target;
}

TEST(NegationFalseAlarms, EnglishKoreanPairsThatAgree) {
  const std::pair<const char*, const char*> cases[] = {
      {"I don't know.", "몰라요"},
      {"It's no problem.", "문제없어요"},
      {"I have no doubt.", "틀림없이 맞아요"},
      {"No, that's fine.", "아니, 괜찮아"},
      {"Don't go.", "가지 마세요"},
      {"Hello, nice to meet you.", "안녕하세요, 반갑습니다"},
  };
  for (const auto& [en, ko] : cases) {
    auto [e, k] = english_korean(en, ko);
    EXPECT_FALSE(one_sided(e, k)) << en << " / " << ko;
    EXPECT_FALSE(one_sided(k, e)) << en << " / " << ko;
  }
  // A real loss is still seen.
  auto [e, k] = english_korean("I don't like it.", "좋아해요");
  EXPECT_TRUE(one_sided(e, k));
}

}  // namespace
}  // namespace lumra::translate::checks::negation
