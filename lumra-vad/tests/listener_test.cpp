#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "lumra/testing/eventually.hpp"
#include "lumra/vad/listener.hpp"
#include "support.hpp"

namespace lumra::vad {
namespace {

using testing::Scripted;

constexpr float kVoice = 0.9f;
constexpr float kQuiet = 0.1f;

// Pushes frames until `count` have gone by, returning the outcomes.
std::vector<Outcome> push_n(Scripted& s, std::size_t count) {
  std::vector<Outcome> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(s.push());
  return out;
}

TEST(Listener, StartIsTheFrameBeginningMovedEarlierByThePad) {
  struct Case {
    std::size_t quiet_frames;
    std::uint64_t start;
  };
  for (Case c : {Case{0, 0}, Case{2, 0}, Case{3, 0}, Case{4, 448}, Case{10, 5120 - 1600}}) {
    Scripted s;
    s.add(kQuiet, c.quiet_frames);
    s.add(kVoice);
    auto out = push_n(s, c.quiet_frames + 1);
    for (std::size_t i = 0; i < c.quiet_frames; ++i) EXPECT_FALSE(out[i].boundary);
    ASSERT_TRUE(out.back().boundary) << c.quiet_frames;
    EXPECT_EQ(*out.back().boundary, Boundary::start(c.start)) << c.quiet_frames;
    EXPECT_TRUE(s.listener.triggered());
  }
}

// Speech on frames [0, 20), quiet after: End on the 10th frame after the first quiet one,
// then the unit closes once more than the closing silence has passed since the End.
TEST(Listener, EndAndCloseFollowTheSilenceRules) {
  struct Case {
    std::uint32_t sooner;  // 0: none
    std::size_t close_after;
  };
  for (Case c : {Case{0, 32}, Case{700, 22}, Case{900, 29}}) {
    Scripted s;
    s.add(kVoice, 20);
    s.add(kQuiet, 200);
    auto out = push_n(s, 30);
    ASSERT_EQ(out[0].boundary, Boundary::start(0));
    for (std::size_t i = 1; i < 30; ++i) EXPECT_FALSE(out[i].boundary) << i;
    if (c.sooner) s.listener.close_sooner(c.sooner);
    Outcome end = s.push();  // frame 30
    ASSERT_TRUE(end.boundary);
    EXPECT_EQ(*end.boundary, Boundary::end(20 * 512 + 1600));
    EXPECT_FALSE(s.listener.triggered());
    EXPECT_FALSE(end.unit);
    for (std::size_t i = 1; i < c.close_after; ++i) {
      Outcome o = s.push();
      ASSERT_FALSE(o.unit) << "frame " << i << " after the end, close " << c.sooner;
    }
    Outcome closing = s.push();
    ASSERT_TRUE(closing.unit) << c.sooner;
    EXPECT_EQ(closing.unit->start, 0u);
    EXPECT_EQ(closing.unit->samples.size(), (31 + c.close_after) * 512);
    EXPECT_TRUE(s.listener.speech().empty());
    EXPECT_EQ(s.listener.close_ms(), kNormalCloseMs);
    EXPECT_EQ(s.listener.total(), (31 + c.close_after) * 512);
  }
}

TEST(Listener, HoveringScoresNeitherEndNorRestartTheSilence) {
  Scripted s;
  s.add(kVoice, 5);
  s.add(0.4f, 300);
  for (const auto& o : push_n(s, 305)) {
    EXPECT_FALSE(o.unit);
    if (o.boundary) {
      EXPECT_TRUE(o.boundary->is_start());
    }
  }
  EXPECT_TRUE(s.listener.triggered());

  // The silence counts from the first quiet frame even across hovering frames.
  Scripted h;
  h.add(kVoice, 5);
  h.add(kQuiet, 3);
  h.add(0.45f, 4);
  h.add(kQuiet, 10);
  auto out = push_n(h, 22);
  for (std::size_t i = 1; i < 15; ++i) EXPECT_FALSE(out[i].boundary) << i;
  EXPECT_EQ(out[15].boundary, Boundary::end(5 * 512 + 1600));
}

TEST(Listener, UnitHoldsPrerollAndNormalisedAudio) {
  Scripted s;
  s.add(kQuiet, 10);
  s.add(kVoice, 5);
  s.add(kQuiet, 100);
  std::optional<Unit> unit;
  for (int i = 0; i < 115 && !unit; ++i) unit = s.push(0.1f).unit;
  ASSERT_TRUE(unit);
  EXPECT_EQ(unit->start, 7u * 512);  // three frames of pre-roll
  // A constant 0.1 signal is brought to half of full scale.
  for (float x : unit->samples) ASSERT_FLOAT_EQ(x, 0.5f);

  // After a reset only what was heard since counts as pre-roll.
  Scripted r;
  r.add(kQuiet, 10);
  push_n(r, 10);
  r.listener.reset();
  EXPECT_EQ(r.script->clears, 1);
  EXPECT_EQ(r.listener.total(), 0u);
  EXPECT_EQ(r.listener.normalizer().level(), Normalizer::kInitialLevel);
  EXPECT_EQ(r.listener.scores().size(), 0u);
  r.add(kQuiet);
  r.add(kVoice);
  auto out = push_n(r, 2);
  EXPECT_EQ(out[1].boundary, Boundary::start(0));
  EXPECT_EQ(r.listener.start(), 0u);
  EXPECT_EQ(r.listener.speech().size(), 1024u);
}

TEST(Listener, LongUnitIsCutAtTheLongestPauseOfItsLaterHalf) {
  // 375 frames reach 12 s. Dips: two frames at 100 (earlier half), one frame at 300,
  // two frames at 250 and three at 330 (the longest), all too short to end speech.
  Scripted s;
  std::vector<float> scores(400, kVoice);
  for (int i : {100, 101, 300, 250, 251, 330, 331, 332}) scores[i] = kQuiet;
  for (float p : scores) s.add(p);
  std::vector<Outcome> out = push_n(s, 400);
  for (std::size_t i = 0; i < 374; ++i) ASSERT_FALSE(out[i].unit) << i;
  ASSERT_TRUE(out[374].unit);
  EXPECT_EQ(out[374].unit->start, 0u);
  EXPECT_EQ(out[374].unit->samples.size(), 330u * 512 + 768);
  EXPECT_EQ(s.listener.start(), 330u * 512 + 768);
  for (std::size_t i = 375; i < 400; ++i) EXPECT_FALSE(out[i].unit);
}

TEST(Listener, LongUnitWithoutPauseIsClosedWhole) {
  Scripted s;
  std::vector<float> scores(380, kVoice);
  scores[200] = kQuiet;  // one frame is not a pause
  scores[300] = kQuiet;
  for (float p : scores) s.add(p);
  auto out = push_n(s, 380);
  ASSERT_TRUE(out[374].unit);
  EXPECT_EQ(out[374].unit->samples.size(), 192000u);
  EXPECT_TRUE(s.listener.speech().size() == 5 * 512);
  EXPECT_EQ(s.listener.start(), 192000u);
}

TEST(Listener, ScoresOlderThanSixteenSecondsAreForgotten) {
  Scripted s;
  s.add(kQuiet, 3);
  s.add(kVoice, 600);
  push_n(s, 500);
  EXPECT_EQ(s.listener.pause_near(0, 600 * 512), std::optional<std::uint64_t>(768));
  s.push();
  EXPECT_EQ(s.listener.scores().base(), 512u);
  EXPECT_EQ(s.listener.pause_near(0, 600 * 512), std::optional<std::uint64_t>(512 + 512));
  push_n(s, 2);
  EXPECT_FALSE(s.listener.pause_near(0, 600 * 512));
}

// A pause is a run of scores below the voice threshold less 0.15 (0.35 by default).
TEST(Listener, PausesAreScoresBelowTheThresholdLessFifteenHundredths) {
  for (auto [score, pause] : {std::pair{0.345f, true}, std::pair{0.355f, false}}) {
    Scripted s;
    s.add(kVoice, 4);
    s.add(score, 3);
    s.add(kVoice, 4);
    push_n(s, 11);
    EXPECT_EQ(s.listener.pause_near(0, 11 * 512).has_value(), pause) << score;
  }
}

TEST(Listener, FailedScoreChangesNothingButTheLevel) {
  Scripted s;
  s.add(kVoice, 4);
  s.add(kQuiet, 3);
  push_n(s, 7);
  const auto total = s.listener.total();
  const auto speech = s.listener.speech().size();
  s.script->fail_next = "model broke";
  auto failed = s.listener.push(std::vector<float>(512, 0.8f));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "model broke");
  EXPECT_EQ(s.listener.total(), total);
  EXPECT_EQ(s.listener.speech().size(), speech);
  EXPECT_EQ(s.listener.scores().size(), 7u);
  EXPECT_TRUE(s.listener.triggered());
  // The silence still counts from the first quiet frame: End on frame 14.
  s.add(kQuiet, 10);
  auto out = push_n(s, 8);
  for (int i = 0; i < 7; ++i) EXPECT_FALSE(out[i].boundary);
  EXPECT_EQ(out[7].boundary, Boundary::end(4 * 512 + 1600));
}

TEST(Listener, CloseSoonerOnlyShortensAndLastsUntilTheNextStart) {
  Scripted s;
  s.listener.close_sooner(1500);
  EXPECT_EQ(s.listener.close_ms(), kNormalCloseMs);
  s.listener.close_sooner(700);
  EXPECT_EQ(s.listener.close_ms(), 700u);
  s.listener.close_sooner(900);
  EXPECT_EQ(s.listener.close_ms(), 700u);
  s.add(kVoice);
  s.push();
  EXPECT_EQ(s.listener.close_ms(), kNormalCloseMs);
  s.listener.close_sooner(700);
  s.listener.use_turns(false);
  EXPECT_EQ(s.listener.close_ms(), kNormalCloseMs);
  s.listener.close_sooner(700);
  s.listener.use_turns(false);  // unchanged: nothing happens
  EXPECT_EQ(s.listener.close_ms(), 700u);
  s.listener.reset();
  EXPECT_EQ(s.listener.close_ms(), kNormalCloseMs);
}

TEST(Listener, PauseWithinTakesTheLatestFinishedRun) {
  Scripted s;
  std::vector<float> scores(60, kVoice);
  for (int i : {10, 11, 30, 31, 45, 46, 47, 58, 59}) scores[i] = kQuiet;
  for (float p : scores) s.add(p);
  push_n(s, 60);
  EXPECT_EQ(s.listener.pause_within(0, 60 * 512, 0), std::optional<std::uint64_t>(45 * 512 + 768));
  EXPECT_EQ(s.listener.pause_within(0, 40 * 512, 0), std::optional<std::uint64_t>(31 * 512));
  EXPECT_EQ(s.listener.pause_within(0, 60 * 512, 1536),
            std::optional<std::uint64_t>(45 * 512 + 768));
  EXPECT_FALSE(s.listener.pause_within(0, 60 * 512, 2000));
  EXPECT_EQ(s.listener.pause_near(0, 60 * 512), std::optional<std::uint64_t>(45 * 512 + 768));
}

TEST(ListenerCuts, SpansOnlyOnClosingFramesAndOpenWhileGathering) {
  auto script = std::make_shared<testing::Script>();
  ListenerCuts cuts(Listener::with_scorer(std::make_unique<testing::ScriptedScorer>(script),
                                          Thresholds{}, kNormalCloseMs, kLongestUnitMs));
  for (int i = 0; i < 5; ++i) script->scores.push_back(kQuiet);
  for (int i = 0; i < 10; ++i) script->scores.push_back(kVoice);
  std::vector<float> frame(512, 0.05f);
  std::vector<std::pair<std::size_t, Span>> spans;
  for (std::size_t i = 0; i < 100; ++i) {
    auto r = cuts.push(frame);
    ASSERT_TRUE(r);
    if (*r) spans.emplace_back(i, **r);
    if (i < 5) {
      EXPECT_FALSE(cuts.open());
    }
    if (i >= 5 && i < 57) {
      EXPECT_EQ(cuts.open(), std::optional<std::uint64_t>(2 * 512)) << i;
    }
  }
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].first, 57u);  // End on frame 25, closed 32 frames later
  EXPECT_EQ(spans[0].second, (Span{2 * 512, 58 * 512}));
  EXPECT_FALSE(cuts.open());

  script->fail_next = "broken";
  auto err = cuts.push(frame);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message(), "broken");
}

// --- the end-of-turn model inside the listener -------------------------------------

bool wait_for_answer(const Listener& l) {
  return lumra::testing::eventually(
      [&] { return l.turns() && l.turns()->answers_waiting() > 0; });
}

// Speech for 20 frames, then quiet up to the End frame (frame 30).
void speak_until_end(Scripted& s) {
  s.add(kVoice, 20);
  s.add(kQuiet, 500);
  auto out = push_n(s, 31);
  ASSERT_TRUE(out.back().boundary && out.back().boundary->is_end());
}

Turns answering(std::expected<float, Error> answer,
                std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>()) {
  auto turns = Turns::start([answer, calls](std::span<const float>) {
    ++*calls;
    return answer;
  });
  if (!turns) throw std::runtime_error(turns.error().message());
  return std::move(*turns);
}

TEST(ListenerTurns, TurnGoingOnWaitsForTheLongerSilence) {
  Scripted s;
  s.listener.set_turns(answering(0.2f));
  speak_until_end(s);
  ASSERT_TRUE(wait_for_answer(s.listener));
  s.push();
  EXPECT_EQ(s.listener.close_ms(), kTurnGoesOnCloseMs);
  s.listener.close_sooner(700);
  EXPECT_EQ(s.listener.close_ms(), kTurnGoesOnCloseMs);
  for (int i = 2; i < 57; ++i) ASSERT_FALSE(s.push().unit) << i;
  auto closing = s.push();
  ASSERT_TRUE(closing.unit);
  EXPECT_EQ(s.listener.close_ms(), kNormalCloseMs);
}

TEST(ListenerTurns, FinishedTurnClosesTheUnitAtOnce) {
  Scripted s;
  s.listener.set_turns(answering(0.9f));
  speak_until_end(s);
  ASSERT_TRUE(wait_for_answer(s.listener));
  auto out = s.push();
  ASSERT_TRUE(out.unit);
  EXPECT_EQ(out.unit->start, 0u);
  EXPECT_EQ(out.unit->samples.size(), 32u * 512);
  EXPECT_FALSE(s.listener.turns()->pending_id());
  EXPECT_FALSE(s.listener.turns()->asked());
  for (int i = 0; i < 40; ++i) EXPECT_FALSE(s.push().unit);
}

TEST(ListenerTurns, SwitchedOffTurnsAreNotAsked) {
  Scripted s;
  auto calls = std::make_shared<std::atomic<int>>();
  s.listener.set_turns(answering(0.9f, calls));
  s.listener.use_turns(false);
  speak_until_end(s);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(*calls, 0);
  EXPECT_EQ(s.listener.turns()->counter(), 0u);
}

TEST(ListenerTurns, ResetAndSwitchingDropTheQuestionButKeepTheWorker) {
  for (int way = 0; way < 2; ++way) {
    Scripted s;
    s.listener.set_turns(answering(0.9f));
    speak_until_end(s);
    ASSERT_TRUE(s.listener.turns()->pending_id());
    ASSERT_TRUE(s.listener.turns()->asked());
    if (way == 0) {
      s.listener.reset();
    } else {
      s.listener.use_turns(false);
    }
    EXPECT_FALSE(s.listener.turns()->pending_id());
    EXPECT_FALSE(s.listener.turns()->asked());
    EXPECT_TRUE(s.listener.turns()->asking());
    // The late answer finds no question and closes nothing.
    ASSERT_TRUE(wait_for_answer(s.listener));
    s.listener.use_turns(true);
    EXPECT_FALSE(s.push().unit);
    EXPECT_EQ(s.listener.turns()->answers_waiting(), 0u);
  }
}

TEST(ListenerTurns, ModelErrorIsReportedOnceAndListeningGoesOn) {
  Scripted s;
  auto calls = std::make_shared<std::atomic<int>>();
  s.listener.set_turns(answering(std::unexpected(Error("invalid endpoint probability")), calls));
  speak_until_end(s);
  ASSERT_TRUE(wait_for_answer(s.listener));
  auto failed = s.push();
  ASSERT_TRUE(failed.turn_error);
  EXPECT_EQ(*failed.turn_error, "invalid endpoint probability");
  EXPECT_FALSE(s.listener.turns()->asking());
  // The fixed closing silence still closes the unit: 32 frames after the End.
  for (int i = 2; i < 32; ++i) {
    auto o = s.push();
    EXPECT_FALSE(o.turn_error);
    ASSERT_FALSE(o.unit) << i;
  }
  EXPECT_TRUE(s.push().unit);
  // A later pause asks nothing.
  s.script->scores.clear();
  s.add(kVoice, 5);
  s.add(kQuiet, 100);
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(s.push().turn_error);
  EXPECT_EQ(s.listener.turns()->counter(), 1u);
  EXPECT_EQ(*calls, 1);
}

TEST(ListenerTurns, EnableTurnsKeepsTheListenerOnLoadError) {
  Scripted s;
  auto r = s.listener.enable_turns("/nonexistent/smart-turn-v3.1-cpu.onnx");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message().empty());
  EXPECT_EQ(s.listener.turns(), nullptr);
  speak_until_end(s);
}

}  // namespace
}  // namespace lumra::vad
