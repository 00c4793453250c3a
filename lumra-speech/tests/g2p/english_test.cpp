#include "lumra/speech/g2p/english.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "g2p/english_detail.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::speech::g2p {
namespace {

namespace fs = std::filesystem;
using english::cardinal;
using english::number_text;
using english::rules;

constexpr const char* kSilver = R"({
  "apple": "ˈæpᵊl", "cat": "kˈæt", "dog": "dˈɔɡ", "bus": "bˈʌs", "wish": "wˈɪʃ",
  "stop": "stˈɑp", "hope": "hˈOp", "judge": "ʤˈʌʤ", "play": "plˈA", "bake": "bˈAk",
  "quick": "kwˈɪk", "foot": "fˈʊt", "ball": "bˈɔl", "hello": "həlˈO", "again": "əɡˈɛn",
  "empty": "ˈɛmpti", "Paris": "pˈɛɹɪs", "US": "jˌuˈɛs", "us": "ˈʌs",
  "A": "ˈA", "F": "ˈɛf", "B": "bˈi", "I": "ˈI", "S": "ˈɛs",
  "one": "wˈʌn", "three": "θɹˈi", "five": "fˈIv", "fifty": "fˈɪfti", "dollars": "dˈɑləɹz",
  "and": "ˈænd", "cents": "sˈɛnts", "minus": "mˈInəs",
  "read": {"VBD": "ɹˈɛd", "DEFAULT": "ɹˈid"},
  "live": {"VB": "lˈɪv", "JJ": "lˈIv", "NN": 3},
  "odd": 5, "none": null, "list": ["x"], "flag": true, "tagless": {"X": 1}
})";
// The gold file wins, except where its reading is empty.
constexpr const char* kGold = R"({"cat": "kˈat", "empty": "", "ball": {"NN": "bˈɔːl"}})";

class EnglishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_file(dir_ / "us_silver.json", kSilver);
    testing::write_file(dir_ / "us_gold.json", kGold);
    auto loaded = English::load(dir_.path());
    ASSERT_TRUE(loaded) << loaded.error().message();
    english_.emplace(std::move(*loaded));
  }
  const English& en() const { return *english_; }

  testing::TempDir dir_;
  std::optional<English> english_;
};

TEST_F(EnglishTest, ReadsBothDictionariesTheGoldOneWinning) {
  struct Case {
    const char* word;
    std::string phonemes;
  };
  const Case cases[] = {
      {"cat", "kˈat"},      // gold over silver
      {"empty", "ˈɛmpti"},  // an empty gold reading is skipped
      {"ball", "bˈɔːl"},    // the only tag of an object
      {"read", "ɹˈid"},     // DEFAULT over the other tags
      {"live", "lˈIv"},     // no DEFAULT: the alphabetically first tag with a string
      {"CAT", "kˈat"},      // lower case
      {"paris", "pˈɛɹɪs"},  // first letter upper-cased
      {"US", "jˌuˈɛs"},     // exactly as written first
      {"Us", "ˈʌs"},
  };
  for (const Case& c : cases) EXPECT_EQ(en().word(c.word), c.phonemes) << c.word;
  // Entries whose values are not readings are not in the dictionary: the rules read them.
  for (const char* w : {"odd", "none", "list", "flag", "tagless"})
    EXPECT_EQ(en().word(w), rules(w)) << w;
}

TEST(English, LoadFailsWithThePathAndTheReason) {
  testing::TempDir dir;
  const std::string silver = (dir / "us_silver.json").string();
  const std::string gold = (dir / "us_gold.json").string();
  auto failure = [&] {
    auto loaded = English::load(dir.path());
    return loaded ? std::string("loaded") : loaded.error().message();
  };
  EXPECT_EQ(failure(), silver + ": No such file or directory");
  testing::write_file(dir / "us_silver.json", "{}");
  EXPECT_EQ(failure(), gold + ": No such file or directory");
  testing::write_file(dir / "us_gold.json", R"(["not", "an", "object"])");
  EXPECT_EQ(failure(), gold + ": not a JSON object");
  testing::write_file(dir / "us_gold.json", R"({"cat": )");
  EXPECT_TRUE(failure().starts_with(gold + ": ")) << failure();
  EXPECT_GT(failure().size(), gold.size() + 2);
  fs::remove(dir / "us_gold.json");
  fs::create_directory(dir / "us_gold.json");
  EXPECT_EQ(failure(), gold + ": Is a directory");
  fs::remove(dir / "us_gold.json");
  testing::write_file(dir / "us_gold.json", "{}");
  EXPECT_EQ(failure(), "loaded");
}

TEST_F(EnglishTest, ReadsSentences) {
  struct Case {
    const char* text;
    std::string phonemes;
  };
  const Case cases[] = {
      {"", ""},
      {" -- // ", ""},
      {"The apple", "ði ˈæpᵊl"},
      {"the cat.", "ðə kˈat."},
      {"the. The", "ðə. ðə"},
      {"a cat, a", "ɐ kˈat, ˈA"},
      {"Hello (again)!", "həlˈO (əɡˈɛn)!"},
      {"Привет cat 猫 dog", "kˈat dˈɔɡ"},
      {"mp3", "mp θɹˈi"},
      {"$3.50", "θɹˈi dˈɑləɹz ˈænd fˈɪfti sˈɛnts"},
      {"-5", "mˈInəs fˈIv"},
      {"don’t", rules("dont")},
  };
  for (const Case& c : cases) EXPECT_EQ(en().phonemes(c.text), c.phonemes) << c.text;
}

TEST_F(EnglishTest, DerivesInflectionsCompoundsAndSpellings) {
  struct Case {
    const char* word;
    std::string phonemes;
  };
  const Case cases[] = {
      {"cats", "kˈats"},
      {"dogs", "dˈɔɡz"},
      {"buses", "bˈʌsᵻz"},
      {"wishes", "wˈɪʃᵻz"},
      {"cat's", "kˈats"},
      {"stopped", "stˈɑpt"},
      {"hoped", "hˈOpt"},
      {"played", "plˈAd"},
      {"judged", "ʤˈʌʤd"},
      {"stopping", "stˈɑpɪŋ"},
      {"baking", "bˈAkɪŋ"},
      {"quickly", "kwˈɪkli"},
      {"Football", "fˈʊtbˌɔːl"},
      {"catdogs", "kˈatdˌɔɡz"},
      {"FBI", "ˈɛfbˈiˈI"},
      {"BFS", "bˈiˈɛfˈɛs"},
      {"FBIFBI", rules("fbifbi")},
      {"s", "ˈɛs"},
      {"x", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(en().word(c.word), c.phonemes) << c.word;
}

TEST(English, LetterRules) {
  struct Case {
    const char* word;
    std::string phonemes;
  };
  const Case cases[] = {
      {"cake", "kˈæk"},
      {"nation", "nˈæʃən"},
      {"vision", "vˈɪʒən"},
      {"church", "ʧˈɜɹʧ"},
      {"bell", "bˈɛl"},
      {"street", "stɹˈit"},
      {"tree", "tɹˈi"},
      {"me", "mˈɛ"},
      {"sky", "skˈi"},
      {"xylophone", "ksˈilɑfɑn"},
      {"night", "nˈIt"},
      {"though", "θˈO"},
      {"school", "skˈul"},
      {"quay", "kwˈA"},
      {"jog", "ʤˈɑɡ"},
      {"brrr", "bɹɹ"},
      {"naïve", "nˈæv"},
      {"привет", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(rules(c.word), c.phonemes) << c.word;
}

TEST(English, NumbersAsWords) {
  struct Case {
    const char* word;
    const char* words;
  };
  const Case cases[] = {
      {"$1", "one dollar"},
      {"$2", "two dollars"},
      {"$3.50", "three dollars and fifty cents"},
      {"$1.5", "one point five dollars"},
      {"$4.05", "four dollars and five cents"},
      {"12.5%", "twelve point five percent"},
      {"1,000", "one thousand"},
      {"1,984", "one thousand nine hundred eighty four"},
      {"1984", "nineteen eighty four"},
      {"1905", "nineteen oh five"},
      {"1900", "nineteen hundred"},
      {"2005", "two thousand five"},
      {"2100", "two thousand one hundred"},
      {"1099", "one thousand ninety nine"},
      {"1990s", "nineteen ninety s"},
      {"2nd", "second"},
      {"21st", "twenty first"},
      {"20th", "twentieth"},
      {"100th", "one hundredth"},
      {"12th", "twelfth"},
      {"3.", "three"},
      {"0.125", "zero point one two five"},
      {"5pm", "five pm"},
      {"-5", "minus five"},
      {"-$2.50", "minus two dollars and fifty cents"},
      {"-0.5%", "minus zero point five percent"},
      {"$", "dollars"},
      {"18446744073709551616",
       "one eight four four six seven four four zero seven three seven zero nine five five one "
       "six one six"},
  };
  for (const Case& c : cases) EXPECT_EQ(number_text(c.word), c.words) << c.word;
}

TEST(English, CardinalNumbers) {
  struct Case {
    std::uint64_t value;
    const char* words;
  };
  const Case cases[] = {
      {0, "zero"},
      {13, "thirteen"},
      {40, "forty"},
      {99, "ninety nine"},
      {101, "one hundred one"},
      {1205, "one thousand two hundred five"},
      {1'000'000, "one million"},
      {2'000'000'017, "two billion seventeen"},
      {1'000'000'000'000, "one trillion"},
      {1'000'000'000'000'000, "one thousand trillion"},
      {std::numeric_limits<std::uint64_t>::max(),
       "eighteen million four hundred forty six thousand seven hundred forty four trillion "
       "seventy three billion seven hundred nine million five hundred fifty one thousand six "
       "hundred fifteen"},
  };
  for (const Case& c : cases) EXPECT_EQ(cardinal(c.value), c.words) << c.value;
}

}  // namespace
}  // namespace lumra::speech::g2p
