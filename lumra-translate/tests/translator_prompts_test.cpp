#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "lumra/translate/translator/condensed.hpp"
#include "lumra/testing/translate/fake_chat.hpp"
#include "lumra/translate/translator/pairs.hpp"
#include "lumra/translate/translator/tone.hpp"
#include "lumra/translate/translator/translator.hpp"
#include "translator/texts.hpp"

namespace lumra::translate::translator {
namespace {

std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

struct Sized {
  std::size_t bytes;
  std::uint64_t hash;
};

// Byte length and FNV-1a of the six prompts of every row: system, strict, recap, notes,
// question, reply. A copying slip in the data or in filling the forms changes them.
struct RowTexts {
  std::string_view key;
  std::array<Sized, 6> texts;
};

const RowTexts kRows[] = {
    {"en-ko",
     {{{1101, 0xc12e0d3990fa5abdull},
       {136, 0x791a1dcd79c516e6ull},
       {527, 0x03987f9131dad29bull},
       {2316, 0x5e695fb4bf76b8e7ull},
       {970, 0xb676cd365493fb9cull},
       {364, 0xbb0571a587408e2aull}}}},
    {"ko-en",
     {{{1380, 0x726fac783d1fe0e6ull},
       {144, 0x63828aa2c0e2ec13ull},
       {480, 0x25e2a04f5008a495ull},
       {2370, 0x4efc6e208cf076d0ull},
       {918, 0xb740e5b1270c3effull},
       {362, 0x8990adad75101d86ull}}}},
    {"ko-ja",
     {{{1383, 0x2ff489d394737cd8ull},
       {138, 0xb0248f10b96b5514ull},
       {483, 0xbf8222f83eebff5cull},
       {2374, 0x4c4f96690e9f1527ull},
       {924, 0x743c7d2c0d6eb211ull},
       {363, 0xa0fcfba0a520e26cull}}}},
    {"ko-zh",
     {{{1443, 0x336882de09c7f9cbull},
       {127, 0xbc252c54021a4627ull},
       {513, 0x2f4cb76709cd7062ull},
       {2413, 0x0e75e0cef31dfa89ull},
       {963, 0x8508c7cfab4c37d3ull},
       {361, 0xb5655d1ef527efecull}}}},
    {"ko-es",
     {{{1370, 0x25b44d57c7b889b5ull},
       {144, 0xa2bea30be6cb324bull},
       {480, 0x576991c10c2ae0a5ull},
       {2378, 0x26a2e4b4d7a2f0b1ull},
       {928, 0x72e40a408e4119f7ull},
       {361, 0x4daba56370bd7f18ull}}}},
    {"en-ja",
     {{{1142, 0x02ca26cbb483c713ull},
       {148, 0xe11f6d3e1074a4f2ull},
       {535, 0xbfb5fdc33d55db53ull},
       {2326, 0xf43c36fe12e31d54ull},
       {953, 0xbfdd623614fe4ae0ull},
       {368, 0xf7d7387ed744fd86ull}}}},
    {"en-zh",
     {{{1227, 0x61e6a04dbb909899ull},
       {151, 0x904df4366860476cull},
       {575, 0x08319753af54531bull},
       {2365, 0xd3364527ff3f5046ull},
       {992, 0x158861b12258768aull},
       {366, 0x63cc5dfc0d55e72aull}}}},
    {"en-es",
     {{{1126, 0x1574eae6533ad70aull},
       {129, 0x7c45b2c243077b3cull},
       {531, 0x5fd1847060a64313ull},
       {2330, 0x22c99799305b149cull},
       {957, 0xd2a97ea5311689d2ull},
       {375, 0x482003a81838b6c1ull}}}},
    {"ja-en",
     {{{1375, 0xb7e6c044fa9a74caull},
       {146, 0xbe1ae6d95b21536eull},
       {493, 0x94d98aebe3c6871bull},
       {2391, 0x31c731dc5fd65058ull},
       {922, 0xec975394ded82cd7ull},
       {375, 0xcd232fb2d2168a2cull}}}},
    {"zh-en",
     {{{1391, 0xe52f4375e7205fd5ull},
       {129, 0x40afc1087bc7d00full},
       {491, 0x4997a89aa89117b9ull},
       {2335, 0xcae2175041a95e47ull},
       {920, 0x1762e538b1999d91ull},
       {391, 0x1606ee59f44622c1ull}}}},
    {"es-en",
     {{{1128, 0x8c32aee60e26754full},
       {97, 0xbda8fb025198e416ull},
       {491, 0xfcdb976d8c21b73dull},
       {2331, 0xffe8eb55ac99bc52ull},
       {920, 0x56e9e71afc25c11full},
       {349, 0x1170dbe3614d7f64ull}}}},
    {"ja-ko",
     {{{1343, 0xec7d50c5bb61850aull},
       {136, 0x791a1dcd79c516e6ull},
       {533, 0xfc51e29af0720829ull},
       {2385, 0xa8b78185daf78e0eull},
       {954, 0x2b0897bd5fb1ca96ull},
       {372, 0xcb0ba1eb5eb563beull}}}},
    {"zh-ko",
     {{{1337, 0xbed73d95d9237147ull},
       {136, 0x791a1dcd79c516e6ull},
       {531, 0xa0d435a65a65795bull},
       {2329, 0xb5ee0e8a90234a63ull},
       {952, 0x943d395a22173cbcull},
       {388, 0xef8934637e7640bfull}}}},
    {"es-ko",
     {{{1242, 0xa8d31f02f1ca7cc2ull},
       {136, 0x791a1dcd79c516e6ull},
       {531, 0x907ca32f62bf59afull},
       {2325, 0xef3c7007f22d4574ull},
       {952, 0xf77a5a4b14d43d76ull},
       {346, 0xf600af0335a916e8ull}}}},
};

std::array<std::string_view, 6> fields(const PairPack& p) {
  return {p.system, p.strict, p.recap, p.notes, p.question, p.reply};
}

TEST(Prompts, EveryRowReadsAsWrittenByteForByte) {
  ASSERT_EQ(pair_packs().size(), std::size(kRows));
  const char* names[] = {"system", "strict", "recap", "notes", "question", "reply"};
  std::size_t total = 0;
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const PairPack& row = pair_packs()[i];
    ASSERT_EQ(row.key, kRows[i].key);
    const auto texts = fields(row);
    for (std::size_t f = 0; f < texts.size(); ++f) {
      EXPECT_EQ(texts[f].size(), kRows[i].texts[f].bytes) << row.key << " " << names[f];
      EXPECT_EQ(fnv1a(texts[f]), kRows[i].texts[f].hash) << row.key << " " << names[f];
      EXPECT_FALSE(texts[f].ends_with('\n')) << row.key << " " << names[f];
      EXPECT_EQ(texts[f].find("\xC2\xAB"), std::string_view::npos) << "unfilled slot";
      total += texts[f].size();
    }
  }
  EXPECT_EQ(total, 78413u);
}

TEST(Prompts, WholeTextsOfTheRowsSpotChecked) {
  const auto en_ko = pack("en-ko").value();
  EXPECT_EQ(
      en_ko.system,
      "You are a professional interpreter. You translate American meetings and news from English "
      "into Korean, live, for a Korean listener.\nRules:\n- Translate into natural spoken Korean "
      "that is easy to follow in a real meeting. Use the polite '-요' style by default and the "
      "formal '-습니다' style for official announcements and news.\n- Translate the meaning, not "
      "word for word. Smooth out English word order and fillers such as 'um', 'you know' and 'I "
      "mean'.\n- Never add anything that was not said. If the sentence is cut off or unclear, "
      "translate only what was heard; do not guess.\n- Translate the whole sentence, every "
      "clause of it. Keep names, numbers, times, parties and titles exact, and keep every "
      "negation: what the English says is not so, the Korean says is not so.\n- Read set "
      "phrases as a whole before you translate a word on its own: 'right now' is 지금 and 'right "
      "away' is 바로, also after a place or a side ('to the middle right now' and 'to the center "
      "right now' are 지금 중도로).\n- Output only the Korean translation: no notes, "
      "explanations or quotes, and do not repeat the English.");
  EXPECT_EQ(en_ko.strict,
            "Your last answer was not in Korean. Write the translation in Korean (Hangul); only "
            "names and product names keep their original spelling.");

  const auto ko_en = pack("ko-en").value();
  EXPECT_EQ(ko_en.reply,
            "You help an English speaker reply to Korean speakers. Rewrite their message, "
            "written in English, as one or two natural spoken Korean sentences in the polite "
            "'-요' style that they can read aloud. Keep every fact, number, date and name "
            "exactly; add nothing; do not answer the message yourself. The recent lines, if "
            "given, are context only. Output only the Korean.");
  EXPECT_EQ(pack("en-es")->reply,
            "You help a Spanish-speaking professional reply in an American workplace meeting. "
            "Rewrite their message, written in Spanish, as one or two natural, polite spoken "
            "English sentences they can read aloud. Keep every fact, number, date and name "
            "exactly; add nothing; do not answer the message yourself. The recent meeting "
            "lines, if given, are context only. Output only the English.");
  EXPECT_TRUE(pack("zh-ko")->recap.starts_with(
      "Below are the lines just said in a Chinese meeting, talk or video, one a line as "
      "Chinese | Korean translation. Write in Korean,"));
  EXPECT_TRUE(pack("es-en")->notes.starts_with(
      "You keep live notes of a Spanish conversation for an English reader."));
  EXPECT_NE(pack("es-en")->notes.find("(\"siguiente punto\", \"pasemos a\")"),
            std::string_view::npos);
  EXPECT_TRUE(pack("en-zh")->question.starts_with(
      "You answer a Chinese reader's question about the English workplace meeting"));
}

TEST(Prompts, StrictTextIntoKoreanIsSharedAndEveryOtherIsItsOwn) {
  const std::string_view into_korean = pack("en-ko")->strict;
  std::vector<std::string_view> others;
  for (const auto& row : pair_packs()) {
    if (row.languages.target == "ko") {
      EXPECT_EQ(row.strict, into_korean) << row.key;
    } else {
      for (auto other : others) EXPECT_NE(row.strict, other) << row.key;
      EXPECT_NE(row.strict, into_korean);
      others.push_back(row.strict);
    }
  }
  EXPECT_EQ(others.size(), 10u);
}

TEST(Prompts, NotesOfOneSourceDifferOnlyInTheTargetSlots) {
  // en-ko and en-ja: «Reader» and «Target» are the only slots by target language.
  std::string ko(pack("en-ko")->notes);
  std::string ja(pack("en-ja")->notes);
  auto replace_all = [](std::string s, std::string_view from, std::string_view to) {
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
      s.replace(at, from.size(), to);
    }
    return s;
  };
  ko = replace_all(replace_all(ko, "a Korean reader", "R"), "Korean", "T");
  ja = replace_all(replace_all(ja, "a Japanese reader", "R"), "Japanese", "T");
  EXPECT_EQ(ko, ja);
}

TEST(FixedTexts, ReadAsWritten) {
  struct Case {
    std::string_view name;
    std::size_t bytes;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {"negation_rule", 271, 0x5899e898f7e24e02ull},
      {"currency_rule", 257, 0xc7442f487843badbull},
      {"empty_translation", 39, 0xcec29f23cd1405edull},
      {"condensed_rule", 614, 0xb6886b91c4067ad7ull},
      {"condensed_note", 133, 0x30e848d52f6cd386ull},
      {"tone_casual", 329, 0x1b4ead55376ec6e1ull},
      {"tone_polite", 317, 0x38ca94a99cdc9f10ull},
      {"polish_en", 449, 0xe0d87daa78eb8449ull},
      {"polish_ko", 435, 0x87c1c3ef65e634b8ull},
      {"batch_note", 160, 0xb61b44851916fb6aull},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(texts::text(c.name).size(), c.bytes) << c.name;
    EXPECT_EQ(fnv1a(texts::text(c.name)), c.hash) << c.name;
  }
  EXPECT_EQ(texts::text("empty_translation"), "the model returned an empty translation");
  EXPECT_EQ(texts::text("negation_rule"),
            "Your last answer reversed the meaning of the sentence: it lost a negation, added "
            "one, or turned a \"yes\" into a \"no\". Translate the sentence again with the same "
            "meaning: keep every negation it has, add none, and keep the meaning of an answer at "
            "its start (yes, right, no).");
  EXPECT_EQ(condensed_note(),
            "(Condensed captions: a short subtitle, at most two thirds of a full translation, "
            "keeping every name, number, negation and condition.)");
  EXPECT_EQ(tone_rule(Tone::Polite), texts::text("tone_polite"));
  EXPECT_TRUE(texts::text("nothing such").empty());
}

// The messages sent for every pair, built by a translator, carry the row's texts exactly.
TEST(Prompts, MessagesOfEveryPairCarryTheRowTexts) {
  for (const auto& row : pair_packs()) {
    FakeChat fake;
    Translator translator(fake, row);
    auto [system, user] = translator.messages("", "Hello.");
    EXPECT_EQ(system.role, ChatRole::System);
    EXPECT_EQ(system.content, row.system) << row.key;
    EXPECT_EQ(user.content, "Sentence to translate: Hello.") << row.key;

    // A wrong-script answer twice: the strict re-ask extends the sent system text.
    const std::string wrong =
        row.languages.target == "ko" || row.languages.target == "en" || row.languages.target == "es"
            ? "Привет как дела друг"
            : "안녕하세요 여러분";
    fake.push_text(wrong);
    fake.push_text(wrong);
    auto t = translator.translate("Hello there.");
    ASSERT_TRUE(t) << row.key;
    EXPECT_TRUE(t->untranslated) << row.key;
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 2u) << row.key;
    EXPECT_EQ(calls[1].messages[0].content,
              std::string(row.system) + "\n\n" + std::string(row.strict));
    const std::size_t expected = row.system.size() + 2 + row.strict.size();
    EXPECT_EQ(calls[1].messages[0].content.size(), expected);
  }
}

}  // namespace
}  // namespace lumra::translate::translator
