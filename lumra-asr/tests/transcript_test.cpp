#include "lumra/asr/transcript.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace lumra::asr {

void PrintTo(const StableSplit& s, std::ostream* os) {
  *os << "{\"" << s.stable << "\", \"" << s.unsure << "\"}";
}
void PrintTo(const SentenceEnd& e, std::ostream* os) {
  *os << "{" << e.index << ", " << e.time << "}";
}

namespace {

// Tokens from texts where a leading "_" stands for the space that starts a word.
std::vector<Token> tokens(std::initializer_list<const char*> texts, float step = 0.1f) {
  std::vector<Token> out;
  float time = 0.0f;
  for (const char* t : texts) {
    std::string s = t;
    if (!s.empty() && s[0] == '_') s[0] = ' ';
    out.push_back({s, std::nullopt, time});
    time += step;
  }
  return out;
}

Transcript transcript(std::initializer_list<const char*> texts, float step = 0.1f) {
  return {tokens(texts, step), std::nullopt};
}

TEST(Join, Spacing) {
  const struct {
    std::vector<Token> in;
    const char* want;
  } cases[] = {
      {tokens({"_Hello", ",", "_world", "_."}), "Hello, world."},
      {tokens({"  a", "  ", "b  "}), "a b"},
      {tokens({"_中", "_文", "_字"}), "中文字"},
      {tokens({"_3", "_月"}), "3月"},
      {tokens({"_中", "_Latin"}), "中 Latin"},
      {tokens({"_中", "_5"}), "中5"},
      {tokens({"_costs", "_$", "5"}), "costs $5"},
      {tokens({"_price", "_€", "10"}), "price €10"},
      {tokens({"_a", "_-"}), "a-"},
      {tokens({"_こんにちは", "_。", "_はい"}), "こんにちは。はい"},
      // After unspaced punctuation no space stays before a Latin word.
      {tokens({"_「", "_OK"}), "「OK"},
      {tokens({"_서울", "_시"}), "서울 시"},
      {tokens({"_ไทย", "_ภาษา"}), "ไทยภาษา"},
      {tokens({"\t", "\xE3\x80\x80"}), ""},
      {tokens({"_a\u00A0b", "\u3000c"}), "a b c"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(join(c.in), c.want) << c.want;
}

TEST(Join, ByteLevelPiecesAreJoinedBeforeDecoding) {
  // "中" split across two tokens, as byte-level recognisers may produce.
  std::vector<Token> split = {{" \xE4\xB8", std::nullopt, 0}, {"\xAD", std::nullopt, 0}};
  EXPECT_EQ(join(split), "中");
}

TEST(StartsWord, ALetterOrDigitAfterWhiteSpace) {
  EXPECT_TRUE(starts_word(tokens({"  ", "_word"})));
  EXPECT_TRUE(starts_word(tokens({"_5"})));
  EXPECT_TRUE(starts_word(tokens({"_中"})));
  EXPECT_FALSE(starts_word(tokens({"_,", "_word"})));
  EXPECT_FALSE(starts_word(tokens({" ", ""})));
  EXPECT_FALSE(starts_word({}));
}

TEST(Transcript, TextOf) {
  const Transcript t = transcript({"_one", "_two", "_three"});
  EXPECT_EQ(t.text(), "one two three");
  EXPECT_EQ(t.text_of(2), "one two");
  EXPECT_EQ(t.text_of(0), "");
  EXPECT_EQ(t.text_of(99), "one two three");
}

TEST(SplitStable, AtTheMargin) {
  // Times 0.0, 0.5, 1.0, 1.5.
  const Transcript t = transcript({"_one", "_two", "_three", "_four"}, 0.5f);
  const struct {
    float duration;
    float margin;
    const char* stable;
    const char* unsure;
  } cases[] = {
      {2.0f, 0.6f, "one two three", "four"},   // 1.5 > 1.4
      {2.0f, 0.5f, "one two three four", ""},  // 1.5 is not later than 1.5
      {2.2f, 0.6f, "one two three four", ""},
      {1.0f, 2.0f, "", "one two three four"},  // margin larger than the duration
      {1.0f, 0.6f, "one", "two three four"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t.split_stable(c.duration, c.margin), (StableSplit{c.stable, c.unsure}))
        << c.duration << " " << c.margin;
  }
}

TEST(SplitStable, NeverInsideAWord) {
  // " hel" "lo" " wor" "ld": the recent "ld" continues " wor", so the whole word moves.
  const Transcript t = transcript({"_hel", "lo", "_wor", "ld"}, 0.5f);
  EXPECT_EQ(t.split_stable(2.0f, 0.6f), (StableSplit{"hello", "world"}));
  // Every token after the first continues it: all unsure.
  const Transcript one = transcript({"_un", "bel", "iev", "able"}, 0.5f);
  EXPECT_EQ(one.split_stable(2.0f, 0.6f), (StableSplit{"", "unbelievable"}));
  // Chinese and Japanese tokens split where the times put them.
  const Transcript zh = transcript({"我", "们", "去", "吧"}, 0.5f);
  EXPECT_EQ(zh.split_stable(2.0f, 0.6f), (StableSplit{"我们去", "吧"}));
  const Transcript ja = transcript({"_今日", "は"}, 0.5f);
  EXPECT_EQ(ja.split_stable(0.6f, 0.5f), (StableSplit{"今日", "は"}));
  // An empty token stops the walk back.
  const Transcript gap = transcript({"_a", "", "b"}, 0.5f);
  EXPECT_EQ(gap.split_stable(1.5f, 0.6f), (StableSplit{"a", "b"}));
}

TEST(UnsureWords, WorstPieceOfEachWordOnceUpToTheLimit) {
  Transcript t = transcript({"_really", "?", "_sure", "_maybe", "_really", "_ok", "ay"});
  t.tokens[0].logprob = -1.0f;
  t.tokens[1].logprob = std::nullopt;  // punctuation without a score is not asked
  t.tokens[2].logprob = -0.1f;
  t.tokens[3] = {" maybe", std::nullopt, 0.3f};  // unscored: skipped
  t.tokens[4].logprob = -2.0f;                   // repeat: listed once
  t.tokens[5].logprob = -0.1f;
  t.tokens[6].logprob = -0.7f;  // the word's worst piece decides
  EXPECT_EQ(t.unsure_words(99, -0.5f), (std::vector<std::string>{"really", "okay"}));
  EXPECT_EQ(t.unsure_words(3, -0.5f), (std::vector<std::string>{"really"}));
  EXPECT_TRUE(t.unsure_words(0, -0.5f).empty());
  EXPECT_TRUE(t.unsure_words(99, -5.0f).empty());
}

TEST(UnsureWords, NanAndPunctuationOnly) {
  Transcript t = transcript({"_what", "_...", "_x"});
  t.tokens[0].logprob = std::nanf("");
  t.tokens[1].logprob = -9.0f;
  t.tokens[2].logprob = -9.0f;
  // A word with only NaN scores has nothing below the threshold; a punctuation
  // word has no scored letters.
  EXPECT_EQ(t.unsure_words(99, -0.5f), (std::vector<std::string>{"x"}));
}

TEST(SentenceEnd, StopsOfFiveScriptsLateEnoughInTheWindow) {
  const struct {
    const char* name;
    Transcript t;
    float duration;
    std::optional<SentenceEnd> want;
  } cases[] = {
      {"english", transcript({"_Yes", "_.", "_Then", "_go"}, 0.5f), 2.0f, SentenceEnd{2, 0.75f}},
      {"question", transcript({"_Why", "_?", "_No"}, 0.5f), 2.0f, SentenceEnd{2, 0.75f}},
      {"spanish", transcript({"_¿Qué", "_?", "_Bueno"}, 0.5f), 2.0f, SentenceEnd{2, 0.75f}},
      {"chinese", transcript({"你好", "。", "我"}, 0.5f), 2.0f, SentenceEnd{2, 0.75f}},
      {"japanese", transcript({"_はい", "！", "そう"}, 0.5f), 2.0f, SentenceEnd{2, 0.75f}},
      {"korean", transcript({"_네", "_.", "_그래요"}, 0.5f), 2.0f, SentenceEnd{2, 0.75f}},
      {"full width in a word", transcript({"_好的。", "是"}, 0.5f), 2.0f, SentenceEnd{1, 0.25f}},
      {"full width question", transcript({"_何？", "はい"}, 0.5f), 2.0f, SentenceEnd{1, 0.25f}},
      {"letters before the stop", transcript({"_word.", "_Then"}, 0.5f), 2.0f, std::nullopt},
      {"too short", transcript({"_Yes", "_.", "_Then"}, 0.5f), 1.4f, std::nullopt},
      {"one token", transcript({"_."}), 2.0f, std::nullopt},
      {"number unit", transcript({"_3", "_.", "_million"}, 0.5f), 2.0f, std::nullopt},
      {"number then word", transcript({"_3", "_.", "_Then"}, 0.5f), 2.0f, SentenceEnd{2, 0.75f}},
      {"than", transcript({"_more", "_.", "_than"}, 0.5f), 2.0f, std::nullopt},
      {"unit after a word", transcript({"_ok", "_.", "_Percent"}, 0.5f), 2.0f,
       SentenceEnd{2, 0.75f}},
      {"split next word", transcript({"_5", "_.", "_mil", "lion", "_more"}, 0.5f), 3.0f,
       std::nullopt},
      {"no space after", transcript({"_a", ".", "b"}, 0.5f), 2.0f, std::nullopt},
      {"punctuation after", transcript({"_a", "_.", "_,"}, 0.5f), 2.0f, std::nullopt},
      // The digit is looked for past tokens that are only white space.
      {"digit before a blank token", transcript({"_3", "_", "_.", "_million"}, 0.5f), 3.0f,
       std::nullopt},
      // A blank token after the stop leaves the next word to the token after it.
      {"blank token after", transcript({"_3", "_.", "_", "_Then"}, 0.5f), 3.0f,
       SentenceEnd{2, 0.75f}},
      {"blank token before a unit", transcript({"_3", "_.", "_", "_million"}, 0.5f), 3.0f,
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.t.sentence_end(c.duration, 1.5f, 0.35f), c.want) << c.name;
  }
  // After a number, a stop before any unit word is a decimal point, not an end.
  for (const char* unit : {"_yen", "_euro", "_euros", "_pound", "_cents", "_basis", "_dollar",
                           "_pounds", "_points", "_hundred", "_million", "_billion", "_percent",
                           "_dollars", "_thousand", "_millions", "_billions", "_trillion",
                           "_trillions"}) {
    const Transcript t = transcript({"_3", "_.", unit}, 0.5f);
    EXPECT_EQ(t.sentence_end(2.0f, 1.5f, 0.35f), std::nullopt) << unit;
  }
}

TEST(SentenceEnd, TooCloseToTheEndTakesAnEarlierOne) {
  // Ends at 0.5 and 1.5; with a duration of 1.7 the later one is within the margin.
  const Transcript t = transcript({"_A", "_.", "_B", "_.", "_C"}, 0.5f);
  EXPECT_EQ(t.sentence_end(1.7f, 1.5f, 0.35f), (SentenceEnd{2, 0.75f}));
  EXPECT_EQ(t.sentence_end(3.0f, 1.5f, 0.35f), (SentenceEnd{4, 1.75f}));
}

TEST(SentenceEnd, CutTimeIsTheMidpoint) {
  Transcript t = transcript({"_Yes", "_.", "_Then"});
  t.tokens[1].time = 0.3f;
  t.tokens[2].time = 0.4f;
  const auto end = t.sentence_end(2.0f, 1.5f, 0.35f);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->time,
            static_cast<float>((static_cast<double>(0.3f) + static_cast<double>(0.4f)) / 2.0));
}

TEST(DropTails, CutAndRepeatedTailsOfThePreviousWindow) {
  const struct {
    const char* name;
    Transcript t;
    const char* previous;
    bool cut;
    bool dropped;
    const char* left;
  } cases[] = {
      {"cut lower-case tail", transcript({"_ing.", "_The", "_end"}), "", true, true, "The end"},
      {"cut two words", transcript({"_of", "_it.", "_Now"}), "", true, true, "Now"},
      {"cut keeps three words", transcript({"_and", "_so", "_on.", "_Now"}), "and so on", true,
       false, "and so on. Now"},
      {"cut capital repeats", transcript({"_Later.", "_Yes"}), "see you later", true, true, "Yes"},
      {"cut capital new", transcript({"_Hello.", "_Yes"}), "see you later", true, false,
       "Hello. Yes"},
      {"repeated three", transcript({"_see", "_you", "_later.", "_Bye"}), "I will see you later",
       false, true, "Bye"},
      {"repeated end of word", transcript({"_thing.", "_Next"}), "I saw something", false, true,
       "Next"},
      {"repeated too short a piece", transcript({"_ng.", "_Next"}), "something", false, false,
       "ng. Next"},
      {"repeated not", transcript({"_hi.", "_Next"}), "I saw something", false, false, "hi. Next"},
      {"repeated percent", transcript({"_5%.", "_Next"}), "it rose 5 percent", false, true, "Next"},
      {"repeated long head", transcript({"_a", "_b", "_c", "_d.", "_e"}), "x a b c d", false, true,
       "e"},
      {"repeated but the second word", transcript({"_see", "_me", "_later.", "_Bye"}),
       "I will see you later", false, false, "see me later. Bye"},
      {"no end mark", transcript({"_see", "_you", "_later"}), "see you later", false, false,
       "see you later"},
      {"no end mark cut", transcript({"_ing", "_The"}), "", true, false, "ing The"},
      {"next not a word", transcript({"_ing.", "_,"}), "", true, false, "ing.,"},
      {"next glued", transcript({"_ing.", "The"}), "", true, false, "ing.The"},
      {"head only", transcript({"_ing."}), "", true, true, ""},
  };
  for (const auto& c : cases) {
    Transcript t = c.t;
    const bool dropped = c.cut ? t.drop_cut_tail(c.previous) : t.drop_repeated_tail(c.previous);
    EXPECT_EQ(dropped, c.dropped) << c.name;
    EXPECT_EQ(t.text(), c.left) << c.name;
  }
}

TEST(DropTails, KeepsTheRestInOrderWithTheirFields) {
  Transcript t = transcript({"_ing.", "_The", "_end"});
  t.tokens[2].logprob = -0.25f;
  t.mean_logprob = -0.5f;
  ASSERT_TRUE(t.drop_cut_tail("anything"));
  ASSERT_EQ(t.tokens.size(), 2u);
  EXPECT_EQ(t.tokens[0], (Token{" The", std::nullopt, 0.1f}));
  EXPECT_EQ(t.tokens[1], (Token{" end", -0.25f, 0.2f}));
  EXPECT_EQ(t.mean_logprob, -0.5f);
}

}  // namespace
}  // namespace lumra::asr
