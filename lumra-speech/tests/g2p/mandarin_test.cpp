#include "lumra/speech/g2p/mandarin.hpp"

#include <gtest/gtest.h>

#include "g2p/mandarin_detail.hpp"
#include "lumra/base/text.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::speech::g2p {
namespace {

namespace fs = std::filesystem;
namespace text = base::text;

struct Case {
  const char* in;
  const char* out;
};

constexpr const char* kCharReadings =
    "# Unihan-like readings\n"
    "U+4F60: nǐ  # 你\n"
    "U+597D: hǎo,hào\r\n"
    "U+4E16: shì\n"
    "U+754C: jiè\n"
    "U+957F: zhǎng\n"
    "U+554A: ā\n"
    "U+5730: de\n"
    "U+4E2D: zhong1 zhōng\n"
    "U+4E2D: zhòng\n"
    "u+4EBA: rén\n"
    "U+D800: a\n"
    "U+110000: a\n"
    "U+4E24 liǎng\n"
    "U+4E24: liǎng\n"
    "U+4E2A: ge\n"
    "U+8D1F: fù\n"
    "U+4E94: wǔ\n";
constexpr const char* kWordReadings =
    "你好: nǐ hǎo\n"
    "世界: shì jiè  # a comment\n"
    "中国: zhōng guó\n"
    "长城: cháng chéng\n"
    "好人: hǎo\n"
    "好: hào\n"
    "你好: nǐ hāo\n";
// 中国 wins over 中 and 国 only when its two lines add up.
constexpr const char* kFrequencies =
    "你好 100\n"
    "世界 50\n"
    "世 10\n"
    "界 10\n"
    "中 200\n"
    "国 200\n"
    "中国 +30 n\n"
    "中国 20\n"
    "的 410\n"
    "坏行 x\n"
    "单\n"
    "一二三四五六七八九 100000\n"
    "一二三四五六七八 5\n";

fs::path write_files(const testing::TempDir& dir, const char* frequencies = kFrequencies) {
  testing::write_file(dir / "kMandarin.txt", kCharReadings);
  testing::write_file(dir / "pinyin.txt", kWordReadings);
  testing::write_file(dir / "dict.txt", frequencies);
  return dir.path();
}

Mandarin loaded(const fs::path& folder) {
  auto m = Mandarin::load(folder);
  if (!m) throw std::runtime_error(m.error().message());
  return std::move(*m);
}

TEST(Mandarin, LoadFailsOnTheFirstMissingFile) {
  testing::TempDir dir;
  auto failure = [&] {
    auto m = Mandarin::load(dir.path());
    return m ? std::string("loaded") : m.error().message();
  };
  const std::string missing = ": No such file or directory";
  EXPECT_EQ(failure(), (dir / "kMandarin.txt").string() + missing);
  testing::write_file(dir / "kMandarin.txt", "");
  EXPECT_EQ(failure(), (dir / "pinyin.txt").string() + missing);
  testing::write_file(dir / "pinyin.txt", "");
  EXPECT_EQ(failure(), (dir / "dict.txt").string() + missing);
  testing::write_file(dir / "dict.txt", "");
  EXPECT_EQ(failure(), "loaded");
}

TEST(Mandarin, Syllables) {
  struct Syl {
    const char* written;
    std::optional<Syllable> read;
  };
  const Syl cases[] = {
      {"zhōng", Syllable{"zhong", 1}}, {"lǘ", Syllable{"lü", 2}}, {"nv", Syllable{"nü", 5}},
      {"nü", Syllable{"nü", 5}},       {"ê", Syllable{"ê", 5}},   {"ń", Syllable{"n", 2}},
      {"ḿ", Syllable{"m", 2}},         {"ǹg", Syllable{"ng", 4}}, {"e\u0301", Syllable{"e", 2}},
      {" shì\t", Syllable{"shi", 4}},  {"ma", Syllable{"ma", 5}}, {"hǎò", Syllable{"hao", 4}},
      {"Zhong", std::nullopt},         {"lv4", std::nullopt},     {"", std::nullopt},
      {"\u0301", std::nullopt},        {"hǎo,", std::nullopt},    {"ế", std::nullopt},
  };
  for (const Syl& c : cases) EXPECT_EQ(mandarin::syllable(c.written), c.read) << c.written;
}

TEST(Mandarin, SyllablesInIpa) {
  const Case cases[] = {
      {"zhōng", "ꭧʊ→ŋ"},
      {"shì", "ʂɨ↘"},
      {"jiě", "ʨje↓"},
      {"xué", "ɕɥe↗"},
      {"duì", "twei↘"},
      {"liú", "ljou↗"},
      {"lùn", "lwə↘n"},
      {"jūn", "ʨy→n"},
      {"qióng", "ʨʰjʊ↗ŋ"},
      {"rì", "ɻɨ↘"},
      {"cí", "ʦʰɨ↗"},
      {"bō", "pwo→"},
      {"yú", "y↗"},
      {"wǒ", "wo↓"},
      {"ér", "ɚ↗"},
      {"de", "tɤ"},
      {"yī", "i→"},
      {"yíng", "i↗ŋ"},
      {"wǔ", "u↓"},
      {"yā", "ja→"},
      {"yuán", "ɥɛ↗n"},
      {"yuè", "ɥe↘"},
      {"wèi", "wei↘"},
      {"m", "m"},
      {"ńg", "ŋ↗"},
      {"hng", "hŋ"},
      {"yo", "jɔ"},
      {"ê", "ɛ"},
      {"lüè", "lɥe↘"},
      {"lue", ""},
      {"b", ""},
      {"xyz", ""},
  };
  for (const Case& c : cases) {
    auto s = mandarin::syllable(c.in);
    ASSERT_TRUE(s) << c.in;
    EXPECT_EQ(mandarin::ipa(*s), c.out) << c.in;
  }
}

TEST(Mandarin, NumbersAsNumerals) {
  const Case cases[] = {
      {"3.14", "三点一四"},
      {"1,000", "一千"},
      {"2024年", "二零二四年"},
      {"2025元", "两千零二十五元"},
      {"12024年", "一万两千零二十四年"},
      {"10", "十"},
      {"15", "十五"},
      {"110", "一百一十"},
      {"1001", "一千零一"},
      {"1010", "一千零一十"},
      {"2000", "两千"},
      {"2222", "两千二百二十二"},
      {"20000", "两万"},
      {"100000", "十万"},
      {"10050", "一万零五十"},
      {"100000001", "一亿零一"},
      {"100010000", "一亿零一万"},
      {"100001000", "一亿零一千"},
      {"123456789012", "一千二百三十四亿五千六百七十八万九千零一十二"},
      {"1234567890123", "一二三四五六七八九零一二三"},
      {"0.5", "零点五"},
      {"0", "零"},
      {"007", "七"},
      {"50%", "百分之五十"},
      {"2个", "两个"},
      {"2", "二"},
      {"2.5个", "二点五个"},
      {"22个", "二十二个"},
      {"1.2.3", "一点二三"},
      {"3,", "三,"},
      {"-5度", "负五度"},
      {"−5%", "负百分之五"},
      {"10-20", "十-二十"},
      {"abc-5", "abc-五"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text::to_utf8(mandarin::numbers(text::to_u32(c.in))), c.out) << c.in;
  EXPECT_EQ(text::to_utf8(mandarin::numbers(mandarin::normalize(U"２０２４年　５０％"))),
            "二零二四年 百分之五十");
}

TEST(Mandarin, SegmentsByTheMostProbablePath) {
  testing::TempDir dir;
  const Mandarin m = loaded(write_files(dir));
  using Words = std::vector<std::string>;
  EXPECT_EQ(m.segment(U"你好世界"), (Words{"你好", "世界"}));
  EXPECT_EQ(m.segment(U"中国"), (Words{"中国"}));  // the two counts add up
  EXPECT_EQ(m.segment(U"长城"), (Words{"长城"}));  // in the word readings only
  EXPECT_EQ(m.segment(U"你世"), (Words{"你", "世"}));
  EXPECT_EQ(m.segment(U"一二三四五六七八九"), (Words{"一二三四五六七八", "九"}));
  EXPECT_EQ(m.segment(U""), Words{});

  // With no counts every candidate scores the same: the longer word is taken.
  testing::TempDir flat;
  const Mandarin f = loaded(write_files(flat, ""));
  EXPECT_EQ(f.segment(U"你好世界中国人"), (Words{"你好", "世界", "中国", "人"}));
}

TEST(Mandarin, Sentences) {
  testing::TempDir dir;
  const Mandarin m = loaded(write_files(dir));
  const Case cases[] = {
      {"", ""},
      {"你好，世界。", "ni↓xau↓, ʂɨ↘ʨje↘."},
      {"你世", "ni↓ ʂɨ↘"},
      {"Hello 你好", "hello ni↓xau↓"},
      {"「你好」（中国）：ÄB；", "“ni↓xau↓” (ꭧʊ→ŋkwo↗): äb;"},
      {"长城", "ꭧʰa↗ŋꭧʰə↗ŋ"},
      {"长 啊 得 地", "ꭧʰa↗ŋ a tɤ ti↘"},
      {"中", "ꭧʊ→ŋ"},
      {"2个", "lja↓ŋ kɤ"},
      {"-5", "fu↘ u↓"},
      {"人", ""},
      {"😀 ★", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(m.phonemes(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace lumra::speech::g2p
