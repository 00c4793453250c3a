#include "lumra/asr/term_boost.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumra::asr {
namespace {

// Word-initial pieces begin with a space.
const std::vector<std::string> kVocab = {
    "<unk>",  // 0
    " ",      // 1
    " Lu",    // 2
    "mra",    // 3
    " Lum",   // 4
    "ra",     // 5
    " lu",    // 6
    " the",   // 7
    "m",      // 8
    "r",      // 9
    "a",      // 10
    " L",     // 11
    "u",      // 12
    " cat",   // 13
    "<blk>",  // 14
    "",       // 15
};
constexpr TokenId kBlank = 14;

std::vector<float> logits(std::initializer_list<std::pair<TokenId, float>> set,
                          std::size_t v = kVocab.size()) {
  std::vector<float> out(v, -10.0f);
  for (const auto& [id, value] : set) out[id] = value;
  return out;
}

TEST(Pieces, StartingByLengthThenId) {
  const std::vector<std::string> vocab = {"a", "ab", "<s>", "", "a", "abc", "<a b>", "\xE4\xB8"};
  const Pieces pieces(vocab);
  EXPECT_EQ(pieces.longest(), 5u);  // "<a b>" holds a space, so it is no special piece
  using P = std::vector<std::pair<TokenId, std::size_t>>;
  EXPECT_EQ(pieces.starting("abcd"), (P{{0, 1}, {4, 1}, {1, 2}, {5, 3}}));
  EXPECT_EQ(pieces.starting("<s>"), P{});  // special pieces are not entered
  EXPECT_EQ(pieces.starting("Abc"), P{});  // exact match only
  EXPECT_EQ(pieces.starting("中"), P{});   // never a cut inside a character
  EXPECT_EQ(pieces.starting("<a b>"), (P{{6, 5}}));
}

TEST(TermBoost, SpellsEveryPath) {
  const TermBoost boost(std::vector<std::string>{"  Lumra "}, kVocab);
  ASSERT_EQ(boost.terms().size(), 1u);
  const Term& term = boost.terms()[0];
  EXPECT_EQ(term.len, 6u);  // " Lumra"
  ASSERT_EQ(term.steps.size(), 6u);
  EXPECT_EQ(term.steps[0], (std::vector<Step>{{1, 1}, {2, 3}, {4, 4}, {11, 2}}));
  EXPECT_TRUE(term.steps[1].empty());
  EXPECT_EQ(term.steps[2], (std::vector<Step>{{12, 3}}));
  EXPECT_EQ(term.steps[3], (std::vector<Step>{{3, 6}, {8, 4}}));
  EXPECT_EQ(term.steps[4], (std::vector<Step>{{5, 6}, {9, 5}}));
  EXPECT_EQ(term.steps[5], (std::vector<Step>{{10, 6}}));
  EXPECT_EQ(boost.starts(), (std::vector<TokenId>{1, 2, 4, 11}));
  EXPECT_EQ(boost.starts_lower(), (std::vector<std::string>{" ", " lu", " lum", " l"}));
}

TEST(TermBoost, StepsInsideACharacterStayEmpty) {
  const std::vector<std::string> vocab = {" ", "é", "e", "\xC3"};
  const TermBoost boost(std::vector<std::string>{"ée"}, vocab);
  ASSERT_EQ(boost.terms().size(), 1u);
  const Term& term = boost.terms()[0];
  ASSERT_EQ(term.len, 4u);
  EXPECT_EQ(term.steps[1], (std::vector<Step>{{1, 3}}));
  EXPECT_TRUE(term.steps[2].empty());
  EXPECT_EQ(term.steps[3], (std::vector<Step>{{2, 4}}));
}

TEST(TermBoost, DroppedHints) {
  std::vector<std::string> letters = {" "};
  for (char c = 'a'; c <= 'z'; ++c) letters.emplace_back(1, c);

  EXPECT_TRUE(TermBoost({}, letters).terms().empty());
  EXPECT_TRUE(TermBoost(std::vector<std::string>{"", "   ", "\u3000"}, letters).terms().empty());
  // 63 bytes with the leading space make 64: kept; 64 make 65: dropped.
  EXPECT_EQ(TermBoost(std::vector<std::string>{std::string(63, 'a')}, letters).terms().size(), 1u);
  EXPECT_TRUE(TermBoost(std::vector<std::string>{std::string(64, 'a')}, letters).terms().empty());
  // A character no piece covers.
  EXPECT_TRUE(TermBoost(std::vector<std::string>{"caf\u00E9"}, letters).terms().empty());
  EXPECT_TRUE(TermBoost(std::vector<std::string>{"Abc"}, letters).terms().empty());

  // Unspellable hints do not count toward the 64; the 65th spellable one and all
  // after it are dropped.
  std::vector<std::string> hints = {"x!", "ab"};
  for (int i = 0; i < 63; ++i)
    hints.push_back(std::string(1 + i % 26, static_cast<char>('a' + i % 26)));
  hints.push_back("zz");
  hints.push_back("q");
  const TermBoost full(hints, letters);
  ASSERT_EQ(full.terms().size(), 64u);
  EXPECT_EQ(full.terms()[0].len, 3u);  // " ab"
  EXPECT_EQ(full.terms()[63].len, 1u + 63 % 26);
}

TEST(TermBoost, DebugText) {
  const std::vector<std::string> vocab = {" ", "A"};
  const TermBoost boost(std::vector<std::string>{"A"}, vocab);
  EXPECT_EQ(boost.debug_text(),
            "TermBoost { terms: [Term { steps: [[(0, 1)], [(1, 2)]], len: 2 }], starts: [0], "
            "starts_lower: [\" \"] }");
  EXPECT_EQ(TermBoost().debug_text(), "TermBoost { terms: [], starts: [], starts_lower: [] }");
}

TEST(Walk, Bonus) {
  const TermBoost boost(std::vector<std::string>{"Lumra"}, kVocab);
  Walk walk(boost);
  const struct {
    TokenId token;
    std::size_t chars;
    float want;
  } fresh[] = {
      {4, 4, 4.0f},                 // start of 4 characters
      {4, 8, 6.0f},                 // a start reaches the cap at 8
      {4, 10, 6.0f}, {3, 3, 0.0f},  // continues nothing yet
      {7, 3, 0.0f},
  };
  for (const auto& c : fresh) EXPECT_EQ(walk.bonus(c.token, c.chars), c.want) << c.token;

  walk.wrote(2);  // " Lu": expects "mra" or "m" at 3
  EXPECT_EQ(walk.bonus(3, 4), 5.0f);
  EXPECT_EQ(walk.bonus(8, 10), 6.0f);
  EXPECT_EQ(walk.bonus(8, 6), 6.0f);  // a continuation reaches the cap at 6
  EXPECT_EQ(walk.bonus(4, 4), 4.0f);  // a start that continues nothing
  EXPECT_EQ(walk.bonus(5, 2), 0.0f);
}

TEST(Walk, PlainArgmaxWithoutTermsAndForBlank) {
  const TermBoost none;
  const Walk plain(none);
  EXPECT_EQ(plain.choose(logits({{7, 1.0f}, {2, 0.9f}}), 7, kBlank, kVocab), 7u);

  const TermBoost boost(std::vector<std::string>{"Lumra"}, kVocab);
  Walk walk(boost);
  // A blank argmax is never replaced, however large the competing bonus.
  EXPECT_EQ(walk.choose(logits({{kBlank, 1.0f}, {4, 0.99f}}), kBlank, kBlank, kVocab), kBlank);
  walk.wrote(2);
  EXPECT_EQ(walk.choose(logits({{kBlank, 1.0f}, {3, 0.99f}}), kBlank, kBlank, kVocab), kBlank);
}

TEST(Walk, StartCandidates) {
  const TermBoost boost(std::vector<std::string>{"Lumra"}, kVocab);
  const Walk walk(boost);
  const struct {
    const char* name;
    std::vector<float> logits;
    TokenId best;
    TokenId want;
  } cases[] = {
      // " Lu" (2 characters: 3.0) from 2.05 beats " the" at 5.0, then " Lum"
      // (3 characters: 3.5) from 1.6 beats " Lu".
      {"start wins", logits({{7, 5.0f}, {4, 1.6f}, {2, 2.05f}}), 7, 4},
      {"first start wins", logits({{7, 5.0f}, {4, 1.5f}, {2, 2.05f}}), 7, 2},
      {"start loses", logits({{7, 5.0f}, {4, 0.9f}}), 7, 7},
      {"tie keeps the model's choice", logits({{7, 5.0f}, {4, 1.5f}}), 7, 7},
      // Only letter case differs from the model's " lu": not offered.
      {"re-cased", logits({{6, 5.0f}, {2, 4.9f}}), 6, 6},
      // " L" is a prefix of every start but " ": none offered.
      {"prefix related", logits({{11, 1.0f}, {4, 0.9f}, {2, 0.9f}, {1, -10.0f}}), 11, 11},
      // Ids at or above the scored vocabulary are never offered.
      {"outside V", logits({{1, 5.0f}}, 4), 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(walk.choose(c.logits, c.best, kBlank, kVocab), c.want) << c.name;
  }
}

TEST(Walk, ContinuationCandidatesAndTheWalk) {
  const TermBoost boost(std::vector<std::string>{"Lumra"}, kVocab);
  Walk walk(boost);
  walk.wrote(2);  // " Lu"
  using Partial = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(walk.partial(), (Partial{{0, 3}}));
  // "mra" (3 characters: 4.5 continuation) at 1.0 beats " the" at 5.0.
  EXPECT_EQ(walk.choose(logits({{7, 5.0f}, {3, 1.0f}}), 7, kBlank, kVocab), 3u);
  EXPECT_EQ(walk.choose(logits({{7, 5.0f}, {3, 0.4f}}), 7, kBlank, kVocab), 7u);
  walk.wrote(8);  // "m"
  EXPECT_EQ(walk.partial(), (Partial{{0, 4}}));
  walk.wrote(5);  // "ra" finishes the term
  EXPECT_TRUE(walk.partial().empty());
  walk.wrote(2);  // and it can start again
  EXPECT_EQ(walk.partial(), (Partial{{0, 3}}));
  walk.wrote(13);  // one wrong token ends every match
  EXPECT_TRUE(walk.partial().empty());
  walk.wrote(2);
  walk.wrote(kBlank);  // a special token is in no step list
  EXPECT_TRUE(walk.partial().empty());
}

TEST(Walk, StartsAndContinuationsTogether) {
  // " Lu" both starts "Lu Lu" and continues it after the first " Lu".
  const TermBoost boost(std::vector<std::string>{"Lu Lu", "Lumra"}, kVocab);
  Walk walk(boost);
  walk.wrote(2);
  using Partial = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(walk.partial(), (Partial{{0, 3}, {1, 3}}));
  // The model picked " lu"; " Lu" is not offered as a start (case only), but a
  // partial match expects it: 2.0 + max(3.0, 4.0) beats 5.0.
  EXPECT_EQ(walk.choose(logits({{6, 5.0f}, {2, 2.0f}}), 6, kBlank, kVocab), 2u);
  walk.wrote(2);
  // The first term is finished; " Lu" started both terms again.
  EXPECT_EQ(walk.partial(), (Partial{{0, 3}, {1, 3}}));
}

}  // namespace
}  // namespace lumra::asr
