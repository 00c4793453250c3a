#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "lumra/testing/asr/fake.hpp"
#include "lumra/engine/listen/cuts.hpp"
#include "lumra/engine/listen/levels.hpp"
#include "lumra/engine/listen/speech.hpp"

namespace lumra::engine::listen {
namespace {

// Pauses as a table: the answer for each (from, to, least) window, and every window asked.
class TablePauses final : public Pauses {
 public:
  std::map<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>, std::uint64_t> within_at;
  std::optional<std::uint64_t> near_at;
  mutable std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> asked;

  std::optional<std::uint64_t> within(std::uint64_t from, std::uint64_t to,
                                      std::uint64_t least) const override {
    asked.emplace_back(from, to, least);
    auto found = within_at.find({from, to, least});
    if (found == within_at.end()) return std::nullopt;
    return found->second;
  }
  std::optional<std::uint64_t> near(std::uint64_t from, std::uint64_t to) const override {
    asked.emplace_back(from, to, 0);
    return near_at;
  }
};

asr::Transcript tokens(std::vector<std::pair<std::string, float>> list) {
  asr::Transcript t;
  for (auto& [text, time] : list) t.tokens.push_back({text, std::nullopt, time});
  return t;
}

TEST(Text, SaysSomethingAndUnsure) {
  EXPECT_TRUE(says_something("a"));
  EXPECT_TRUE(says_something("안"));
  EXPECT_TRUE(says_something("²"));
  EXPECT_FALSE(says_something("... ?!"));
  EXPECT_FALSE(says_something("\u00a9"));
  asr::Transcript t;
  for (float s : {-0.1f, -0.9f, -0.2f}) t.tokens.push_back({" w", s, 0});
  EXPECT_TRUE(mostly_unsure(t));
  t.tokens.push_back({" w", -0.1f, 0});
  EXPECT_FALSE(mostly_unsure(t));
  t.tokens = {{" w", -0.9f, 0}, {" w", -0.9f, 0}, {" x", std::nullopt, 0}};
  EXPECT_FALSE(mostly_unsure(t)) << "fewer than three scored tokens";
}

TEST(Turns, PauseNeedsThreeSecondsAndRetriesShorter) {
  std::vector<float> a(47999), b(48000);
  TablePauses pauses;
  EXPECT_EQ(turns::pause({a, 100}, pauses), std::nullopt);
  EXPECT_TRUE(pauses.asked.empty());
  pauses.within_at[{100 + 24000, 100 + 48000 - 24000, 3200}] = 24100;
  EXPECT_EQ(turns::pause({b, 100}, pauses), std::nullopt);
  EXPECT_EQ(turns::pause({b, 100}, pauses, true), std::optional<std::uint64_t>(24100));
}

TEST(Turns, SureIdentification) {
  EXPECT_EQ(turns::sure(asr::LanguageGuess{"en-US", 0.81f}), std::optional<std::string>("en"));
  EXPECT_EQ(turns::sure(asr::LanguageGuess{"EN", 0.9f}), std::optional<std::string>("en"));
  EXPECT_EQ(turns::sure(asr::LanguageGuess{"en", 0.79f}), std::nullopt);
  EXPECT_EQ(turns::sure(std::nullopt), std::nullopt);
}

TEST(Turns, EachPauseIsLookedAtAtMostTwice) {
  auto [r, script] = asr::FakeRecognizer::make();
  turns::Turns list;
  TablePauses pauses;
  // 5 s unit starting at 0 with a pause at 3 s: a 2 s tail.
  std::vector<float> unit(80000);
  pauses.within_at[{24000, 56000, 6400}] = 48000;
  script->identify_answer(std::optional(asr::LanguageGuess{"ko", 0.5f}));
  EXPECT_EQ(list.find(*r, {unit, 0}, pauses), std::nullopt);
  EXPECT_EQ(script->count("identify"), 1u);
  EXPECT_EQ(list.find(*r, {unit, 0}, pauses), std::nullopt);
  EXPECT_EQ(script->count("identify"), 1u) << "the same short tail is not asked again";
  // The unit grew: 3 s of tail now; identified again, this time surely.
  std::vector<float> longer(96000);
  pauses.within_at[{24000, 72000, 6400}] = 48000;
  script->identify_answer(std::optional(asr::LanguageGuess{"ko", 0.9f}));
  auto turn = list.find(*r, {longer, 0}, pauses);
  EXPECT_EQ(script->count("identify"), 3u);
  EXPECT_EQ(turn, std::nullopt) << "both sides said ko";
  std::vector<float> longest(112000);
  pauses.within_at[{24000, 88000, 6400}] = 48000;
  EXPECT_EQ(list.find(*r, {longest, 0}, pauses), std::nullopt);
  EXPECT_EQ(script->count("identify"), 3u) << "a settled pause gives no further turn";
}

TEST(Turns, DifferentLanguagesMakeATurn) {
  int calls = 0;
  turns::Turns list;
  TablePauses pauses;
  std::vector<float> unit(112000);
  pauses.within_at[{1000 + 24000, 1000 + 112000 - 24000, 6400}] = 50000;
  // The tail is identified first, then the head.
  struct Halves final : asr::Recognizer {
    int* calls;
    std::string debug_text() const override { return "halves"; }
    std::expected<asr::Transcript, asr::Error> recognize(std::span<const float>) override {
      return asr::Transcript{};
    }
    bool repeats() const override { return true; }
    std::expected<std::optional<asr::LanguageGuess>, asr::Error> identify(
        std::span<const float>) override {
      return std::optional(asr::LanguageGuess{(*calls)++ == 0 ? "ko" : "en", 0.9f});
    }
  } halves;
  halves.calls = &calls;
  auto turn = list.find(halves, {unit, 1000}, pauses);
  ASSERT_TRUE(turn);
  EXPECT_EQ(*turn, (turns::Turn{"en", "ko", 50000}));
}

TEST(CutPoint, PreciseTimingKeepsTargetRoughSnapsIntoUnit) {
  TablePauses pauses;
  pauses.near_at = 50000 + 3200;
  EXPECT_EQ(cut_point(160000, 10000, 50000, false, pauses), 50000u);
  EXPECT_TRUE(pauses.asked.empty());
  EXPECT_EQ(cut_point(160000, 10000, 50000, true, pauses), 53200u);
  EXPECT_EQ(pauses.asked.back(), std::make_tuple(45200ull, 66000ull, 0ull));
  pauses.near_at = 10000;
  EXPECT_EQ(cut_point(160000, 10000, 12000, true, pauses), 10001u) << "never on the start";
  EXPECT_EQ(pauses.asked.back(), std::make_tuple(10000ull, 28000ull, 0ull));
  pauses.near_at.reset();
  EXPECT_EQ(cut_point(160000, 10000, 12000, true, pauses), 12000u);
}

TEST(CutRules, UnpunctuatedEnd) {
  TablePauses pauses;
  auto said = tokens({{"안녕", 0.0f}});
  pauses.within_at[{24000, 80000 - 5600, 8000}] = 40000;
  EXPECT_EQ(unpunctuated_end("ko-KR", 80000, 0, said, pauses), std::optional<std::uint64_t>(40000));
  EXPECT_EQ(unpunctuated_end("en", 80000, 0, said, pauses), std::nullopt);
  EXPECT_EQ(unpunctuated_end("ko", 80000, 0, tokens({{"...", 0}}), pauses), std::nullopt);
  EXPECT_EQ(unpunctuated_end("ja", 29600, 0, said, pauses), std::nullopt) << "empty window";
}

TEST(CutRules, StreamedEndAtSevenSeconds) {
  auto said = tokens({{" one", 0.0f}, {" two,", 1.0f}, {" three", 2.0f}, {" four", 5.0f}});
  struct Case {
    std::size_t length;
    bool short_pause;
    std::optional<std::uint64_t> cut;
  } cases[] = {
      {110400, true, std::nullopt},   // 6.9 s
      {112000, true, 30000},          // a 0.2 s pause
      {112000, false, 24000},         // the gap after the comma: (1.0 + 2.0) / 2 s
  };
  for (const auto& c : cases) {
    TablePauses pauses;
    if (c.short_pause) pauses.within_at[{24000, c.length - 5600, 3200}] = 30000;
    std::vector<float> unit(c.length);
    EXPECT_EQ(streamed_end(true, {unit, 0}, said, pauses), c.cut) << c.length;
    EXPECT_EQ(streamed_end(false, {unit, 0}, said, pauses), std::nullopt);
  }
}

TEST(CutRules, EndMarkCut) {
  std::vector<float> unit(64000);
  struct Case {
    asr::Transcript transcript;
    std::uint64_t mark;
    std::optional<std::string> language;
    std::optional<std::pair<std::uint64_t, std::size_t>> cut;
  } cases[] = {
      // A stand-alone full stop ends the sentence: halfway to the next token's start.
      {tokens({{" Hi", 0.0f}, {".", 0.5f}, {" Next", 2.0f}}), 24000, "en", std::pair{28000ull, 2ul}},
      // "Mr." holds letters: no sentence end in English.
      {tokens({{" Mr.", 0.0f}, {" Smith", 2.0f}}), 16000, "en", std::nullopt},
      // The same in Japanese is cut all the same.
      {tokens({{" Mr.", 0.0f}, {" Smith", 2.0f}}), 16000, "ja", std::pair{24000ull, 1ul}},
      // Every token before the mark: 0.15 s after it.
      {tokens({{"今日", 0.0f}, {"。", 0.5f}}), 20000, "ja", std::pair{22400ull, 2ul}},
      // Nothing before the mark, or a mark outside the unit.
      {tokens({{" Hi", 2.0f}}), 16000, "en", std::nullopt},
      {tokens({{" Hi.", 0.0f}}), 0, "en", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(end_mark_cut({unit, 0}, c.transcript, c.mark, c.language), c.cut)
        << c.transcript.text() << " at " << c.mark;
  }
}

TEST(VoiceChange, AsksTheSpeakerThreadUntilTheDeadline) {
  auto [to, from] = base::unbounded<core::ToSpeakers>();
  std::vector<float> unit(64000);
  TablePauses pauses;
  pauses.within_at[{19200, 64000 - 19200, 4800}] = 30000;
  const auto& clock = base::real_clock();
  std::jthread answer([&] {
    auto q = from.recv_timeout(std::chrono::seconds(2));
    ASSERT_TRUE(q);
    auto& voices = std::get<core::to_speakers::Voices>(*q);
    EXPECT_EQ(voices.head.size(), 30000u);
    EXPECT_EQ(voices.tail.size(), 34000u);
    (void)voices.answer.send(true);
  });
  EXPECT_EQ(voice_change::find({unit, 0}, pauses, to, voice_change::deadline(clock), clock),
            std::optional<std::uint64_t>(30000));
  answer.join();
  // Nobody answers: no change, within the 400 ms.
  const auto before = clock.now();
  EXPECT_EQ(voice_change::find({unit, 0}, pauses, to, voice_change::deadline(clock), clock),
            std::nullopt);
  EXPECT_LT(clock.now() - before, std::chrono::milliseconds(900));
}

TEST(Levels, SilenceNeedsRememberedQuietFrames) {
  quiet::Levels levels;
  EXPECT_FALSE(levels.silent(0, 1000)) << "nothing remembered is never silence";
  std::vector<float> quiet(512, 0.000999f), loud(512, 0.0f);
  loud[100] = 0.001f;
  levels.push(512, quiet);
  levels.push(1024, loud);
  EXPECT_TRUE(levels.silent(0, 512));
  EXPECT_FALSE(levels.silent(0, 513));
  EXPECT_FALSE(levels.silent(2000, 3000));
  levels.push(512, quiet);
  EXPECT_EQ(levels.size(), 1u) << "a restarted listener empties the ring";
  for (std::uint64_t i = 2; i < 700; ++i) levels.push(i * 512, quiet);
  EXPECT_EQ(levels.size(), quiet::Levels::kKept);
}

TEST(Closing, EarlyRecognitionLifecycle) {
  closing::Closing c;
  EXPECT_FALSE(c.heard(vad::Boundary::end(5000)));
  EXPECT_TRUE(c.pending());
  EXPECT_TRUE(c.arm(1000, 8000));
  c.ran_ahead(std::string("en"), asr::fake_transcript("hello"));
  vad::Unit shorter{std::vector<float>(7999), 1000};
  EXPECT_FALSE(c.closed(shorter, true));
  EXPECT_EQ(c.take_ahead(1000, 8000, std::string("en")), std::nullopt);

  c.heard(vad::Boundary::end(5000));
  c.arm(1000, 8000);
  c.ran_ahead(std::string("en"), asr::fake_transcript("hello"));
  vad::Unit grown{std::vector<float>(9000), 1000};
  EXPECT_TRUE(c.closed(grown, true));
  EXPECT_EQ(grown.samples.size(), 8000u);
  EXPECT_EQ(c.take_ahead(1000, 8000, std::string("ko")), std::nullopt) << "another language";
  EXPECT_EQ(c.take_ahead(1000, 8000, std::string("en")), std::nullopt) << "the slot was emptied";

  c.heard(vad::Boundary::end(5000));
  c.arm(1000, 8000);
  EXPECT_TRUE(c.heard(vad::Boundary::start(6000))) << "speech resumed after arming";
  EXPECT_FALSE(c.arm(0, 176000));
  EXPECT_FALSE(c.armed());
}

TEST(Noise, ByProfile) {
  auto pack = *core::pack("en-ko");
  asr::Transcript unsure;
  unsure.mean_logprob = -1.5f;
  asr::Transcript plain;
  struct Case {
    bool viewing, unclear;
    const asr::Transcript* t;
    std::string text;
    std::optional<std::uint8_t> reason;
  } cases[] = {
      {false, true, &unsure, "...", std::nullopt},
      {true, true, &plain, "hello", 0},
      {true, false, &unsure, "hello", 1},
      {true, false, &plain, "?!", 2},
      {true, false, &plain, "", 2},
      {true, false, &plain, "hello there", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(viewing::noise(c.viewing, pack, c.unclear, *c.t, c.text), c.reason) << c.text;
}

TEST(Heat, ReadsAtMostThree) {
  heat::set(9);
  EXPECT_EQ(heat::current(), 3);
  heat::set(0);
  EXPECT_EQ(heat::current(), 0);
}

TEST(Pace, JudgesOnceThenWaitsForItsOwner) {
  pace::Pace p;
  p.judging_backlog = 2;
  p.judging_first = std::chrono::seconds(5);
  p.judging_second = std::chrono::seconds(8);
  const auto t0 = base::Instant{} + std::chrono::hours(1);
  pace::Queued first{1, t0};
  EXPECT_EQ(p.observe(t0 + std::chrono::seconds(4), 3, first, std::nullopt), std::nullopt);
  EXPECT_EQ(p.observe(t0 + std::chrono::seconds(5), 3, first, std::nullopt),
            std::optional<bool>(false));
  EXPECT_EQ(p.observe(t0 + std::chrono::seconds(6), 3, first, std::nullopt), std::nullopt);
  p.a = true;
  EXPECT_EQ(p.observe(t0 + std::chrono::seconds(7), 3, first, std::nullopt),
            std::optional<bool>(true));
  EXPECT_EQ(p.counter, 1u);
  p.watermark_set = true;
  p.watermark = 1;
  p.a = true;
  EXPECT_EQ(p.observe(t0 + std::chrono::seconds(9), 3, first, std::nullopt), std::nullopt);
}

TEST(Texts, EndsASentence) {
  struct Case {
    std::string text;
    bool ends;
  } cases[] = {{"He said \"yes.\"", true}, {"and then...", false}, {"정말？", true},
               {"fine!  ", true},          {"\")", false},          {"", false},
               {"no end", false},          {"終わり。", true}};
  for (const auto& c : cases) EXPECT_EQ(ends_a_sentence(c.text), c.ends) << c.text;
}

TEST(Texts, SentenceStart) {
  EXPECT_EQ(sentence_start("  hello there", true), "  Hello there");
  EXPECT_EQ(sentence_start("iPhone is new", true), "iPhone is new");
  EXPECT_EQ(sentence_start("hello", false), "hello");
  EXPECT_EQ(sentence_start("émile", true), "Émile");
  EXPECT_EQ(sentence_start("ßig", true), "SSig");
  EXPECT_EQ(sentence_start("", true), "");
}

}  // namespace
}  // namespace lumra::engine::listen
