#include "lumra/asr/whisper_text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "lumra/base/text.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::asr::whisper {
namespace {

namespace fs = std::filesystem;

// The vocabulary text of a byte string.
std::string token_text(std::string_view bytes) {
  std::string out;
  for (const char b : bytes) base::text::append_utf8(out, char_of(static_cast<std::uint8_t>(b)));
  return out;
}

// Pieces of every single byte (ids 0 to 255) and then the given merges, in order.
std::vector<std::string> byte_pieces(const std::vector<std::string>& merges = {}) {
  std::vector<std::string> out;
  for (int b = 0; b < 256; ++b) out.emplace_back(1, static_cast<char>(b));
  out.insert(out.end(), merges.begin(), merges.end());
  return out;
}

using lumra::testing::TempDir;

fs::path write_file(const TempDir& dir, const std::string& name, const std::string& body) {
  lumra::testing::write_file(dir / name, body);
  return dir / name;
}

TEST(WhisperAlphabet, MapsEveryByteToOneCharacter) {
  EXPECT_EQ(char_of(0), U'\u0100');
  EXPECT_EQ(char_of(32), U'\u0120');
  EXPECT_EQ(char_of(173), U'\u0143');
  EXPECT_EQ(char_of('a'), U'a');
  EXPECT_EQ(char_of(255), U'\u00FF');
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(byte_of(char_of(static_cast<std::uint8_t>(b))), b) << b;
  }
  EXPECT_EQ(byte_of(U' '), std::nullopt);
  EXPECT_EQ(byte_of(U'\u0200'), std::nullopt);
  EXPECT_EQ(byte_of(U'你'), std::nullopt);
}

TEST(WhisperPieces, DecodesVocabularyBytesAndLeavesSpecialTokensEmpty) {
  const TokenMap vocab = {{"a", 0},
                          {token_text(" b"), 1},
                          {"<|endoftext|>", 2},
                          {"<|en|>", 3},
                          {token_text("\xe4\xbd"), 5}};
  const TokenMap added = {{"<|en|>", 3}, {"<|startofprev|>", 7}};
  const auto got = pieces(vocab, added);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, (std::vector<std::string>{"a", " b", "", "", "", "\xe4\xbd", "", ""}));
  EXPECT_EQ(pieces({}, {}).value(), std::vector<std::string>{});
}

TEST(WhisperPieces, RefusesTextOutsideTheAlphabet) {
  const auto got = pieces({{"a b", 0}}, {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "unexpected model: vocab.json token \"a b\" is not byte-level");
}

TEST(WhisperPieces, RefusesIdsFarBeyondTheEntries) {
  // Three entries cannot need a table of a million rows.
  const auto got = pieces({{"a", 0}, {"b", 1}}, {{"<|x|>", 1'000'000}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), Error::Kind::Model);
  EXPECT_EQ(got.error().message(),
            "unexpected model: token id 1000000 is far beyond the 3 tokens of the vocabulary");
  // Sparse ids within reason still load: added tokens sit above a dense vocabulary.
  EXPECT_TRUE(pieces({{"a", 0}}, {{"<|x|>", 1000}}));
}

TEST(WhisperJson, ReadsTokenIdsAndReportsBrokenFiles) {
  TempDir dir;
  const auto good = read_json(write_file(dir, "ok.json", R"({"a": 1, "<|en|>": 50259})"));
  ASSERT_TRUE(good) << good.error().message();
  EXPECT_EQ(*good, (TokenMap{{"a", 1}, {"<|en|>", 50259}}));

  const auto missing = read_json(dir.path() / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Error::Kind::Read);
  EXPECT_EQ(missing.error().message(),
            "cannot read " + (dir.path() / "none.json").string() + ": No such file or directory");

  struct Case {
    std::string body;
    std::string detail;
  };
  for (const Case& c : std::vector<Case>{
           {"{\"a\": 1", ""},
           {"[1, 2]", "expected an object of token ids"},
           {R"({"a": -1})", "token \"a\" has no unsigned id"},
           {R"({"a": 1.5})", "token \"a\" has no unsigned id"},
           {R"({"a": 16777216})", "token \"a\" has the id 16777216, beyond any vocabulary"},
       }) {
    const fs::path path = write_file(dir, "bad.json", c.body);
    const auto got = read_json(path);
    ASSERT_FALSE(got) << c.body;
    EXPECT_EQ(got.error().kind(), Error::Kind::Model) << c.body;
    EXPECT_TRUE(got.error().message().starts_with("unexpected model: " + path.string() + ": "))
        << got.error().message();
    EXPECT_TRUE(got.error().message().ends_with(c.detail)) << got.error().message();
  }
}

TEST(WhisperPretokens, CutsTextIntoClassRuns) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  for (const Case& c : std::vector<Case>{
           {"Hello  world!", {"Hello", " ", " world", "!"}},
           {"don't", {"don", "'", "t"}},
           {"\n x", {"\n", " x"}},
           {"x \n", {"x", " \n"}},
           {"ab12cd", {"ab", "12", "cd"}},
           {" 你好，世界", {" 你好", "，", "世界"}},
           {"a   ", {"a", "   "}},
           {"\t\t b", {"\t\t", " b"}},
           {"", {}},
       }) {
    const auto got = pretokens(c.text);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.pieces) << c.text;
  }
}

TEST(WhisperEncode, MergesLowestIdFirstAndLeftmostOnTies) {
  // 256 "ab", 257 "bc", 258 "abc", 259 " a", 260 "aa".
  const Ranks ranks = ranks_of(byte_pieces({"ab", "bc", "abc", " a", "aa"}));
  EXPECT_EQ(encode("", ranks), std::vector<TokenId>{});
  // "ab" (256) beats "bc" (257); then "abc" joins.
  EXPECT_EQ(encode("abc", ranks), std::vector<TokenId>{258});
  // Two equal pairs: the leftmost merges first.
  EXPECT_EQ(encode("aaa", ranks), (std::vector<TokenId>{260, 'a'}));
  // Pieces are encoded apart, the space with the word that follows; "ab" (256) merges
  // before " a" (259), and " abc" is not a token.
  EXPECT_EQ(encode("x abc", ranks), (std::vector<TokenId>{'x', ' ', 258}));
  EXPECT_EQ(encode("x ac", ranks), (std::vector<TokenId>{'x', 259, 'c'}));
}

TEST(WhisperEncode, DropsPartsTheVocabularyLacks) {
  std::vector<std::string> pieces = byte_pieces();
  pieces['q'].clear();
  const Ranks ranks = ranks_of(pieces);
  EXPECT_EQ(encode("aqb", ranks), (std::vector<TokenId>{'a', 'b'}));
}

TEST(WhisperLanguages, TakesTwoAndThreeLetterTokensInIdOrder) {
  const TokenMap added = {{"<|ko|>", 50264},          {"<|en|>", 50259},  {"<|haw|>", 50352},
                          {"<|nocaptions|>", 50362},  {"<|en-US|>", 1},   {"<|EN|>", 2},
                          {"<|startofprev|>", 50361}, {"<|0.00|>", 50364}};
  EXPECT_EQ(languages_of(added),
            (std::vector<Language>{{"en", 50259}, {"ko", 50264}, {"haw", 50352}}));
}

class WhisperPrompts : public ::testing::Test {
 protected:
  // 256 ",", 257 ".", ... the bytes already stand for themselves; add a few merges.
  std::vector<std::string> pieces_ = byte_pieces({" A", " B", "\xe3\x80", "。"});
  Prompts prompts_{300, pieces_, {{"en", 280}, {"ja", 281}, {"ko", 282}, {"zh", 283}}};
};

TEST_F(WhisperPrompts, HintsJoinTermsWithCommasAndEndWithAFullStop) {
  const std::vector<std::string> terms = {"A", "B"};
  prompts_.set_hints(terms);
  EXPECT_EQ(prompts_.hints(), (std::vector<TokenId>{256, ',', 257, '.'}));
  EXPECT_EQ(prompts_.joins(), (std::vector<std::size_t>{1}));
  EXPECT_TRUE(prompts_.has_ranks());

  const std::vector<std::string> blank = {"  ", ""};
  prompts_.set_hints(blank);
  EXPECT_TRUE(prompts_.hints().empty());
  EXPECT_TRUE(prompts_.joins().empty());
}

TEST_F(WhisperPrompts, HintsStopAtTheFirstTermThatDoesNotFit) {
  // Each term is 11 ids; the sixth would pass 63 before the full stop, and the short
  // term after it is not tried.
  std::vector<std::string> terms(7, "abcdefghij");
  terms.push_back("x");
  prompts_.set_hints(terms);
  ASSERT_EQ(prompts_.hints().size(), 60u);
  EXPECT_EQ(prompts_.joins(), (std::vector<std::size_t>{11, 23, 35, 47}));
  EXPECT_EQ(prompts_.hints().back(), TokenId{'.'});
  EXPECT_EQ(prompts_.hints()[11], TokenId{','});
}

TEST_F(WhisperPrompts, ModelWithoutStartOfPreviousTakesNoPrompt) {
  Prompts none(std::nullopt, pieces_, {{"en", 280}});
  const std::vector<std::string> terms = {"A"};
  none.set_hints(terms);
  none.set_context("en", "hello");
  EXPECT_TRUE(none.hints().empty());
  EXPECT_FALSE(none.context());
  EXPECT_FALSE(none.has_ranks());
}

TEST_F(WhisperPrompts, ContextGetsTheEndMarkOfItsLanguage) {
  struct Case {
    std::string tag;
    std::string said;
    std::string encoded;
    std::int64_t language;
  };
  for (const Case& c : std::vector<Case>{
           {"ko-KR", "안녕하세요", " 안녕하세요.", 282},
           {"ja", "こんにちは", " こんにちは。", 281},
           {"zh", "你好？", " 你好？", 283},
           {"en", "  Fine!  ", " Fine!", 280},
       }) {
    prompts_.set_context(c.tag, c.said);
    ASSERT_TRUE(prompts_.context()) << c.said;
    EXPECT_EQ(prompts_.context()->language, c.language);
    EXPECT_EQ(prompts_.context()->ids, encode(c.encoded, ranks_of(pieces_))) << c.said;
  }
  // The ideographic full stop is one merged token of the vocabulary here.
  prompts_.set_context("ja", "x");
  EXPECT_EQ(prompts_.context()->ids, (std::vector<TokenId>{' ', 'x', 259}));
}

TEST_F(WhisperPrompts, ContextKeepsTheLastIdsAndIsDroppedWhenUnusable) {
  const std::string long_text(100, 'z');
  prompts_.set_context("en", long_text);
  ASSERT_TRUE(prompts_.context());
  EXPECT_EQ(prompts_.context()->ids.size(), 64u);
  EXPECT_EQ(prompts_.context()->ids.back(), TokenId{'.'});

  for (const auto& [tag, said] : std::vector<std::pair<std::string, std::string>>{
           {"en", ""}, {"en", " \t "}, {"tlh", "nuqneH"}}) {
    prompts_.set_context("en", "hello");
    prompts_.set_context(tag, said);
    EXPECT_FALSE(prompts_.context()) << tag << " " << said;
  }
}

TEST_F(WhisperPrompts, ThreeMisledWindowsInEightSwitchTheContextOffUntilForget) {
  prompts_.set_context("en", "hello");
  EXPECT_FALSE(prompts_.note_misled(true));
  EXPECT_FALSE(prompts_.note_misled(false));
  EXPECT_FALSE(prompts_.note_misled(true));
  EXPECT_EQ(prompts_.misled(), 0b101);
  EXPECT_TRUE(prompts_.note_misled(true));
  EXPECT_TRUE(prompts_.context_off());
  EXPECT_FALSE(prompts_.context());
  prompts_.set_context("en", "hello again");
  EXPECT_FALSE(prompts_.context());

  const std::vector<std::string> terms = {"A"};
  prompts_.set_hints(terms);
  prompts_.forget();
  EXPECT_TRUE(prompts_.hints().empty());
  EXPECT_EQ(prompts_.misled(), 0);
  EXPECT_FALSE(prompts_.context_off());
  EXPECT_TRUE(prompts_.has_ranks());
  prompts_.set_context("en", "hello again");
  EXPECT_TRUE(prompts_.context());
}

TEST_F(WhisperPrompts, OldMisledBitsFallOutOfTheEightWindowHistory) {
  prompts_.set_context("en", "hello");
  prompts_.note_misled(true);
  prompts_.note_misled(true);
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(prompts_.note_misled(false));
  EXPECT_EQ(prompts_.misled(), 0);
  EXPECT_FALSE(prompts_.note_misled(true));
  EXPECT_TRUE(prompts_.context());
}

TEST_F(WhisperPrompts, LanguageIdComparesPrimarySubtags) {
  EXPECT_EQ(prompts_.language_id("KO_kr"), TokenId{282});
  EXPECT_EQ(prompts_.language_id("yue"), std::nullopt);
}

}  // namespace
}  // namespace lumra::asr::whisper

namespace lumra::asr::whisper {
namespace {

// Random text, valid or not: the pieces cover it exactly, and encoding gives only ids
// of the vocabulary.
TEST(WhisperTextFuzz, PiecesCoverAnyText) {
  const std::vector<std::string> pool = {"a",        "Z",
                                         "7",        " ",
                                         "  ",       "\n",
                                         "\t",       "'",
                                         ",",        "你",
                                         "한",       "é",
                                         "\xcc\x81", "\xf0\x9f\x98\x80",
                                         "\xff",     "\xe4\xbd",
                                         "\xc2\xa0", "\xe3\x80\x80",
                                         "Ⅻ",        "٣"};
  const std::vector<std::string> pieces = [] {
    std::vector<std::string> p;
    for (int b = 0; b < 256; ++b) p.emplace_back(1, static_cast<char>(b));
    for (const char* m : {" a", "aa", " 你", "你好", "\xe4\xbd"}) p.emplace_back(m);
    return p;
  }();
  const Ranks ranks = ranks_of(pieces);
  std::mt19937 rng(5);
  for (int run = 0; run < 2000; ++run) {
    std::string text;
    const std::size_t parts = rng() % 12;
    for (std::size_t i = 0; i < parts; ++i) text += pool[rng() % pool.size()];
    std::string joined;
    for (const std::string_view piece : pretokens(text)) {
      EXPECT_FALSE(piece.empty());
      joined += piece;
    }
    EXPECT_EQ(joined, text);
    std::string decoded;
    for (const TokenId id : encode(text, ranks)) {
      ASSERT_LT(id, pieces.size());
      decoded += pieces[id];
    }
    // Every byte has a token here, so encoding loses nothing.
    EXPECT_EQ(decoded, text);
  }
}

}  // namespace
}  // namespace lumra::asr::whisper
