#include "lumra/speech/g2p/japanese.hpp"

#include <gtest/gtest.h>

#include "g2p/japanese_detail.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::speech::g2p {
namespace {

namespace fs = std::filesystem;
using japanese::counter;
using japanese::ipa;
using japanese::number_kana;

struct Case {
  const char* in;
  const char* out;
};

// A voice folder whose dictionary is Debian's IPADIC, linked in file by file.
void link_dictionary(const fs::path& folder) {
  const fs::path own = folder / Japanese::kDictionaryFolder;
  fs::create_directories(own);
  for (const auto& entry : fs::directory_iterator(Japanese::kSystemDictionary))
    fs::create_symlink(entry.path(), own / entry.path().filename());
}

class JapaneseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir;
    testing::write_file(*dir_ / "ja_words.txt", "  東京大学院生  \n東京大学院生です\r\n\n大阪城\n");
    auto loaded = Japanese::load(dir_->path());
    ASSERT_TRUE(loaded) << loaded.error().message();
    ja_ = new Japanese(std::move(*loaded));
  }
  static void TearDownTestSuite() {
    delete ja_;
    delete dir_;
  }
  static testing::TempDir* dir_;
  static Japanese* ja_;
};
testing::TempDir* JapaneseTest::dir_ = nullptr;
Japanese* JapaneseTest::ja_ = nullptr;

TEST(Japanese, LoadsTheVoiceFolderDictionaryElseDebians) {
  testing::TempDir dir;
  const fs::path own = dir / Japanese::kDictionaryFolder;
  auto failure = [&](const fs::path& system) {
    auto loaded = Japanese::load(dir.path(), system);
    return loaded ? std::string("loaded") : loaded.error().message();
  };
  testing::write_file(dir / "ja_words.txt", "");

  auto debian = Japanese::load(dir.path());
  ASSERT_TRUE(debian) << debian.error().message();
  EXPECT_EQ(debian->dictionary(), fs::path(Japanese::kSystemDictionary));
  // Neither copy: the error names the voice folder's, where setup puts it.
  const std::string none = failure(dir / "no-such-dictionary");
  EXPECT_TRUE(none.starts_with(own.string() + ": ")) << none;
  EXPECT_GT(none.size(), own.string().size() + 2);

  link_dictionary(dir.path());
  auto linked = Japanese::load(dir.path(), dir / "no-such-dictionary");
  ASSERT_TRUE(linked) << linked.error().message();
  EXPECT_EQ(linked->dictionary(), own);
  EXPECT_EQ(linked->phonemes("猫"), "neko");

  // The folder's own copy is used once its marker is there, even when it is broken.
  fs::remove(own / "matrix.bin");
  EXPECT_TRUE(failure(Japanese::kSystemDictionary).starts_with(own.string() + ": "));

  fs::remove_all(own);
  fs::remove(dir / "ja_words.txt");
  EXPECT_EQ(failure(Japanese::kSystemDictionary),
            (dir / "ja_words.txt").string() + ": No such file or directory");
}

TEST(Japanese, KanaToIpa) {
  const Case cases[] = {
      {"しんぶん", "ɕimbɯɴ"}, {"かんこく", "kaŋkokɯ"}, {"こんにちわ", "koɲɲiʨiβa"},
      {"ほんや", "hoɴja"},    {"らーめん", "ɾaːmeɴ"},  {"きっと", "kʲiʔto"},
      {"いっ", "iʔ"},         {"てぃ", "tʲi"},         {"いすゞ", "isɨzɨ"},
      {"ゔゅ", "bʲɨ"},        {"てゃ", "tja"},         {"みぇ", "mʲe"},
      {"きゃく", "kʲakɯ"},    {"こゝろ", "kokoɾo"},    {"ゝゞ", ""},
      {"ヷヸ", "vavʲi"},      {"じゅー", "ʥɨː"},       {"ざずぜ", "ʣazɨʣe"},
      {"さんま", "samma"},    {"ぎんざ", "ɡʲiɴʣa"},    {"ひゃっ", "çaʔ"},
      {"々〃", ""},           {"abc漢", ""},           {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ipa(c.in), c.out) << c.in;
}

TEST(Japanese, NumbersInKana) {
  const Case cases[] = {
      {"1,000", "せん"},
      {"10000", "いちまん"},
      {"10000000", "いっせんまん"},
      {"1.5", "いちてんご"},
      {"0.5", "ぜろてんご"},
      {"0", "ぜろ"},
      {"3333", "さんぜんさんびゃくさんじゅーさん"},
      {"8600", "はっせんろっぴゃく"},
      {"800", "はっぴゃく"},
      {"12", "じゅーに"},
      {"100000000", "いちおく"},
      {"1000000000000", "いちちょー"},
      {"9999999999999999",
       "きゅーせんきゅーひゃくきゅーじゅーきゅーちょーきゅーせんきゅーひゃくきゅー"
       "じゅーきゅーおくきゅーせんきゅーひゃくきゅーじゅーきゅーまんきゅーせん"
       "きゅーひゃくきゅーじゅーきゅー"},
      {"12345678901234567", "いちにさんよんごろくななはちきゅーぜろいちにさんよんごろくなな"},
      {"1.2.3", "いちてんにてんさん"},
      {"-5", "まいなすご"},
      {"−0.5", "まいなすぜろてんご"},
  };
  for (const Case& c : cases) EXPECT_EQ(number_kana(c.in), c.out) << c.in;
}

TEST(Japanese, Counters) {
  struct Counted {
    const char* number;
    const char* word;
    const char* number_reading;
    const char* word_reading;
  };
  const Counted cases[] = {
      {"3", "人", "さん", "にん"},
      {"1", "人", "", "ひとり"},
      {"2", "人", "", "ふたり"},
      {"4", "人", "よ", "にん"},
      {"7", "人", "しち", "にん"},
      {"6", "分", "ろっ", "ぷん"},
      {"3", "分", "さん", "ぷん"},
      {"2", "分", "に", "ふん"},
      {"10", "分間", "じゅっ", "ぷんかん"},
      {"4", "時", "よ", "じ"},
      {"9", "時", "く", "じ"},
      {"7", "時間", "しち", "じかん"},
      {"4", "年", "よ", "ねん"},
      {"4", "月", "し", "がつ"},
      {"9", "月", "く", "がつ"},
      {"1", "回", "いっ", "かい"},
      {"3", "階", "さん", "がい"},
      {"1", "階", "いっ", "かい"},
      {"8", "歳", "はっ", "さい"},
      {"6", "歳", "ろく", "さい"},
      {"100", "個", "ひゃっ", "こ"},
      {"5", "日", "ご", "にち"},
      {"11", "人", "じゅーいち", "にん"},
  };
  for (const Counted& c : cases) {
    auto got = counter(c.number, c.word);
    ASSERT_TRUE(got) << c.number << c.word;
    EXPECT_EQ(got->first, c.number_reading) << c.number << c.word;
    EXPECT_EQ(got->second, c.word_reading) << c.number << c.word;
  }
  EXPECT_FALSE(counter("3", "猫"));
}

TEST_F(JapaneseTest, Sentences) {
  const Case cases[] = {
      {"", ""},
      {"3人", "saɴ ɲiɴ"},
      {"1人", "çitoɾʲi"},
      {"4人です", "jo ɲiɴ desɨ"},
      {"6分", "ɾoʔpɯɴ"},
      {"3分", "saɴ pɯɴ"},
      {"2分", "ɲi ɸɯɴ"},
      {"3階", "saɴ ɡai"},
      {"1,000", "seɴ"},
      {"１２", "ʥɨːɲi"},
      {"3〜5", "saɴ kaɾa ɡo"},
      {"〜です", "— desɨ"},
      {"行って", "iʔte"},
      {"「こんにちは」と言った。", "“koɲɲiʨiβa” to iʔta."},
      {"東京、大阪。", "toːkʲoː, oːsaka."},
      {"OK", "ok"},
      {"猫（ねこ）。", "neko neko."},
      {"😀猫", "neko"},
      // The sign and the percent are said.
      {"気温は-5度", "kʲioɴ βa mainasɨɡo do"},
      {"50%", "ɡoʥɨː paːsento"},
      {"５０％", "ɡoʥɨː paːsento"},
      {"10-20", "ʥɨː ɲiʥɨː"},
      // Words of the word list join, longest first, never across punctuation.
      {"東京大学院生", "toːkʲoːdaiɡakɯiɴsei"},
      {"東京大学院生です", "toːkʲoːdaiɡakɯiɴseidesɨ"},
      {"東京、大学院生", "toːkʲoː, daiɡakɯiɴsei"},
  };
  for (const Case& c : cases) EXPECT_EQ(ja_->phonemes(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace lumra::speech::g2p
