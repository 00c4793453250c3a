// Outside text of any kind gives an answer: random bytes, broken UTF-8 and random
// mixes of the characters the rules look at never crash a check.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lumra/translate/checks.hpp"

namespace lumra::translate::checks {
namespace {

std::string random_text(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {"안",
                                                  "없",
                                                  "않",
                                                  "아니",
                                                  "밖에",
                                                  "지",
                                                  "말고",
                                                  "야",
                                                  "면",
                                                  "한",
                                                  "수도",
                                                  "ㄹ",
                                                  "할",
                                                  "가",
                                                  "들",
                                                  "었습니다",
                                                  "ない",
                                                  "なければ",
                                                  "ないと",
                                                  "、",
                                                  "。",
                                                  "不",
                                                  "是",
                                                  "未",
                                                  "的",
                                                  "没",
                                                  "对",
                                                  "はい",
                                                  "嗯",
                                                  "no",
                                                  "not",
                                                  "n't",
                                                  "isn't",
                                                  "it",
                                                  "?",
                                                  ",",
                                                  "'",
                                                  "\u2019",
                                                  "\u2018",
                                                  "(",
                                                  ")",
                                                  "（",
                                                  "）",
                                                  "—",
                                                  " - ",
                                                  "\n",
                                                  " ",
                                                  "sin",
                                                  "¿no?",
                                                  "dej",
                                                  "de",
                                                  "may",
                                                  "translate",
                                                  "sorry",
                                                  "or",
                                                  "continued",
                                                  "…",
                                                  "*",
                                                  "3",
                                                  "21st",
                                                  "\xff",
                                                  "\xe0\x80",
                                                  "\xed\xa0\x80",
                                                  std::string(1, '\0'),
                                                  "İ",
                                                  "ß",
                                                  "é",
                                                  "森",
                                                  "タ",
                                                  "ー",
                                                  "・"};
  std::uniform_int_distribution<std::size_t> len(0, 40), pick(0, pieces.size() - 1), byte(0, 255),
      mode(0, 3);
  std::string out;
  std::size_t n = len(rng);
  for (std::size_t i = 0; i < n; ++i) {
    if (mode(rng) == 0)
      out.push_back(static_cast<char>(byte(rng)));
    else
      out += pieces[pick(rng)];
  }
  return out;
}

// Every check over the pair of texts; `context` is the line before.
void exercise(const std::string& a, const std::string& b, const std::string& context,
              const char* la, const char* lb, bool ignore_case) {
  std::vector<std::string_view> phrases{"thank you*", "subtitles", ""};
  for (CountFn f : {&negation::english, &negation::japanese, &negation::chinese,
                    &negation::spanish, &negation::korean}) {
    Counts c = f(a);
    EXPECT_LE(c.plain + c.soft, 4 * a.size() + 1);
  }
  negation::english_korean(a, b);
  negation::answer_flipped(la, lb, a, b);
  hedge::of(la, a);
  remark::strip(a, b);
  aside::addresses_user(la, lb, a, b);
  nuance::find(nuance::en_ko_entries(), a);
  std::vector<std::string_view> lines{a};
  for (auto fn : {&grounding::korean, &grounding::english, &grounding::spanish,
                  &grounding::chinese, &grounding::japanese})
    grounding::unsupported(b, lines, fn);
  grounding::glossary_in(b, lines);
  auto g = gloss::stripped(a, b);
  if (g) {
    EXPECT_FALSE(g->empty());
  }
  backchannel::only(a, la);
  hesitation::only(a, la);
  owners::english_names(a, b.substr(0, 3));
  owners::korean_names(a, b.substr(0, 3));
  owners::any_names(a, b.substr(0, 3));
  owners::english_commits(a);
  owners::korean_commits(a);
  repeat::repeats_context(a, {context});
  hallucination::matches_with(a, phrases, ignore_case);
}

TEST(ChecksFuzz, RandomTextNeverCrashes) {
  std::mt19937 rng(20261221);
  const char* languages[] = {"en", "ko", "ja", "zh", "es", "fr", ""};
  for (int round = 0; round < 1500; ++round) {
    std::string a = random_text(rng), b = random_text(rng);
    exercise(a, b, b, languages[round % 7], languages[(round / 7) % 7], round % 2 == 0);
  }
}

// About 100 KB each, so that a pass that grows with the square of a model's answer
// shows here: notes after many separators, conditions without a sentence end, a mix.
// The line before stays short: comparing with it is answer times context by nature.
TEST(ChecksFuzz, LongTextsFinish) {
  std::string notes, openers, mixed;
  while (notes.size() < 100000) notes += "갑니다 - 정말 ";
  while (openers.size() < 100000) openers += "行かなければ会えない";
  std::mt19937 rng(7);
  while (mixed.size() < 100000) mixed += random_text(rng);
  const std::string before = "行かなければ - the sentence";
  for (const std::string* t : {&notes, &openers, &mixed}) {
    exercise(*t, *t, before, "ja", "en", true);
  }
}

}  // namespace
}  // namespace lumra::translate::checks
