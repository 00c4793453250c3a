#include "lumra/asr/whisper_decode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lumra/base/text.hpp"

namespace lumra::asr::whisper {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::size_t kVocab = 400;
constexpr TokenId kEnd = 50;
constexpr TokenId kTs = 100;  // <|0.00|>

Rules rules() {
  Rules r;
  r.end = kEnd;
  r.no_timestamps = 51;
  r.timestamp_begin = kTs;
  r.max_initial_timestamp = 50;
  r.suppress = {5, 9999};
  r.begin_suppress = {7, kEnd};
  return r;
}

TokenId ts(double seconds) { return kTs + static_cast<TokenId>(std::lround(seconds * 50)); }

// A decoder that wants the scripted id at each step (logit 10, every other id 0), and
// records what it was fed.
struct Script {
  std::vector<TokenId> wanted;
  std::vector<std::vector<std::int64_t>> fed = {};
  std::vector<bool> firsts = {};

  StepFunction step() {
    return [this](std::span<const std::int64_t> ids,
                  bool first) -> std::expected<std::vector<float>, Error> {
      fed.emplace_back(ids.begin(), ids.end());
      firsts.push_back(first);
      std::vector<float> logits(kVocab, 0.0f);
      const std::size_t k = fed.size() - 1;
      logits[k < wanted.size() ? wanted[k] : kEnd] = 10.0f;
      return logits;
    };
  }
};

DecodeRequest plain(std::size_t limit = 100, std::optional<float> speech_end = std::nullopt) {
  DecodeRequest r;
  r.prefix = {52, 53, 54};
  r.limit = limit;
  r.speech_end = speech_end;
  return r;
}

// Text ids at 0; timestamps far below, so that they do not take over as a group.
std::vector<float> flat() {
  std::vector<float> logits(kVocab, 0.0f);
  for (TokenId id = kTs; id < kVocab; ++id) logits[id] = -20.0f;
  return logits;
}

bool suppressed(const std::vector<float>& logits, TokenId id) { return logits[id] == -kInf; }

TEST(WhisperRules, FirstTokenIsAnEarlyTimestamp) {
  auto logits = flat();
  apply_rules(rules(), {}, logits);
  for (TokenId id = 0; id < kTs; ++id) EXPECT_TRUE(suppressed(logits, id)) << id;
  EXPECT_FALSE(suppressed(logits, kTs));
  EXPECT_FALSE(suppressed(logits, kTs + 50));
  EXPECT_TRUE(suppressed(logits, kTs + 51));
  EXPECT_TRUE(suppressed(logits, kVocab - 1));
}

TEST(WhisperRules, TimestampsComeInPairsAndNeverGoBack) {
  struct Case {
    std::vector<TokenId> generated;
    std::vector<TokenId> allowed;
    std::vector<TokenId> refused;
  };
  for (const Case& c : std::vector<Case>{
           // After a first timestamp: no timestamp, text and the end may follow.
           {{ts(0.2)}, {0, 10, kEnd}, {ts(0.2), ts(0.4), 5, 51}},
           // After text and a timestamp: the end or a timestamp no earlier than it.
           {{ts(0.2), 10, ts(0.6)}, {kEnd, ts(0.6), ts(1.0)}, {0, 10, 49, ts(0.58), ts(0.2)}},
           // After two timestamps in a row: no timestamp.
           {{ts(0.2), 10, ts(0.6), ts(0.6)}, {11, kEnd}, {ts(0.6), ts(2.0)}},
           // After text: text, the end, or a timestamp later than the last one.
           {{ts(0.2), 10}, {11, kEnd, ts(0.22)}, {ts(0.2), ts(0.0), 5}},
       }) {
    auto logits = flat();
    apply_rules(rules(), c.generated, logits);
    for (const TokenId id : c.allowed) EXPECT_FALSE(suppressed(logits, id)) << id;
    for (const TokenId id : c.refused) EXPECT_TRUE(suppressed(logits, id)) << id;
  }
}

TEST(WhisperRules, LikelyTimestampsTogetherBeatTheBestTextToken) {
  const std::vector<TokenId> generated = {ts(0), 10};
  // Text 3.0 against 300 timestamps at 0.0: log(300) = 5.7 > 3, so no text.
  std::vector<float> logits(kVocab, 0.0f);
  logits[11] = 3.0f;
  apply_rules(rules(), generated, logits);
  EXPECT_TRUE(suppressed(logits, 11));
  EXPECT_TRUE(suppressed(logits, 0));
  // Text 8.0 stays.
  logits.assign(kVocab, 0.0f);
  logits[11] = 8.0f;
  apply_rules(rules(), generated, logits);
  EXPECT_FALSE(suppressed(logits, 11));
}

TEST(WhisperChoose, TakesTheLowestIdOnATieAndScoresIt) {
  std::vector<float> logits = {1.0f, 3.0f, 3.0f, -kInf};
  const Choice c = choose(logits);
  EXPECT_EQ(c.id, 1u);
  EXPECT_NEAR(c.logprob, -std::log(std::exp(-2.0) + 2.0), 1e-6);
  const Choice none = choose(std::vector<float>{-kInf, -kInf});
  EXPECT_EQ(none.id, 0u);
  EXPECT_EQ(none.logprob, -kInf);
  EXPECT_EQ(choose(std::vector<float>{std::nanf(""), 1.0f}).id, 1u);
}

TEST(WhisperDecode, DecodesGreedilyWithTheCacheAfterTheFirstStep) {
  Script s{{ts(0), 10, 11, ts(1.0), kEnd}};
  const auto got = decode_loop(rules(), kVocab, plain(), s.step());
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->ids, (std::vector<TokenId>{ts(0), 10, 11, ts(1.0)}));
  EXPECT_TRUE(got->finished);
  EXPECT_EQ(got->steps, 5u);
  EXPECT_LT(got->logprob_sum, 0.0f);
  EXPECT_GT(got->logprob_sum, -0.5f);
  ASSERT_EQ(s.fed.size(), 5u);
  EXPECT_EQ(s.fed[0], (std::vector<std::int64_t>{52, 53, 54}));
  EXPECT_EQ(s.fed[1], (std::vector<std::int64_t>{static_cast<std::int64_t>(ts(0))}));
  EXPECT_EQ(s.fed[4], (std::vector<std::int64_t>{static_cast<std::int64_t>(ts(1.0))}));
  EXPECT_EQ(s.firsts, (std::vector<bool>{true, false, false, false, false}));
}

TEST(WhisperDecode, TheFirstTokenIsATimestampEvenWhenTextIsLikelier) {
  Script s{{10, 11, kEnd}};
  const auto got = decode_loop(rules(), kVocab, plain(), s.step());
  ASSERT_TRUE(got);
  ASSERT_FALSE(got->ids.empty());
  EXPECT_GE(got->ids[0], kTs);
  EXPECT_LE(got->ids[0], kTs + 50);
}

TEST(WhisperDecode, StopsAtATimestampNearTheSpeechEnd) {
  Script late{{ts(0), 10, ts(3.5), 11}};
  auto got = decode_loop(rules(), kVocab, plain(100, 4.0f), late.step());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ids, (std::vector<TokenId>{ts(0), 10, ts(3.5)}));
  EXPECT_TRUE(got->finished);
  EXPECT_EQ(late.fed.size(), 3u);

  Script early{{ts(0), 10, ts(3.0), kEnd}};
  got = decode_loop(rules(), kVocab, plain(100, 4.0f), early.step());
  ASSERT_TRUE(got);
  EXPECT_EQ(early.fed.size(), 4u);

  // The margin is 0.6 s: 3.42 s stops decoding at a speech end of 4 s, 3.38 s does not.
  Script just_in{{ts(0), 10, ts(3.42), 11}};
  got = decode_loop(rules(), kVocab, plain(100, 4.0f), just_in.step());
  ASSERT_TRUE(got);
  EXPECT_EQ(just_in.fed.size(), 3u);
  Script just_before{{ts(0), 10, ts(3.38), kEnd}};
  got = decode_loop(rules(), kVocab, plain(100, 4.0f), just_before.step());
  ASSERT_TRUE(got);
  EXPECT_EQ(just_before.fed.size(), 4u);

  // Without a known speech end the timestamp does not stop anything.
  Script unknown{{ts(0), 10, ts(3.5), kEnd}};
  got = decode_loop(rules(), kVocab, plain(100), unknown.step());
  EXPECT_EQ(unknown.fed.size(), 4u);
}

TEST(WhisperDecode, StopsWhenTheDecoderLoopsBackToTheWindowStart) {
  Script s{{ts(0), 10, 11, 12, ts(1.0), ts(1.0), 10, 11, 12, 13}};
  const auto got = decode_loop(rules(), kVocab, plain(100, 20.0f), s.step());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ids, (std::vector<TokenId>{ts(0), 10, 11, 12, ts(1.0)}));
  EXPECT_TRUE(got->finished);
}

TEST(WhisperDecode, CutsTenRepeatsToThree) {
  std::vector<TokenId> wanted = {ts(0)};
  for (int i = 0; i < 12; ++i) wanted.push_back(20);
  Script single{wanted};
  auto got = decode_loop(rules(), kVocab, plain(), single.step());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ids, (std::vector<TokenId>{ts(0), 20, 20, 20}));
  EXPECT_FALSE(got->finished);
  EXPECT_EQ(got->steps, 11u);

  wanted = {ts(0)};
  for (int i = 0; i < 12; ++i) wanted.insert(wanted.end(), {20, 21});
  Script pair{wanted};
  got = decode_loop(rules(), kVocab, plain(), pair.step());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ids, (std::vector<TokenId>{ts(0), 20, 21, 20, 21, 20, 21}));
  EXPECT_FALSE(got->finished);
}

TEST(WhisperDecode, GuardsAgainstCopyingThePrompt) {
  DecodeRequest request = plain();
  request.armed = true;
  request.context = {20, 21, 22, 23, 24, 25, 26, 27};
  Script copy{{ts(0), 22, 23, 24, 25, 26, 27, 28}};
  auto got = decode_loop(rules(), kVocab, request, copy.step());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ids, (std::vector<TokenId>{ts(0), 22, 23, 24, 25, 26, 27}));
  EXPECT_FALSE(got->finished);

  // The same ids with the guards unarmed go on to the end.
  request.armed = false;
  Script unarmed{{ts(0), 22, 23, 24, 25, 26, 27, kEnd}};
  got = decode_loop(rules(), kVocab, request, unarmed.step());
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->finished);
}

TEST(WhisperDecode, GuardsAgainstCrossingAHintJoint) {
  DecodeRequest request = plain();
  request.armed = true;
  request.hints = {30, 31, 1, 32, 33, 2};  // " A1 A2", ",", " B1 B2", "."
  request.joins = {2};
  Script s{{ts(0), 40, 31, 1, 32, 41}};
  const auto got = decode_loop(rules(), kVocab, request, s.step());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ids, (std::vector<TokenId>{ts(0), 40, 31, 1, 32}));
  EXPECT_FALSE(got->finished);
}

TEST(WhisperDecode, GuardsAgainstAPhraseLoopWhilePrompted) {
  DecodeRequest request = plain();
  request.armed = true;
  request.hints = {30, 2};
  Script s{{ts(0), 20, 21, 22, 20, 21, 22, 20, 21, 22, 23}};
  const auto got = decode_loop(rules(), kVocab, request, s.step());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ids.size(), 10u);
  EXPECT_FALSE(got->finished);

  Script pairs{{ts(0), 20, 21, 20, 21, 20, 21, 22}};
  const auto pair_got = decode_loop(rules(), kVocab, request, pairs.step());
  ASSERT_TRUE(pair_got);
  EXPECT_EQ(pair_got->ids.size(), 7u);
}

TEST(WhisperDecode, LimitsAndTheirAbsence) {
  Script none{{ts(0)}};
  auto got = decode_loop(rules(), kVocab, plain(0), none.step());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, Decoded{});
  DecodeRequest big = plain();
  big.prefix.assign(448, 1);
  got = decode_loop(rules(), kVocab, big, none.step());
  EXPECT_EQ(*got, Decoded{});
  EXPECT_TRUE(none.fed.empty());

  Script many{{ts(0), 10, 11, 12, 13, 14, 15}};
  got = decode_loop(rules(), kVocab, plain(4), many.step());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ids.size(), 4u);
  EXPECT_FALSE(got->finished);

  // 445 prefix ids leave room for 3 new ones within 448 positions.
  big.prefix.assign(445, 1);
  Script positions{{ts(0), 10, 11, 12, 13}};
  got = decode_loop(rules(), kVocab, big, positions.step());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ids.size(), 3u);
}

TEST(WhisperDecode, ReportsLogitsOfTheWrongSizeAndStepErrors) {
  const StepFunction short_logits = [](std::span<const std::int64_t>, bool) {
    return std::expected<std::vector<float>, Error>(std::vector<float>(10));
  };
  auto got = decode_loop(rules(), kVocab, plain(), short_logits);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "unexpected model: decoder logits of shape [10] for 400 tokens");
  const StepFunction failing = [](std::span<const std::int64_t>, bool) {
    return std::expected<std::vector<float>, Error>(std::unexpected(Error::inference("boom")));
  };
  got = decode_loop(rules(), kVocab, plain(), failing);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "inference failed: boom");
}

TEST(WhisperDecodeRequest, PutsThePromptBeforeTheTranscript) {
  const std::array<std::int64_t, 3> prompt = {52, 53, 54};
  const std::vector<TokenId> hints = {30, 1, 31, 2};
  const std::vector<std::size_t> joins = {1};
  const std::optional<Context> context = Context{53, {40, 41}};
  const std::optional<Context> other = Context{60, {40, 41}};
  const std::optional<std::int64_t> previous = 55;

  auto r = decode_request(prompt, previous, hints, joins, context, true, 7, 2.0f);
  EXPECT_EQ(r.prefix, (std::vector<std::int64_t>{55, 30, 1, 31, 2, 40, 41, 52, 53, 54}));
  EXPECT_TRUE(r.armed);
  EXPECT_EQ(r.context, (std::vector<TokenId>{40, 41}));
  EXPECT_EQ(r.limit, 7u);
  EXPECT_EQ(r.speech_end, 2.0f);

  r = decode_request(prompt, previous, {}, {}, other, true, 7, std::nullopt);
  EXPECT_EQ(r.prefix, (std::vector<std::int64_t>{52, 53, 54}));
  EXPECT_FALSE(r.armed);

  r = decode_request(prompt, previous, hints, joins, other, true, 7, std::nullopt);
  EXPECT_EQ(r.prefix, (std::vector<std::int64_t>{55, 30, 1, 31, 2, 52, 53, 54}));
  EXPECT_TRUE(r.context.empty());

  r = decode_request(prompt, previous, hints, joins, context, false, 7, std::nullopt);
  EXPECT_EQ(r.prefix, (std::vector<std::int64_t>{52, 53, 54}));
  r = decode_request(prompt, std::nullopt, hints, joins, context, true, 7, std::nullopt);
  EXPECT_EQ(r.prefix, (std::vector<std::int64_t>{52, 53, 54}));
}

TEST(WhisperRepeats, FindsAPhraseSaidThreeTimes) {
  struct Case {
    std::vector<TokenId> ids;
    bool repeats;
  };
  std::vector<TokenId> block16;
  for (TokenId i = 0; i < 16; ++i) block16.push_back(i);
  std::vector<TokenId> sixteen = block16;
  for (int k = 0; k < 2; ++k) sixteen.insert(sixteen.end(), block16.begin(), block16.end());
  std::vector<TokenId> seventeen;
  for (int k = 0; k < 3; ++k) {
    for (TokenId i = 0; i < 17; ++i) seventeen.push_back(i);
  }
  for (const Case& c : std::vector<Case>{
           {{1, 2, 3, 1, 2, 3, 1, 2, 3}, true},
           {{1, 2, 1, 2, 1}, false},
           {{1, 2, 1, 2, 1, 2}, true},
           {{9, 9, 1, 2, 3, 1, 2, 3, 1, 2, 3, 9}, true},
           {{1, 1, 1, 1, 1}, false},
           {{1, 2, 3, 4, 5, 6, 7}, false},
           {sixteen, true},
           {seventeen, false},
       }) {
    EXPECT_EQ(repeats_a_phrase(c.ids), c.repeats) << c.ids.size();
  }
}

// --- one window ---------------------------------------------------------------------

TEST(WhisperWindow, HearsTheAudioPlusASecondInEvenSeconds) {
  struct Case {
    double seconds;
    float window;
  };
  for (const Case& c : std::vector<Case>{
           {0, 10}, {1, 10}, {9.5, 12}, {20, 22}, {28.9, 30}, {29, 30}, {30, 30}, {70, 30}}) {
    EXPECT_EQ(window_seconds(static_cast<std::size_t>(c.seconds * 16000)), c.window) << c.seconds;
  }
}

TEST(WhisperWindow, FindsTheEndOfSpeech) {
  std::vector<float> samples(48000, 0.0f);
  for (std::size_t i = 0; i < 16000 + 100; ++i) samples[i] = (i % 2 ? 0.3f : -0.3f);
  // The chunk holding the last loud samples ends at 16320.
  EXPECT_EQ(speech_end(samples), 16320u);
  // Quiet noise under the speech does not move it.
  for (std::size_t i = 16100; i < samples.size(); ++i) samples[i] = (i % 2 ? 0.002f : -0.002f);
  EXPECT_EQ(speech_end(samples), 16320u);
  EXPECT_EQ(speech_end(std::vector<float>(1000, 0.0f)), 1000u);
  EXPECT_EQ(speech_end({}), 0u);
  EXPECT_EQ(speech_end(std::vector<float>(500, 0.5f)), 500u);
}

class WhisperTokens : public ::testing::Test {
 protected:
  std::vector<std::string> pieces_ = [] {
    std::vector<std::string> p(kVocab);
    p[10] = " a";
    p[11] = "b";
    p[12] = "\xe4\xbd";  // the first two bytes of 你
    p[13] = "\xa0";
    p[14] = "\xff";
    return p;
  }();
};

TEST_F(WhisperTokens, SpreadsTextEvenlyBetweenTimestamps) {
  const auto got = window_tokens(rules(), pieces_, std::vector<TokenId>{ts(0), 10, 11, ts(1.0)}, 5);
  EXPECT_EQ(got, (std::vector<Token>{{" a", std::nullopt, 0.0f}, {"b", std::nullopt, 0.5f}}));
}

TEST_F(WhisperTokens, JoinsASplitCharacterAtItsFirstId) {
  const auto got =
      window_tokens(rules(), pieces_, std::vector<TokenId>{ts(0), 10, 12, 13, ts(1.2)}, 5);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].text, "你");
  EXPECT_FLOAT_EQ(got[1].time, 0.4f);
}

TEST_F(WhisperTokens, TimesAnOpenEndUpToTheWindowEnd) {
  const auto got = window_tokens(rules(), pieces_,
                                 std::vector<TokenId>{ts(0), 10, ts(1.0), ts(2.0), 11, 10}, 3.0f);
  EXPECT_EQ(
      got, (std::vector<Token>{
               {" a", std::nullopt, 0.0f}, {"b", std::nullopt, 2.0f}, {" a", std::nullopt, 2.5f}}));
}

TEST_F(WhisperTokens, ClampsTimesToTheWindowAndSkipsIdsWithoutText) {
  const auto got = window_tokens(rules(), pieces_,
                                 std::vector<TokenId>{ts(2.0), 10, 0, kEnd, 11, ts(5.0)}, 3.0f);
  EXPECT_EQ(got, (std::vector<Token>{{" a", std::nullopt, 2.0f}, {"b", std::nullopt, 2.5f}}));
}

TEST_F(WhisperTokens, BrokenBytesAtTheEndBecomeReplacementCharacters) {
  std::vector<Token> out;
  timed_tokens(std::vector<TokenId>{12, 14}, 1.0f, 2.0f, pieces_, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].time, 1.0f);
  EXPECT_TRUE(base::text::is_valid_utf8(out[0].text));
  EXPECT_NE(out[0].text.find("\xef\xbf\xbd"), std::string::npos);
  out.clear();
  timed_tokens(std::vector<TokenId>{10}, 2.0f, 1.0f, pieces_, out);
  EXPECT_EQ(out, (std::vector<Token>{{" a", std::nullopt, 2.0f}}));
}

TEST(WhisperJudge, DiscardsResultsLedAstrayByThePrompt) {
  struct Case {
    const char* name;
    Decoded decoded;
    std::vector<TokenId> hints;
    std::vector<std::size_t> joins;
    std::vector<TokenId> context;
    bool astray;
    bool misled;
  };
  const auto good = [](std::vector<TokenId> ids, float mean = -0.1f, bool finished = true) {
    return Decoded{ids, mean * static_cast<float>(ids.size() + 1), ids.size() + 1, finished};
  };
  const std::vector<TokenId> context8 = {20, 21, 22, 23, 24, 25, 26, 27};
  for (const Case& c : std::vector<Case>{
           {"no prompt", good({}), {}, {}, {}, false, false},
           {"sound", good({ts(0), 10, 11, ts(1)}), {30, 1, 31, 2}, {1}, context8, false, false},
           {"copies its context",
            good({ts(0), 22, 23, 24, 25, 26, 27, ts(1)}),
            {},
            {},
            context8,
            true,
            true},
           {"short run of the context",
            good({ts(0), 22, 23, 24, 25, 26, ts(1)}),
            {},
            {},
            context8,
            false,
            false},
           {"crosses a hint joint",
            good({ts(0), 30, 1, 31, ts(1)}),
            {30, 1, 31, 2},
            {1},
            {},
            true,
            false},
           {"unlikely", good({ts(0), 10, 11, ts(1)}, -1.2f), {30, 2}, {}, {}, true, false},
           {"no text", good({ts(0), ts(1)}), {30, 2}, {}, {}, true, true},
           {"cut by a guard", good({ts(0), 10, 11}, -0.1f, false), {30, 2}, {}, {}, true, true},
           {"repeats", good({ts(0), 10, 11, 10, 11, 10, 11, ts(1)}), {30, 2}, {}, {}, true, true},
       }) {
    const Judgement j = judge(c.decoded, rules(), c.hints, c.joins, c.context);
    EXPECT_EQ(j.astray, c.astray) << c.name;
    EXPECT_EQ(j.misled, c.misled) << c.name;
  }
}

TEST(WhisperGenerationConfig, ReadsTheFourKeysOrAnArray) {
  const auto object = parse_generation_config(
      R"({"suppress_tokens": [1, 2], "begin_suppress_tokens": [220, 50257],
          "no_timestamps_token_id": 50363, "max_initial_timestamp_index": 50, "other": true})");
  ASSERT_TRUE(object) << object.error().message();
  EXPECT_EQ(*object, (GenerationConfig{{1, 2}, {220, 50257}, 50363, 50}));
  const auto array = parse_generation_config("[[1, 2], [220, 50257], 50363, 50]");
  ASSERT_TRUE(array) << array.error().message();
  EXPECT_EQ(*array, *object);

  const auto missing = parse_generation_config(
      R"({"suppress_tokens": [], "begin_suppress_tokens": [], "no_timestamps_token_id": 1})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().detail().find("max_initial_timestamp_index"), std::string::npos);
  EXPECT_FALSE(parse_generation_config("[[], [], 1]"));
  EXPECT_FALSE(parse_generation_config(
      R"({"suppress_tokens": [-1], "begin_suppress_tokens": [], "no_timestamps_token_id": 1,
          "max_initial_timestamp_index": 50})"));
  EXPECT_FALSE(parse_generation_config("{"));
}

}  // namespace
}  // namespace lumra::asr::whisper

namespace lumra::asr::whisper {
namespace {

// Random logits at every step: whatever the decoder says, the output keeps the
// timestamp rules and the limits.
TEST(WhisperDecodeFuzz, RandomLogitsKeepTheTimestampRules) {
  std::mt19937 rng(11);
  std::normal_distribution<float> logit(0.0f, 3.0f);
  for (int run = 0; run < 300; ++run) {
    const bool speech_end = run % 3 == 0;
    DecodeRequest request =
        plain(1 + run % 60, speech_end ? std::optional<float>(2.0f) : std::nullopt);
    request.armed = run % 2 == 0;
    request.context = {20, 21, 22, 23};
    request.hints = {30, 1, 31, 2};
    request.joins = {1};
    const StepFunction step = [&](std::span<const std::int64_t>, bool) {
      std::vector<float> logits(kVocab);
      for (float& l : logits) l = logit(rng);
      // Now and then one id stands out, so that texts and repeats occur.
      if (rng() % 2 == 0) logits[rng() % 60] += 12.0f;
      return std::expected<std::vector<float>, Error>(std::move(logits));
    };
    const auto got = decode_loop(rules(), kVocab, request, step);
    ASSERT_TRUE(got);
    const auto& ids = got->ids;
    ASSERT_LE(ids.size(), request.limit);
    ASSERT_GE(got->steps, ids.size());
    if (ids.empty()) continue;
    EXPECT_GE(ids[0], kTs);
    EXPECT_LE(ids[0], kTs + 50);
    TokenId latest = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      EXPECT_NE(ids[i], kEnd);
      EXPECT_NE(ids[i], TokenId{5});
      EXPECT_NE(ids[i], TokenId{51});
      if (ids[i] >= kTs) {
        EXPECT_GE(ids[i], latest) << "run " << run << " at " << i;
        latest = ids[i];
        // Never three timestamps in a row, nor two right at the start.
        if (i >= 2) {
          EXPECT_FALSE(ids[i - 1] >= kTs && ids[i - 2] >= kTs) << run;
        }
        if (i == 1) {
          EXPECT_LT(ids[0], kTs) << run;
        }
      } else if (i >= 2 && ids[i - 1] >= kTs) {
        // After a closing timestamp only ids from the end token up may follow.
        EXPECT_TRUE(ids[i - 2] >= kTs || ids[i] > kEnd)
            << run << ": " << ::testing::PrintToString(ids);
      }
    }
  }
}

}  // namespace
}  // namespace lumra::asr::whisper
