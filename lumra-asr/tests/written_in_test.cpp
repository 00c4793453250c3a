#include "lumra/asr/written_in.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumra::asr {
namespace {

TEST(Words, Normalised) {
  EXPECT_EQ(words("  Don't STOP, ¿Qué?  -- ΣΑΣ 3rd "),
            (std::vector<std::string>{"don't", "stop", "qué", "σας", "3rd"}));
  EXPECT_TRUE(words(" , . ").empty());
  EXPECT_EQ(words("İ"), (std::vector<std::string>{"i\u0307"}));  // full lowercase mapping
}

TEST(MarkerLists, ExactSizesAndOrder) {
  ASSERT_EQ(english_markers().size(), 51u);
  ASSERT_EQ(spanish_markers().size(), 45u);
  EXPECT_EQ(english_markers().front(), "the");
  EXPECT_EQ(english_markers().back(), "no");
  EXPECT_EQ(spanish_markers().front(), "el");
  EXPECT_EQ(spanish_markers()[26], "más");
  EXPECT_EQ(spanish_markers().back(), "has");
}

TEST(Counts, EnglishAndSpanishMarkersInLongerTexts) {
  const auto es = spanish_markers();
  EXPECT_EQ(counts("el de la casa", es), (MarkerCounts{0, 0}));  // four words
  EXPECT_EQ(counts("el perro de la casa es muy grande", es), (MarkerCounts{0, 5}));
  EXPECT_EQ(counts("the dog of the house is very big", es), (MarkerCounts{4, 0}));
  // Words on both lists count for neither.
  EXPECT_EQ(counts("a no has a no", es), (MarkerCounts{0, 0}));
  EXPECT_EQ(counts("the el the el x", english_markers()), (MarkerCounts{0, 0}));
}

TEST(WrittenIn, SpanishAndEnglish) {
  const struct {
    const char* text;
    const char* tag;
    bool spanish;
    bool english;
  } cases[] = {
      {"el perro de la casa es muy grande", "es", true, false},
      {"el perro de la casa es muy grande", "es-MX", true, false},
      {"the dog of the house is very big", "es", false, true},
      {"the dog of the house is very big", "en", false, false},
      {"el perro de la casa es muy grande", "pt", false, false},
      {"el de la casa", "es", false, false},
      {"the dog and el gato", "es", false, false},     // e = 2, s = 1: neither
      {"hola amigo como va hoy", "ES", false, false},  // one marker only
      {"hola amigo como estas hoy", "ES", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written_in(c.text, c.tag), c.spanish) << c.text << " " << c.tag;
    EXPECT_EQ(written_in_english(c.text, c.tag), c.english) << c.text << " " << c.tag;
  }
  EXPECT_TRUE(checks_language("es_AR"));
  EXPECT_FALSE(checks_language("en"));
}

TEST(MayBeWrittenIn, Rules) {
  const struct {
    const char* text;
    const char* tag;
    bool want;
  } cases[] = {
      {"mañana temprano", "es", true},  // Spanish letter
      {"¡Vamos!", "es", true},          // everyday word and mark
      {"mañana the", "es", false},      // English-only word wins
      {"el gato", "es", true},          // Spanish-only marker
      {"bueno bueno", "es", true},      // everyday word
      {"perro gato", "es", false},      // nothing to go by
      {"a no has", "es", false},        // shared markers count for neither
      {"el perro de la casa es muy grande", "es", true},
      {"mañana temprano", "en", false},
      {"arigatou gozaimasu", "ja", true},  // romanized
      {"arigatou gozaimasu", "es", false},
      {"ÁRBOL", "es", true},  // lowercased before the letter test
  };
  for (const auto& c : cases) EXPECT_EQ(may_be_written_in(c.text, c.tag), c.want) << c.text;
}

TEST(Romanized, LatinLettersForAnotherScript) {
  const struct {
    const char* text;
    bool want;
  } cases[] = {
      {"arigatou gozaimasu", true},
      {"Konnichiwa!", true},
      {"wakarimashita", true},
      {"sou desu ne", true},
      {"ikimasu", true},
      {"thank you no problem", false},  // English marker "you"
      {"no to", false},                 // allowed English words, no marker
      {"no desu", true},
      {"masu", true},  // four bytes, an ending
      {"desu.", true},
      {"arig", false},  // shorter than the beginning "arigat"
      {"sumimasen deshita", true},
      {"", false},
      {"ohayo the", false},
  };
  for (const auto& c : cases) EXPECT_EQ(romanized(c.text, "ja"), c.want) << c.text;
  EXPECT_FALSE(romanized("arigatou gozaimasu", "en"));
  EXPECT_TRUE(romanized("arigatou gozaimasu", "JA-jp"));
}

TEST(PreferSpokenLanguage, WordCountsCloseEnough) {
  EXPECT_FALSE(prefer_spoken_language("one two", "", "en"));
  EXPECT_FALSE(prefer_spoken_language("a b c d e", "x y", "en"));  // 4 < 5
  EXPECT_TRUE(prefer_spoken_language("a b c d", "x y", "en"));     // 4 = 4
  EXPECT_FALSE(prefer_spoken_language("a", "1 2 3 4 5 6", "en"));  // 6 > 5
  EXPECT_TRUE(prefer_spoken_language("a", "1 2 3 4 5", "en"));
  // An alternative that is clearly English is not taken for Spanish.
  EXPECT_FALSE(prefer_spoken_language("el perro es grande hoy", "the dog is very big today", "es"));
  EXPECT_TRUE(prefer_spoken_language("the dog is big today", "el perro es muy grande", "es"));
  // e > 1 but Spanish enough: 2 < 3 * 1.
  EXPECT_TRUE(prefer_spoken_language("x x x x x", "the dog and el perro", "es"));
}

TEST(OutsideLatin, LettersOfOtherScripts) {
  const struct {
    const char* text;
    bool want;
  } cases[] = {
      {"plain ASCII 123 !?", false},
      {"café naïve Ærø ŁŻ", false},
      {"Việt Nam", false},
      {"Москва", true},
      {"한국", true},
      {"中文", true},
      {"ª", true},
      {"µ", true},
      {"º", true},
      {"× ÷ « »", false},
      {"ǅ ɏ", false},
      {"ɐ", true},
  };
  for (const auto& c : cases) EXPECT_EQ(outside_latin(c.text), c.want) << c.text;
}

TEST(LooksSparse, FewWordsForTheAudioLength) {
  EXPECT_FALSE(looks_sparse("", 15999));
  EXPECT_TRUE(looks_sparse("", 16000));
  EXPECT_TRUE(looks_sparse("one two", 32000));         // 2.4 > 2
  EXPECT_FALSE(looks_sparse("one two three", 32000));  // 2.4 < 3
  EXPECT_TRUE(looks_sparse("one", 16000));             // 1.2 > 1
  EXPECT_FALSE(looks_sparse("one two", 16000));
  EXPECT_FALSE(looks_sparse("one two three", 38400));  // 2.88 < 3
  EXPECT_TRUE(looks_sparse("one two", 27200));         // 2.04 > 2
}

TEST(PreferLatinAndAlternative, OneWordFewerAndNoOtherScript) {
  EXPECT_FALSE(prefer_latin("a b", ""));
  EXPECT_FALSE(prefer_latin("a b c", "x"));   // two words fewer
  EXPECT_TRUE(prefer_latin("a b c", "x y"));  // one word fewer
  EXPECT_FALSE(prefer_latin("a b", "x Дy"));  // a Cyrillic letter
  EXPECT_FALSE(prefer_latin("a b", "x 한"));  // a Hangul letter
  EXPECT_TRUE(prefer_latin("中文", "zhong wen"));

  EXPECT_TRUE(prefer_alternative("a b", "1 2 3 4 5"));     // 3.0 > 2 and 5 >= 4
  EXPECT_FALSE(prefer_alternative("a b c", "1 2 3 4 5"));  // 3.0 is not > 3
  EXPECT_FALSE(prefer_alternative("", "1"));               // 1 < 0 + 2
  EXPECT_TRUE(prefer_alternative("", "1 2"));
}

TEST(JoinVoices, TrimmedAndJoinedByOneSpace) {
  EXPECT_EQ(join_voices("  hello there ", "hello there"), "hello there");
  EXPECT_EQ(join_voices("", "  second voice "), "second voice");
  EXPECT_EQ(join_voices("  ", "  "), "");
  EXPECT_EQ(join_voices(" good morning ", " how are you "), "good morning how are you");
  // Half new is not more than half.
  EXPECT_EQ(join_voices("hello there", "hello friend"), "hello there");
  EXPECT_EQ(join_voices("hello there", "hello dear friend"), "hello there hello dear friend");
  EXPECT_EQ(join_voices("hello", ""), "hello");
}

}  // namespace
}  // namespace lumra::asr
