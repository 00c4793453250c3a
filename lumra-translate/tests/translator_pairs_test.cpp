#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "lumra/translate/checks/negation.hpp"
#include "lumra/translate/translator/pairs.hpp"

namespace lumra::translate::translator {
namespace {

// Read while the program is still initialising its globals: the carried data must be
// there already.
const PairPack kReadAtStart = pack("en-ko").value();

TEST(PairTable, RowsCanBeReadDuringStaticInitialisation) {
  EXPECT_EQ(kReadAtStart.system, pack("en-ko")->system);
  EXPECT_FALSE(kReadAtStart.system.empty());
}

TEST(PairTable, LooksUpExactKeysOnly) {
  const char* order[] = {"en-ko", "ko-en", "ko-ja", "ko-zh", "ko-es", "en-ja", "en-zh",
                         "en-es", "ja-en", "zh-en", "es-en", "ja-ko", "zh-ko", "es-ko"};
  ASSERT_EQ(pair_packs().size(), 14u);
  for (std::size_t i = 0; i < 14; ++i) {
    EXPECT_EQ(pair_packs()[i].key, order[i]);
    EXPECT_EQ(pack(order[i])->key, order[i]);
  }
  for (std::string_view bad : {"EN-KO", "en-kor", "ko-ko", "", "en_ko", "en-k"}) {
    EXPECT_FALSE(pack(bad)) << bad;
  }
}

TEST(PairTable, EveryRowHasItsReverse) {
  EXPECT_EQ(pack("en-ko")->reverse()->key, "ko-en");
  EXPECT_EQ(pack("ko-ja")->reverse()->key, "ja-ko");
  EXPECT_EQ(pack("zh-en")->reverse()->key, "en-zh");
  for (const auto& row : pair_packs()) {
    auto back = row.reverse();
    ASSERT_TRUE(back) << row.key;
    EXPECT_EQ(back->languages, (Languages{row.languages.target, row.languages.source}));
    EXPECT_EQ(back->reverse()->key, row.key);
  }
}

TEST(PairTable, RowsFollowTheirLanguages) {
  struct Case {
    std::string_view key;
    bool experimental;
    bool pair_rule;
    std::size_t nuances;
    DraftMask mask;
    std::size_t min_units;
    float min_seconds;
    bool by_clause;
    bool by_chars;
  };
  const Case cases[] = {
      {"en-ko", false, true, 24, DraftMask::words(1), 3, 0, false, false},
      {"ko-en", false, true, 0, DraftMask::words(1), 2, 2.5f, true, false},
      {"ko-ja", false, false, 0, DraftMask::chars(3), 2, 2.5f, true, false},
      {"ko-zh", false, false, 0, DraftMask::chars(2), 2, 2.5f, true, false},
      {"ko-es", false, false, 0, DraftMask::words(1), 2, 2.5f, true, false},
      {"en-ja", true, false, 0, DraftMask::chars(3), 3, 0, false, false},
      {"en-zh", true, false, 0, DraftMask::chars(2), 3, 0, false, false},
      {"en-es", false, false, 0, DraftMask::words(1), 3, 0, false, false},
      {"ja-en", true, false, 0, DraftMask::words(1), 6, 2.5f, true, true},
      {"zh-en", true, false, 0, DraftMask::words(1), 5, 0, false, true},
      {"es-en", false, false, 0, DraftMask::words(1), 3, 0, false, false},
      {"ja-ko", true, false, 0, DraftMask::words(1), 6, 2.5f, true, true},
      {"zh-ko", true, false, 0, DraftMask::words(1), 5, 0, false, true},
      {"es-ko", true, false, 0, DraftMask::words(1), 3, 0, false, false},
  };
  for (const auto& c : cases) {
    const PairPack p = pack(c.key).value();
    EXPECT_EQ(p.experimental, c.experimental) << c.key;
    EXPECT_EQ(p.negation_rule != nullptr, c.pair_rule) << c.key;
    EXPECT_EQ(p.nuances.size(), c.nuances) << c.key;
    EXPECT_EQ(p.mask, c.mask) << c.key;
    EXPECT_EQ(p.draft_rules.min_units, c.min_units) << c.key;
    EXPECT_EQ(p.draft_rules.min_seconds, c.min_seconds) << c.key;
    EXPECT_EQ(p.draft_rules.by_clause, c.by_clause) << c.key;
    EXPECT_EQ(p.draft_rules.by_chars, c.by_chars) << c.key;
    EXPECT_EQ(p.terms_label, "Names and terms");
    EXPECT_EQ(p.context_label, "Previous sentences (context only, do not translate)");
    EXPECT_EQ(p.sentence_label, "Sentence to translate");
    EXPECT_TRUE(p.source_reader && p.target_reader && p.source_negation && p.target_negation &&
                p.target_script && p.grounding && p.source_names && p.source_commits &&
                p.target_names && p.target_commits);
  }
  const std::size_t openers[] = {16, 9, 10, 13, 10};
  const std::size_t credits[] = {13, 11, 10, 13, 12};
  const char* sources[] = {"en-ko", "ko-en", "ja-en", "zh-en", "es-en"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(pack(sources[i])->topic_openers.size(), openers[i]) << sources[i];
    EXPECT_EQ(pack(sources[i])->credits.size(), credits[i]) << sources[i];
  }
}

TEST(PairTable, BuildsTheMessageTexts) {
  const PairPack p = pack("en-ko").value();
  const std::string system(p.system);
  EXPECT_EQ(p.system_text("  "), system);
  EXPECT_EQ(p.system_text(""), system);
  EXPECT_EQ(p.system_text(" A (B) "), system + "\n\nNames and terms: A (B)");
  EXPECT_EQ(p.user("", "Hello."), "Sentence to translate: Hello.");
  EXPECT_EQ(p.user(" ", "Hello."),
            "Previous sentences (context only, do not translate):  \n\nSentence to translate: "
            "Hello.");
  EXPECT_EQ(p.user("We met. It rained.", "Hello."),
            "Previous sentences (context only, do not translate): We met. It rained.\n\n"
            "Sentence to translate: Hello.");
  EXPECT_EQ(p.strict_system("S"), "S\n\n" + std::string(p.strict));
}

TEST(Scripts, DecideByTheLettersOfTheText) {
  using Fn = bool (*)(std::string_view);
  struct Case {
    Fn fn;
    const char* name;
    std::string_view text;
    bool yes;
  };
  const Case cases[] = {
      {&korean_script, "korean", "OK", true},
      {&korean_script, "korean", "Kubernetes cluster", true},
      {&korean_script, "korean", "this is English text", false},
      {&korean_script, "korean", "안녕하세요 Kubernetes", true},
      {&korean_script, "korean", "こんにちは", false},
      {&korean_script, "korean", "", true},
      {&chinese_script, "chinese", "我们周五不发布。", true},
      {&chinese_script, "chinese", "金曜日にはリリースしません。", false},
      {&chinese_script, "chinese", "咖啡・拿铁ー", true},  // middle dot, long mark
      {&chinese_script, "chinese", "안녕 你好", false},
      {&chinese_script, "chinese", "three English words", false},
      {&chinese_script, "chinese", "", true},
      {&japanese_script, "japanese", "金曜日", true},
      {&japanese_script, "japanese", "我们周五", false},
      {&japanese_script, "japanese", "リリースしません", true},
      {&japanese_script, "japanese", "OK", true},
      {&japanese_script, "japanese", "金曜日 한국", false},
      {&japanese_script, "japanese", "", true},
      {&latin_script, "latin", "Grüße aus Köln", true},
      {&latin_script, "latin", "Привет", false},
      {&latin_script, "latin", "µ", false},
      {&latin_script, "latin", "el 3.º día de la 2.ª fase", true},
      {&latin_script, "latin", "1.ª, 2.º", true},
      {&latin_script, "latin", "3.º Привет", false},
      {&korean_script, "korean", "3.º 회의", true},
      {&latin_script, "latin", "", true},
      {&few_latin_words_only, "few", "two words", true},
      {&few_latin_words_only, "few", "now three words", false},
      {&few_latin_words_only, "few", "1 2 3 4 5", true},
      {&few_latin_words_only, "few", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fn(c.text), c.yes) << c.name << ": " << c.text;
}

TEST(NegationFlip, LostOrAddedNegationsAreFlips) {
  struct Case {
    std::string_view key;
    std::string_view source;
    std::string_view translation;
    bool flipped;
  };
  const Case cases[] = {
      {"en-ko", "We are not shipping on Friday.", "금요일에 출시해요.", true},
      {"en-ko", "We are not shipping on Friday.", "금요일에는 출시하지 않아요.", false},
      {"en-ko", "OK!", "ok.", false},
      {"ko-en", "금요일에는 출시하지 않아요.", "We are shipping on Friday.", true},
      {"ko-en", "금요일에는 출시하지 않아요.", "We are not shipping on Friday.", false},
      {"en-es", "We will ship on Friday.", "No enviaremos el viernes.", true},
      {"en-es", "We will not ship on Friday.", "No enviaremos el viernes.", false},
      {"es-en", "No enviaremos el viernes.", "We will ship on Friday.", true},
      {"en-ja", "We will not ship.", "出荷します。", true},
      {"en-zh", "We will not ship.", "我们不发货。", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pack(c.key)->negation_flipped(c.source, c.translation), c.flipped)
        << c.key << ": " << c.source << " / " << c.translation;
  }
}

TEST(PairTable, TopicsCreditsAndDraftAnswers) {
  const PairPack en_ko = pack("en-ko").value();
  EXPECT_TRUE(en_ko.opens_topic("Moving on, the budget"));
  EXPECT_FALSE(en_ko.opens_topic("we keep moving"));
  EXPECT_TRUE(pack("ko-en")->opens_topic("다음 안건은 예산입니다"));

  EXPECT_TRUE(en_ko.is_credits_line("Thanks for watching!"));
  EXPECT_FALSE(en_ko.is_credits_line("Subtitles by Jane"));
  EXPECT_TRUE(en_ko.is_hallucination("Subtitles by Jane"));
  EXPECT_FALSE(en_ko.is_hallucination("We ship on Friday."));

  EXPECT_TRUE(en_ko.draft_is_translation("We ship on Friday.", "금요일에 출시해요."));
  EXPECT_FALSE(en_ko.draft_is_translation("We ship on Friday.", "We ship on Friday."));
  EXPECT_FALSE(en_ko.draft_is_translation("We ship on Friday.", "this is English text"));

  const auto flags = en_ko.check_numbers("We sold 40 units.", "14개를 팔았어요.");
  EXPECT_FALSE(flags.empty());
  EXPECT_TRUE(en_ko.check_numbers("We sold 40 units.", "40개를 팔았어요.").empty());
}

}  // namespace
}  // namespace lumra::translate::translator
