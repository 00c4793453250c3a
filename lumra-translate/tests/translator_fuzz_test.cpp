#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "lumra/base/text.hpp"
#include "lumra/testing/translate/fake_chat.hpp"
#include "lumra/translate/translator/outside.hpp"
#include "lumra/translate/translator/translator.hpp"

namespace lumra::translate::translator {
namespace {

// Answers a model might give at its worst: broken bytes, control characters, pieces of
// real scripts and markers, of any length.
std::string random_answer(std::mt19937& rng, std::size_t most) {
  static const std::vector<std::string> pieces = {
      "금요일에", "않아요", "not",      "No",           "40",     "$",    "원",
      "(",        ")",      "LRZA",     "lrzb",         "\n",     "\r\n", " ",
      "1. ",      "2) ",    "。",       "、",           "金曜日", "我们", "viernes",
      "\x80",     "\xC3",   "\xE3\x81", "\xF0\x9F\x98", "\xFF",   "\t",   std::string(1, '\0'),
      "\x1B[31m", "İ",      "\u212A"};
  std::uniform_int_distribution<std::size_t> length(0, most);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string out;
  const std::size_t n = length(rng);
  while (out.size() < n) {
    if (byte(rng) < 40) {
      out += static_cast<char>(byte(rng));
    } else {
      out += pieces[pick(rng)];
    }
  }
  return out;
}

TEST(TranslatorFuzz, RandomAnswersNeverLeaveBrokenText) {
  std::mt19937 rng(20261226);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int rounds = 0;
  for (const auto& row : pair_packs()) {
    FakeChat fake;
    fake.set_remote(true);
    fake.set_piece_bytes(3);
    fake.set_responder([&](const Call&) { return Reply::text(random_answer(rng, 300)); });
    Translator translator(fake, row);
    std::optional<Draft> draft;
    for (int i = 0; i < 40 && std::chrono::steady_clock::now() < until; ++i, ++rounds) {
      const std::string line = random_answer(rng, 80);
      translator.set_condensed(i % 3 == 0);
      if (auto t = translator.translate(line)) {
        EXPECT_TRUE(base::text::is_valid_utf8(t->text)) << row.key;
        for (const auto& f : t->flags) EXPECT_TRUE(base::text::is_valid_utf8(f.text));
      }
      if (auto d = translator.draft(line, draft, nullptr)) {
        EXPECT_TRUE(base::text::is_valid_utf8(d->text)) << row.key;
        draft = *d;
      }
      if (draft) {
        if (auto t = translator.translate_continuing(line, *draft)) {
          EXPECT_TRUE(base::text::is_valid_utf8(t->text)) << row.key;
        }
      }
      const std::vector<std::string> lines = {line, "둘", "three"};
      if (auto batch = translator.translate_batch(lines)) {
        for (const auto& t : *batch) EXPECT_TRUE(base::text::is_valid_utf8(t.text));
      }
      (void)numbered_lines(random_answer(rng, 200), 2);
      const auto pairs = std::vector<TermPair>{{random_answer(rng, 8), "용어"}, {"LRZ", "x"}};
      const Shielded s = Shielded::make(line, pairs);
      (void)s.restore(random_answer(rng, 100), row.languages.target);
    }
  }
  EXPECT_GT(rounds, 100);
}

TEST(TranslatorFuzz, AMegabyteAnswerIsHandled) {
  std::mt19937 rng(7);
  std::string huge = random_answer(rng, 1 << 20);
  huge.resize(1 << 20, 'x');
  for (const char* key : {"en-ko", "ko-en", "en-ja"}) {
    FakeChat fake;
    fake.set_responder([&](const Call&) { return Reply::text(huge); });
    Translator translator(fake, pack(key).value());
    auto t = translator.translate("We will not ship 40 units on Friday.");
    if (t) {
      EXPECT_TRUE(base::text::is_valid_utf8(t->text));
    }
    EXPECT_LE(fake.call_count(), 4u);
  }
}

}  // namespace
}  // namespace lumra::translate::translator
