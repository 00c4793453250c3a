// Bounded random text (mixed scripts, digits, signs, punctuation, emoji, broken UTF-8)
// through every converter, and one large text each: no crash, and every symbol of the
// answer is one the voice reads, or text the converter passes on as the voice drops it.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <unordered_set>

#include "lumra/base/json.hpp"
#include "lumra/base/text.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/speech/g2p/english.hpp"
#include "lumra/speech/g2p/japanese.hpp"
#include "lumra/speech/g2p/mandarin.hpp"
#include "lumra/speech/g2p/spanish.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::speech::g2p {
namespace {

namespace text = base::text;

constexpr std::u32string_view kMarks = U"!\"(),.:;?—“”…";

constexpr const char* kDictionary = R"({
  "the": "ðə", "cat": "kˈæt", "dog": "dˈɔɡ", "one": "wˈʌn", "two": "tˈu", "three": "θɹˈi",
  "dollars": "dˈɑləɹz", "percent": "pəɹsˈɛnt", "point": "pˈYnt", "minus": "mˈInəs",
  "hundred": "hˈʌndɹəd", "thousand": "θˈWzᵊnd", "A": "ˈA", "B": "bˈi", "C": "sˈi",
  "house": {"NN": "hˈWs", "VB": "hˈWz"}, "read": {"DEFAULT": "ɹˈid"}
})";

struct Gen {
  std::mt19937 rng{20260954};
  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  }
  template <std::size_t N>
  const char* pick(const char* const (&v)[N]) {
    return v[below(N)];
  }
  std::string digits(std::size_t max) {
    std::string s;
    for (std::size_t n = 1 + below(max); n > 0; --n) s += static_cast<char>('0' + below(10));
    return s;
  }
  std::string number() {
    static const char* const kBefore[] = {"", "", "$", "-", "−", "－", "-$", "(", "約"};
    static const char* const kAfter[] = {"",   "",   "%",  "st", "th", "s",  "pm", "人", "分",
                                         "年", "個", "階", "月", "個", "％", ".",  ",",  "万"};
    std::string s = pick(kBefore) + digits(below(4) == 0 ? 25 : 6);
    for (std::size_t n = below(3); n > 0; --n) s += (below(2) ? "." : ",") + digits(4);
    return s + pick(kAfter);
  }
  std::string fragment() {
    static const char* const kWords[] = {
        "the",        "The",      "a",        "A",        "cat",
        "dogs",       "FBI",      "ABCDEF",   "don’t",    "rock'n'roll",
        "co-op",      "mp3",      "CAT",      "houses",   "reading",
        "stopped",    "quickly",  "xyz",      "naïve",    "canción",
        "¿Qué",       "pingüino", "guerra",   "muy",      "hoy",
        "ÑANDÚ",      "llave",    "Über",     "東京",     "大学院生",
        "こんにちは", "カタカナ", "ヴァ",     "っ",       "ゝゞ々",
        "ー",         "ヷ",       "ｶﾀｶﾅ",     "你好",     "世界",
        "长城",       "中国",     "〇",       "年",       "个",
        "两",         "한국어",   "Привет",   "Ωμέγα",    "مرحبا",
        "नमस्ते",       "ไทย",      "😀",        "👍🏽", "👨‍👩‍👧",
        "❤️",     "🇯🇵",       "İstanbul", "ß",        "ﬁ",
        "Ａｂｃ",     "１２３",   "〜",       "～",       "5〜7",
        "i̇",          "e\u0301",  "\u200B",   "\u00AD"};
    static const char* const kMarks[] = {".",  ",",  "!",  "?",  ":",  ";",  "(",  ")",  "\"", "'",
                                         "’",  "‘",  "“",  "”",  "—",  "–",  "…",  "、", "。", "，",
                                         "！", "？", "「", "」", "『", "』", "【", "】", "（", "）",
                                         "：", "；", "・", "«",  "»",  "/",  "\\", "*",  "#",  "@",
                                         "&",  "$",  "%",  "-",  "―",  "‥",  "〃"};
    static const char* const kSpaces[] = {" ", " ", " ", "\t", "\n", "\u3000", "\u00A0", ""};
    switch (below(7)) {
      case 0:
      case 1:
        return pick(kWords);
      case 2:
        return number();
      case 3:
        return pick(kMarks);
      case 4:
        return pick(kSpaces);
      case 5: {
        std::string s;  // any bytes, broken sequences and control characters among them
        for (std::size_t n = 1 + below(6); n > 0; --n) s += static_cast<char>(below(256));
        return s;
      }
      default: {
        std::string s;  // any scalar of the planes in use
        const char32_t c = static_cast<char32_t>(below(2) ? below(0x3100) : 0x3000 + below(0x7000));
        text::append_utf8(s, c >= 0xD800 && c <= 0xDFFF ? U'?' : c);
        return s;
      }
    }
  }
  std::string text(std::size_t fragments) {
    std::string s;
    for (std::size_t n = fragments; n > 0; --n) s += fragment() + (below(3) ? " " : "");
    return s;
  }
};

std::u32string symbols(std::string_view utf8) { return text::to_u32(utf8); }

struct Voice {
  const char* name;
  const G2p* converter;
  std::u32string alphabet;
  bool passes_words_on;  // words outside its script come out as written, lower-cased
};

void check(const Voice& v, const std::string& input) {
  const std::string out = v.converter->phonemes(input);
  ASSERT_TRUE(text::is_valid_utf8(out)) << v.name << ": " << input;
  EXPECT_EQ(text::trim(out), out) << v.name << ": " << input;
  EXPECT_EQ(out.find("  "), std::string::npos) << v.name << ": " << out;
  for (char32_t c : symbols(out)) {
    if (c == U' ' || kMarks.find(c) != kMarks.npos || v.alphabet.find(c) != v.alphabet.npos)
      continue;
    if (v.passes_words_on && (text::is_alphanumeric(c) || text::is_mark(c) || c == U'\'')) continue;
    ADD_FAILURE() << v.name << ": U+" << std::hex << static_cast<std::uint32_t>(c)
                  << " is no symbol of the voice, in \"" << out << "\" from \"" << input << "\"";
    return;
  }
}

class RandomText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir;
    testing::write_file(*dir_ / "us_silver.json", kDictionary);
    testing::write_file(*dir_ / "us_gold.json", "{}");
    testing::write_file(*dir_ / "ja_words.txt", "東京大学院生\n");
    testing::write_file(*dir_ / "kMandarin.txt",
                        "U+4F60: nǐ\nU+597D: hǎo\nU+4E16: shì\nU+754C: jiè\nU+4E2D: zhōng\n"
                        "U+56FD: guó\nU+5E74: nián\nU+4E2A: gè\nU+4E24: liǎng\nU+96F6: líng\n"
                        "U+4E00: yī\nU+4E8C: èr\nU+4E09: sān\nU+56DB: sì\nU+4E94: wǔ\n"
                        "U+516D: liù\nU+4E03: qī\nU+516B: bā\nU+4E5D: jiǔ\nU+5341: shí\n"
                        "U+767E: bǎi\nU+5343: qiān\nU+4E07: wàn\nU+4EBF: yì\nU+70B9: diǎn\n"
                        "U+8D1F: fù\nU+5206: fēn\nU+4E4B: zhī\nU+3007: líng\nU+5F00: m\n");
    testing::write_file(*dir_ / "pinyin.txt", "你好: nǐ hǎo\n世界: shì jiè\n中国: zhōng guó\n");
    testing::write_file(*dir_ / "dict.txt", "你好 10\n世界 8\n中国 9\n年 3\n");
    auto en = English::load(dir_->path());
    auto ja = Japanese::load(dir_->path());
    auto zh = Mandarin::load(dir_->path());
    ASSERT_TRUE(en && ja && zh);
    en_ = new English(std::move(*en));
    ja_ = new Japanese(std::move(*ja));
    zh_ = new Mandarin(std::move(*zh));
    static const Spanish es;
    voices_ = {
        {"en", en_,
         symbols("AIOWYaeiouæɑɔəɛɜɪʊʌᵊᵻɐðθʃʒʧʤŋɹɡbdfhklmnpstvwzjˈˌ") + symbols(kDictionary), false},
        {"es", &es, symbols("aeioujwpbβtdðkɡɣfsxʝʧmnɲlrɾˈ"), false},
        {"ja", ja_,
         symbols("aiɯeoɨkɡsɕzʣʥtʨʦdnɲhçɸbpmjɾβvʲᵝːʔɴŋ'abcdefghijklmnopqrstuvwxyz0123456789"),
         false},
        {"zh", zh_, symbols("ptkmnflsxɕʨʦʂɻŋhꭧʰaeiouyəɤɛɔɚɨʊjwɥ→↗↓↘"),
         true},
    };
  }
  static void TearDownTestSuite() {
    delete en_;
    delete ja_;
    delete zh_;
    delete dir_;
  }

  static testing::TempDir* dir_;
  static English* en_;
  static Japanese* ja_;
  static Mandarin* zh_;
  static std::vector<Voice> voices_;
};
testing::TempDir* RandomText::dir_ = nullptr;
English* RandomText::en_ = nullptr;
Japanese* RandomText::ja_ = nullptr;
Mandarin* RandomText::zh_ = nullptr;
std::vector<Voice> RandomText::voices_;

TEST_F(RandomText, EveryConverterAnswersInItsAlphabet) {
  Gen gen;
  for (int i = 0; i < 400; ++i) {
    const std::string input = gen.text(1 + gen.below(30));
    for (const Voice& v : voices_) check(v, input);
    if (HasFailure()) return;
  }
}

TEST_F(RandomText, LargeTexts) {
  Gen gen;
  for (const Voice& v : voices_) {
    std::string input;
    while (input.size() < 100'000) input += gen.text(50);
    check(v, input);
    // One run of a hundred thousand digits, and one long word.
    check(v, std::string(100'000, '7'));
    check(v, std::string(50'000, 'a') + std::string(30'000, '\xE3') + "東京");
  }
}

TEST_F(RandomText, ConvertersServeThreadsAtOnce) {
  Gen gen;
  std::vector<std::string> inputs;
  for (int i = 0; i < 40; ++i) inputs.push_back(gen.text(20));
  for (const Voice& v : voices_) {
    std::vector<std::string> alone;
    for (const std::string& in : inputs) alone.push_back(v.converter->phonemes(in));
    std::vector<std::vector<std::string>> seen(4);
    {
      std::vector<std::jthread> threads;
      for (std::size_t t = 0; t < seen.size(); ++t)
        threads.push_back(base::spawn("g2p-test", "g2p test", [&, t](std::stop_token) {
          for (int round = 0; round < 5; ++round)
            for (const std::string& in : inputs) seen[t].push_back(v.converter->phonemes(in));
        }));
    }
    for (const auto& s : seen) {
      ASSERT_EQ(s.size(), inputs.size() * 5) << v.name;
      for (std::size_t i = 0; i < s.size(); ++i)
        EXPECT_EQ(s[i], alone[i % inputs.size()]) << v.name;
    }
  }
}

// Any file where a converter's file belongs: it loads, or fails naming the file; what
// loads reads text as before.
TEST(RandomFiles, ConvertersLoadAnyFileOrNameIt) {
  Gen gen;
  auto line = [&]() -> std::string {
    static const char* const kKeys[] = {"U+4E2D",   "U+4e2d", "U+",   "U+110000",
                                        "U+D800",   "u+4E2D", "中国", "中",
                                        "你好世界", "",       "  ",   "#"};
    static const char* const kValues[] = {"zhōng",
                                          "zhōng guó",
                                          "zhong1,zhōng",
                                          "ǚ",
                                          "ê̄",
                                          "Zhong",
                                          "",
                                          "nǐ hǎo shì jiè",
                                          "+5",
                                          "18446744073709551615",
                                          "99999999999999999999",
                                          "-3",
                                          "x"};
    switch (gen.below(4)) {
      case 0:
        return gen.text(3);
      case 1:
        return std::string(gen.pick(kKeys)) + " " + gen.pick(kValues) + " " + gen.pick(kValues);
      default:
        return std::string(gen.pick(kKeys)) + (gen.below(2) ? ":" : ": ") + gen.pick(kValues) +
               (gen.below(4) ? "" : " # note");
    }
  };
  auto file = [&](std::size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += line() + (gen.below(5) ? "\n" : "\r\n");
    return s;
  };
  auto json = [&](std::size_t members) {
    base::Json o = base::Json::object();
    for (std::size_t i = 0; i < members; ++i) {
      const std::string key = text::make_valid_utf8(gen.text(1));
      switch (gen.below(5)) {
        case 0:
          o[key] = text::make_valid_utf8(gen.text(2));
          break;
        case 1:
          o[key] = {{"DEFAULT", gen.below(2) ? base::Json("ˈa") : base::Json(3)},
                    {"NN", text::make_valid_utf8(gen.text(1))}};
          break;
        case 2:
          o[key] = base::Json::array({1, "x"});
          break;
        case 3:
          o[key] = nullptr;
          break;
        default:
          o[key] = {{"VB", gen.below(10)}};
      }
    }
    return base::dump_json(o);
  };

  std::map<std::string, int> loads;
  for (int round = 0; round < 40; ++round) {
    testing::TempDir dir;
    const bool large = round == 0;
    testing::write_file(dir / "kMandarin.txt", file(large ? 100'000 : gen.below(2000)));
    testing::write_file(dir / "pinyin.txt", file(large ? 100'000 : gen.below(2000)));
    testing::write_file(dir / "dict.txt", file(large ? 100'000 : gen.below(2000)));
    testing::write_file(dir / "ja_words.txt", file(large ? 100'000 : gen.below(2000)));
    std::string silver = json(large ? 3000 : gen.below(50));
    if (gen.below(4) == 0) silver.resize(gen.below(silver.size() + 1));  // cut short
    testing::write_file(dir / "us_silver.json", silver);
    testing::write_file(dir / "us_gold.json", gen.below(5) ? json(gen.below(20)) : gen.text(4));
    const std::string sample = gen.text(20);
    for (const char* code : {"en", "ja", "zh"}) {
      auto loaded = converter(code, dir.path());
      if (!loaded) {
        EXPECT_TRUE(loaded.error().message().starts_with(dir.path().string() + "/"))
            << loaded.error().message();
        continue;
      }
      ++loads[code];
      const std::string out = (*loaded)->phonemes(sample);
      EXPECT_TRUE(text::is_valid_utf8(out)) << code;
    }
  }
  for (const char* code : {"en", "ja", "zh"}) EXPECT_GT(loads[code], 5) << code;
}

}  // namespace
}  // namespace lumra::speech::g2p
