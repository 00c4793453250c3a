// Practice sessions over a scripted model and a manual clock.
#include <gtest/gtest.h>

#include "support.hpp"

namespace lumra::meeting::rehearsal::test {
namespace {

using Step = Scripted::Step;

TEST(Session, ThreeQuestionsThreeAnswersThenNoMore) {
  World w;
  w.chat->then_text("```json\n" + kQuestions + "\n```");
  auto started = w.start();
  ASSERT_TRUE(started) << started.error().dump();
  EXPECT_EQ(base::dump_json(*started),
            R"({"answers":[],"feedback":[],"generation":1,"id":7,"questions":["Q1?","Q2?","Q3?"],)"
            R"("remaining":300})");
  w.clock.advance(10s);
  for (int i = 1; i <= 3; ++i) {
    w.chat->then_text(feedback("f" + std::to_string(i)));
    auto r = w.coach->answer(7, "answer " + std::to_string(i));
    ASSERT_TRUE(r) << r.error().dump();
    EXPECT_EQ((*r)["generation"], i + 1);
    EXPECT_EQ((*r)["answers"].size(), static_cast<std::size_t>(i));
    EXPECT_EQ((*r)["feedback"].back()["intentSummary"], "f" + std::to_string(i));
    EXPECT_EQ((*r)["remaining"], 290);
  }
  auto fourth = w.coach->answer(7, "one more");
  ASSERT_FALSE(fourth);
  EXPECT_EQ(base::dump_json(fourth.error()), R"({"code":"invalid-input","generation":4,"id":7})");
  EXPECT_EQ(w.joins.load(), 1) << "the lease keeps its server for the session";

  const auto calls = w.chat->calls();
  ASSERT_EQ(calls.size(), 4u);
  for (const auto& c : calls) {
    EXPECT_TRUE(c.base_model) << "the base model answers, never the language adapter";
    EXPECT_EQ(c.max_tokens, 1100u);
    ASSERT_EQ(c.messages.size(), 2u);
    EXPECT_EQ(c.messages[0].role, tr::ChatRole::System);
    EXPECT_EQ(c.messages[1].role, tr::ChatRole::User);
  }
  EXPECT_EQ(calls[0].messages[0].content, kQuestionsPrompt);
  EXPECT_EQ(calls[0].messages[1].content,
            R"({"language":"en","languageName":"English","scenario":"A budget review"})");
  EXPECT_EQ(calls[2].messages[0].content, kFeedbackPrompt);
  EXPECT_EQ(calls[2].messages[1].content,
            R"({"answer":"answer 2","language":"en","languageName":"English","question":"Q2?",)"
            R"("scenario":"A budget review"})");
}

TEST(Session, OneCorrectiveRetryCarriesTheRawAnswer) {
  World w;
  w.chat->then_text("not json");
  w.chat->then_text(kQuestions);
  ASSERT_TRUE(w.start());
  auto calls = w.chat->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].messages[0].content,
            std::string(kQuestionsPrompt) + std::string(kRetrySuffix));
  EXPECT_EQ(calls[1].messages[1].content,
            R"({"input":{"language":"en","languageName":"English","scenario":"A budget review"},)"
            R"("priorResponse":"not json"})");

  // Twice malformed: refused, the session stays without what it asked for.
  w.chat->then_text("{}");
  w.chat->then_text("[]");
  auto r = w.coach->answer(7, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(base::dump_json(r.error()), R"({"code":"malformed","generation":2,"id":7})");
  EXPECT_EQ(w.chat->count(), 4u);
  w.chat->then_text(feedback("ok"));
  auto again = w.coach->answer(7, "x");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["answers"].size(), 1u);
}

TEST(Session, RefusalsBeforeAnyModelWork) {
  World w;
  const std::string at_limit(2000, 's');
  struct Case {
    std::string scenario;
    std::string language;
    std::string code;
  } cases[] = {
      {"", "en", "invalid-input"},
      {" \n\t", "en", "invalid-input"},
      {at_limit + "s", "en", "invalid-input"},
      {"ok", "fr", "unsupported-language"},
      {"ok", "EN", "unsupported-language"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code + " " + c.language);
    auto r = w.start(3, c.scenario, c.language);
    ASSERT_FALSE(r);
    EXPECT_EQ(base::dump_json(r.error()), R"({"code":")" + c.code + R"(","generation":0,"id":3})");
  }
  EXPECT_EQ(w.chat->count(), 0u);
  EXPECT_FALSE(w.coach->session_id());

  // Exactly at the limits is fine.
  w.chat->then_text(kQuestions);
  ASSERT_TRUE(w.start(3, at_limit, "ja"));
  w.chat->then_text(feedback("a"));
  EXPECT_TRUE(w.coach->answer(3, std::string(3000, 'a')));
  auto too_long = w.coach->answer(3, std::string(3001, 'a'));
  EXPECT_EQ(code_of(too_long), "invalid-input");
  EXPECT_EQ(code_of(w.coach->answer(3, "  ")), "invalid-input");

  // Another session's id: stale, and the refusal names no generation of ours.
  auto other = w.coach->answer(4, "hello");
  ASSERT_FALSE(other);
  EXPECT_EQ(base::dump_json(other.error()), R"({"code":"stale","generation":0,"id":4})");
}

TEST(Session, AnsweringBeforeTheQuestionsArrived) {
  World w;
  w.missing = true;
  // The session is installed even though its questions cannot be asked.
  EXPECT_EQ(code_of(w.start()), "models-missing");
  EXPECT_EQ(w.coach->session_id(), 7u);
  EXPECT_EQ(w.joins.load(), 0);
  EXPECT_EQ(code_of(w.coach->answer(7, "early")), "invalid-input");
}

TEST(Session, MeetingsComeFirst) {
  World w;
  w.meeting = true;
  EXPECT_EQ(code_of(w.start()), "meeting-active");
  EXPECT_FALSE(w.coach->session_id());
  w.meeting = false;

  // A run being started counts before the engine host reports it.
  auto lower = w.coach->meeting_start();
  EXPECT_EQ(code_of(w.start()), "meeting-active");
  lower();
  lower();  // lowering twice lowers once
  w.chat->then_text(kQuestions);
  ASSERT_TRUE(w.start(8));

  // A meeting starting removes the session and tells the window.
  auto again = w.coach->meeting_start();
  EXPECT_FALSE(w.coach->session_id());
  auto events = w.seen();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "rehearsal-suspended");
  EXPECT_EQ(base::dump_json(events[0].second), R"({"id":8})");
  w.meeting = true;
  EXPECT_EQ(code_of(w.coach->answer(8, "x")), "meeting-active");
  again();
  w.meeting = false;
  EXPECT_EQ(code_of(w.coach->answer(8, "x")), "stale");
}

TEST(Session, ModelBusyOnlyWhenARunLeavesNoRoom) {
  World w;
  w.engine = true;
  w.fits = false;
  EXPECT_EQ(code_of(w.start()), "model-busy");
  EXPECT_EQ(w.joins.load(), 0);
  // Live translation's server of this configuration runs: the coach joins it.
  w.running = true;
  w.chat->then_text(kQuestions);
  EXPECT_TRUE(w.start());
  EXPECT_EQ(w.joins.load(), 1);
}

TEST(Session, AFailedChatMakesTheNextRequestJoinAgain) {
  World w;
  w.chat->then_text(kQuestions);
  ASSERT_TRUE(w.start());
  w.chat->then(Step::Fail);
  EXPECT_EQ(code_of(w.coach->answer(7, "a")), "generation-failed");
  w.chat->then_text(feedback("b"));
  EXPECT_TRUE(w.coach->answer(7, "a"));
  EXPECT_EQ(w.joins.load(), 2);
}

TEST(Session, ASecondAnswerSupersedesTheFirst) {
  World w;
  w.chat->then_text(kQuestions);
  ASSERT_TRUE(w.start());
  w.chat->then(Step::Block);
  auto first = std::async(std::launch::async, [&] { return w.coach->answer(7, "first"); });
  ASSERT_TRUE(testing::eventually([&] { return w.chat->count() == 2; }));
  w.chat->then_text(feedback("second"));
  auto second = w.coach->answer(7, "second");
  auto r1 = first.get();
  EXPECT_EQ(code_of(r1), "stale");
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["answers"], Json::array({"second"}));
  EXPECT_EQ((*second)["generation"], 3);
}

TEST(Session, ASecondAnswerEndsTheFirstOnesWaitForTheModelAtOnce) {
  World w;
  w.chat->then_text(kQuestions);
  ASSERT_TRUE(w.start());
  w.chat->then(Step::Fail);  // the lease lets its server go: the next answer joins again
  EXPECT_EQ(code_of(w.coach->answer(7, "a")), "generation-failed");
  w.slow_joins = 1;
  auto first = std::async(std::launch::async, [&] { return w.coach->answer(7, "first"); });
  ASSERT_TRUE(testing::eventually([&] { return w.joins.load() == 2; }));
  w.chat->then_text(feedback("second"));
  auto second = w.coach->answer(7, "second");
  ASSERT_TRUE(second) << second.error().dump();
  // The clock never moved: only the second answer ended the first one's wait.
  const bool ended = first.wait_for(2min) == std::future_status::ready;
  if (!ended) w.coach->stop();  // its server's end lets it go, or the test would hang
  ASSERT_TRUE(ended) << "the first answer still waits for the model";
  EXPECT_EQ(code_of(first.get()), "stale");
  EXPECT_EQ((*second)["answers"], Json::array({"second"}));
  EXPECT_EQ(w.chat->count(), 3u) << "the first answer never reached the model";
}

TEST(Session, TwoStartsInARowOnlyTheSecondCounts) {
  World w;
  w.chat->then(Step::Block);
  auto first = w.start_later(1);
  ASSERT_TRUE(testing::eventually([&] { return w.chat->count() == 1; }));
  w.chat->then_text(kQuestions);
  auto second = w.start(2);
  ASSERT_TRUE(second);
  const std::string code = code_of(first.get());
  EXPECT_TRUE(code == "stale" || code == "stopped") << code;
  EXPECT_EQ(w.coach->session_id(), 2u);
  w.coach->stop();
  EXPECT_FALSE(w.coach->session_id());
  EXPECT_EQ(code_of(w.coach->answer(2, "x")), "stale");
}

TEST(Session, WaitsWithGrowingPausesThenTimesOut) {
  World w;
  for (int i = 0; i < 20; ++i) w.chat->then(Step::Nothing);
  auto done = w.start_later();
  const std::vector<std::chrono::milliseconds> pauses = {1s, 2s, 4s, 8s, 8s, 8s, 8s, 8s, 8s, 5s};
  for (std::size_t k = 0; k < pauses.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(testing::eventually([&] { return w.event_count() == k + 1; }));
    // The request pauses beside the session's expiry thread.
    ASSERT_TRUE(w.clock.wait_for_sleepers(2));
    w.clock.advance(pauses[k] - 1ms);
    ASSERT_TRUE(w.clock.wait_until_woken());
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(w.event_count(), k + 1) << "asked again before the pause was over";
    w.clock.advance(1ms);
  }
  auto r = done.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(base::dump_json(r.error()), R"({"code":"timeout","generation":1,"id":7})");
  for (const auto& [event, payload] : w.seen()) {
    EXPECT_EQ(event, "rehearsal-waiting");
    EXPECT_EQ(base::dump_json(payload), R"({"generation":1,"id":7})");
  }
  EXPECT_EQ(w.event_count(), 10u);
  EXPECT_EQ(w.coach->session_id(), 7u) << "a timeout leaves the session";
}

TEST(Session, ExpiryDuringARequestAnswersExpiredAndLetsTheServerGo) {
  World w;
  w.chat->then_text(kQuestions);
  ASSERT_TRUE(w.start());
  w.clock.advance(250s);
  w.chat->then(Step::Block);
  auto pending = std::async(std::launch::async, [&] { return w.coach->answer(7, "slow"); });
  ASSERT_TRUE(testing::eventually([&] { return w.chat->count() == 2; }));
  ASSERT_TRUE(w.clock.wait_for_sleepers(1));
  w.clock.advance(50s);
  EXPECT_EQ(code_of(pending.get()), "expired");
  // The session's server is given back at once; the coach holds it no more.
  EXPECT_TRUE(testing::eventually([&] { return w.chat.use_count() == 1; }));
  // Its expiry thread removes the session; later answers find none.
  EXPECT_TRUE(testing::eventually([&] { return !w.coach->session_id(); }));
  EXPECT_EQ(code_of(w.coach->answer(7, "late")), "stale");
}

TEST(Session, AnAnswerPastTheDeadlineBeforeTheExpiryThreadRan) {
  World w;
  w.chat->then_text(kQuestions);
  ASSERT_TRUE(w.start());
  // Hold the expiry thread off: the clock jumps while no step of it can run first.
  w.clock.advance(300s);
  const std::string code = code_of(w.coach->answer(7, "late"));
  EXPECT_TRUE(code == "expired" || code == "stale") << code;
  EXPECT_TRUE(testing::eventually([&] { return !w.coach->session_id(); }));
  EXPECT_EQ(w.chat->count(), 1u);
}

}  // namespace
}  // namespace lumra::meeting::rehearsal::test
