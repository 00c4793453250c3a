// The Korean voice's tokenizer over a small vocabulary: pre-tokenising, byte symbols,
// merge order, normal form, and the files' errors.

#include "korean_tokenizer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "lumra/testing/temp_dir.hpp"

namespace lumra::speech::korean {
namespace {

// The byte alphabet as the usual byte-level mapping has it.
std::string byte_char(int b) {
  const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || b >= 174;
  int cp = b;
  if (!printable) {
    cp = 256;
    for (int i = 0; i < b; ++i) {
      if (!((i >= 33 && i <= 126) || (i >= 161 && i <= 172) || i >= 174)) ++cp;
    }
  }
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Every byte symbol at 1000 + its value, and the merged tokens below.
std::string vocab_json() {
  nlohmann::json v;
  for (int b = 0; b < 256; ++b) v[byte_char(b)] = 1000 + b;
  v["do"] = 1;
  v["don"] = 2;
  v["'t"] = 3;
  v["Ġw"] = 4;
  v["or"] = 5;
  v["Ġwor"] = 6;
  v["Ġword"] = 7;
  return v.dump();
}

const char* const kMerges = "d o\ndo n\n' t\nĠ w\no r\nĠw or\nĠwor d\n";

Tokenizer tokenizer(std::string_view merges = kMerges) {
  auto t = Tokenizer::make(vocab_json(), merges);
  EXPECT_TRUE(t.has_value()) << t.error();
  return std::move(t).value();
}

std::int64_t byte_id(char c) { return 1000 + static_cast<unsigned char>(c); }

TEST(KoreanTokenizer, EncodesPiecesWithTheirMerges) {
  const Tokenizer t = tokenizer();
  struct Case {
    std::string text;
    std::vector<std::int64_t> ids;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"12", {byte_id('1'), byte_id('2')}},
      {"don't", {2, 3}},
      {" word", {7}},
      {"a word", {byte_id('a'), 7}},
      {"DON'T", {byte_id('D'), byte_id('O'), byte_id('N'), byte_id('\''), byte_id('T')}},
      {"x  \n", {byte_id('x'), 1000 + 32, 1000 + 32, 1000 + 10}},
  };
  for (const auto& c : cases) EXPECT_EQ(t.encode(c.text), c.ids) << c.text;
  // The space before a word is the symbol U+0120 and belongs to the word's piece.
  EXPECT_EQ(byte_char(' '), "Ġ");
}

TEST(KoreanTokenizer, MergesLowestRankFirstLeftmostAmongEqualOnePerPass) {
  auto t = Tokenizer::make(R"({"a":1})", "b c\na b\na a\n");
  ASSERT_TRUE(t.has_value());
  using S = std::vector<std::string>;
  EXPECT_EQ(t->bpe({"a", "b", "c"}), (S{"a", "bc"}));
  EXPECT_EQ(t->bpe({"a", "a", "a"}), (S{"aa", "a"}));
  EXPECT_EQ(t->bpe({"a", "a", "a", "a"}), (S{"aa", "aa"}));
  EXPECT_EQ(t->bpe({"x"}), (S{"x"}));
}

TEST(KoreanTokenizer, DecomposedTextGivesTheIdsOfItsComposedForm) {
  const Tokenizer t = tokenizer();
  EXPECT_EQ(t.encode("\u1112\u1161\u11ab"), t.encode("\ud55c"));
  EXPECT_EQ(t.encode("cafe\u0301"), t.encode("caf\u00e9"));
  EXPECT_EQ(t.encode("\ud55c").size(), 3u);
  // Symbols missing from the vocabulary are dropped.
  auto sparse = Tokenizer::make(R"({"a":5})", "");
  ASSERT_TRUE(sparse.has_value());
  EXPECT_EQ(sparse->encode("a한b"), (std::vector<std::int64_t>{5}));
}

TEST(KoreanTokenizer, CommentsBlankLinesAndLineEndsDoNotChangeTheRanks) {
  const Tokenizer plain = tokenizer();
  const Tokenizer dressed =
      tokenizer("#version: 0.2\r\nd o\r\n\r\n  \ndo n\r\n' t\nĠ w\r\no r\nĠw or\nĠwor d");
  for (const char* text : {"don't", " word", "a word or two", "doo"})
    EXPECT_EQ(dressed.encode(text), plain.encode(text)) << text;
}

TEST(KoreanTokenizer, RefusesBrokenFilesWithTheirPlace) {
  struct Case {
    std::string vocab, merges, starts;
  };
  const std::vector<Case> cases = {
      {R"({"a":1})", "#version\na b\n\nc d\nab\n", R"(merges.txt line 3: "ab")"},
      {R"({"a":1})", "a b\n\"q\tx\n", R"(merges.txt line 2: "\"q\tx")"},
      {"[1, 2]", "", "vocab.json: "},
      {R"({"a":1.5})", "", "vocab.json: "},
      {R"({"a":18446744073709551615})", "", "vocab.json: "},
      {R"({"a":1)", "", "vocab.json: "},
  };
  for (const auto& c : cases) {
    auto t = Tokenizer::make(c.vocab, c.merges);
    ASSERT_FALSE(t.has_value()) << c.vocab << " / " << c.merges;
    EXPECT_TRUE(t.error().starts_with(c.starts)) << t.error();
  }
  lumra::testing::TempDir dir;
  auto missing = Tokenizer::load(dir.path());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "speech synthesis: " + (dir / "vocab.json").string() + ": No such file or directory");
  std::ofstream(dir / "vocab.json") << vocab_json();
  auto no_merges = Tokenizer::load(dir.path());
  ASSERT_FALSE(no_merges.has_value());
  EXPECT_EQ(no_merges.error().message(),
            "speech synthesis: " + (dir / "merges.txt").string() + ": No such file or directory");
  std::ofstream(dir / "merges.txt") << kMerges;
  auto loaded = Tokenizer::load(dir.path());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->encode("don't"), (std::vector<std::int64_t>{2, 3}));
}

TEST(KoreanTokenizer, RandomAndLargeTextsKeepEveryByte) {
  const Tokenizer t = tokenizer("");
  std::mt19937 rng(55);
  for (int round = 0; round < 300; ++round) {
    std::string text(rng() % 200, '\0');
    for (char& c : text) c = static_cast<char>(rng() % 128);  // valid UTF-8
    EXPECT_EQ(t.encode(text).size(), text.size());
  }
  std::string large;
  while (large.size() < 100'000) large += "한국어 문장입니다, 12 words! ";
  const auto ids = t.encode(large);
  EXPECT_EQ(ids.size(), large.size());
  // Invalid UTF-8 neither crashes nor hangs.
  std::string bytes(10'000, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  (void)t.encode(bytes);
}

}  // namespace
}  // namespace lumra::speech::korean
