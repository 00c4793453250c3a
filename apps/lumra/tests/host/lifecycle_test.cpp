// One run at a time under real threads: starting over a run, retiring, stopping within
// a bound, ending, failing, pausing, and a lock left poisoned by an escaped failure.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "fakes.hpp"
#include "host/host.hpp"
#include "host/session.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::host {
namespace {

using namespace test;
using S = core::SessionState;

void start(Rig& r, EngineConfig c = config()) {
  r.host->start_run(std::move(c), std::nullopt, false, false, false);
}

std::ptrdiff_t index_of(const std::vector<std::string>& calls, std::string_view what,
                        std::size_t nth = 0) {
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (calls[i] == what && nth-- == 0) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

TEST(Lifecycle, ANewStartRetiresTheRunAndItsSessionEndsBeforeTheNextBegins) {
  Rig r;
  start(r);
  auto first = r.w.sessions->engine(0);
  ASSERT_TRUE(first);
  first->state(S::listening("Mic"));
  ASSERT_TRUE(eventually([&] { return !r.w.log->engine("state", "listening").empty(); }));
  EXPECT_TRUE(r.host->is_running());

  start(r);
  auto second = r.w.sessions->engine(1);
  ASSERT_TRUE(second);
  EXPECT_TRUE(first->dropped);
  auto calls = r.w.log->calls();
  EXPECT_LT(index_of(calls, "session.drop"), index_of(calls, "session.start", 1));
  // The old session can no longer reach the pages.
  first->send(line_event(99));
  second->send(line_event(5));
  ASSERT_TRUE(eventually([&] { return !r.w.log->engine("line").empty(); }));
  r.host->stop();
  auto lines = r.w.log->engine("line");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["id"], 5);
}

TEST(Lifecycle, ARunRetiredBeforeItsBodyBeganSkipsItAndOnlySetsItsDone) {
  Rig r;
  Gate ending;
  r.w.log->on_call([&](const std::string& c) {
    if (c == "own.follow 0") ending.wait();
  });
  start(r);
  ASSERT_TRUE(r.w.sessions->engine(0));
  start(r);  // waits for the first, which is held in its end steps
  ASSERT_TRUE(ending.wait_for_waiter());
  start(r);  // retires the second before its body could begin
  r.w.log->on_call(nullptr);
  ending.open();
  ASSERT_TRUE(r.w.sessions->engine(1));
  r.host->stop();
  EXPECT_EQ(r.w.sessions->started(), 2u);
  EXPECT_EQ(r.w.log->count("session.drop"), 2u);
}

TEST(Lifecycle, ARestartStormLeavesOneRunAndNoOldRunSpeaksAsTheNewOne) {
  Rig r;
  std::atomic<std::uint64_t> made{0};
  r.w.sessions->on_start = [&](FakeEngine& e) {
    // Every session says one line, numbered by the session.
    e.send(line_event(1000 * ++made));
  };
  for (int i = 0; i < 20; ++i) {
    r.host->add_restart();
    r.host->start_run(config(), std::nullopt, false, false, true);
    r.host->restart_done();
  }
  auto last = made.load();
  ASSERT_TRUE(eventually([&] {
    auto lines = r.w.log->engine("line");
    return !lines.empty() && lines.back()["id"] == 1000 * made.load();
  }));
  r.host->stop();
  auto lines = r.w.log->engine("line");
  for (std::size_t i = 1; i < lines.size(); ++i)
    EXPECT_LT(lines[i - 1]["id"].get<std::uint64_t>(), lines[i]["id"].get<std::uint64_t>());
  EXPECT_LE(last, 20u);
  EXPECT_EQ(r.w.log->count("session.start"), r.w.log->count("session.drop"));
  for (std::size_t i = 0; i < r.w.sessions->started(); ++i)
    EXPECT_TRUE(r.w.sessions->engine(i)->dropped);
}

TEST(Lifecycle, StopWhileStartingJoinsTheRunAndNothingIsLeftRunning) {
  Rig r;
  start(r);
  r.host->stop();
  EXPECT_FALSE(r.host->exists());
  EXPECT_FALSE(r.host->is_running());
  EXPECT_EQ(r.w.log->count("session.start"), r.w.log->count("session.drop"));
  r.host->stop();  // nothing stored: nothing happens
}

TEST(Lifecycle, IsStartingUntilTheFirstStateOtherThanLoading) {
  Rig r;
  Gate go;
  r.w.sessions->on_start = [&](FakeEngine&) { go.wait(); };
  start(r);
  EXPECT_TRUE(r.host->is_starting());  // no state yet
  go.open();
  auto e = r.w.sessions->engine(0);
  e->state(S::loading("speech recognition"));
  ASSERT_TRUE(eventually([&] { return !r.w.log->engine("state", "loading").empty(); }));
  EXPECT_TRUE(r.host->is_starting());
  e->state(S::listening("Mic"));
  ASSERT_TRUE(eventually([&] { return !r.host->is_starting(); }));
  EXPECT_TRUE(r.host->is_running());
}

TEST(Lifecycle, AFailedRunIsNotRunningAndEndingItStopsItAtOnce) {
  Rig r;
  start(r);
  auto e = r.w.sessions->engine(0);
  e->state(S::failed("internal error in recognition: boom"));
  ASSERT_TRUE(eventually([&] { return r.host->failed(); }));
  EXPECT_TRUE(r.host->exists());
  EXPECT_FALSE(r.host->is_running());
  EXPECT_FALSE(r.host->pause(true));
  r.host->end();
  EXPECT_TRUE(e->dropped);
  EXPECT_FALSE(r.host->exists());
  EXPECT_TRUE(e->taken<core::to_translator::FinishNotes>().empty());
  EXPECT_TRUE(r.w.card->opened().empty());
}

// A run whose thread has ended no longer counts as running, so a later start starts
// again instead of replaying what the dead run last said.
TEST(Lifecycle, ARunThatEndedByItselfIsNoLongerRunning) {
  Rig r;
  start(r);
  auto e = r.w.sessions->engine(0);
  e->state(S::listening("Mic"));
  ASSERT_TRUE(eventually([&] { return r.host->is_running(); }));
  e->close();
  ASSERT_TRUE(eventually([&] { return e->dropped.load(); }));
  ASSERT_TRUE(eventually([&] { return !r.host->is_running(); }));
  EXPECT_FALSE(r.host->exists());
  EXPECT_FALSE(r.host->in_meeting());
  EXPECT_FALSE(r.host->pause(true));
}

TEST(Lifecycle, ARefusedMicrophoneEndsTheRunAndALaterStartTriesAgain) {
  Rig r;
  r.w.sessions->refuse_microphone = true;
  auto mic = config();
  mic.input.played = false;  // the microphone, not the computer's sound
  start(r, mic);
  ASSERT_TRUE(eventually([&] { return !r.w.log->engine("state", "permission").empty(); }));
  auto denied = r.w.log->engine("state", "permission").front();
  EXPECT_EQ(denied["source"], "mic");
  EXPECT_EQ(denied["denied"], true);
  EXPECT_EQ(r.w.sessions->started(), 0u);
  ASSERT_TRUE(eventually([&] { return !r.host->is_running(); }));

  r.w.sessions->refuse_microphone = false;
  host::start(*r.host);  // the "start" command: no longer a replay of the denied state
  EXPECT_EQ(r.w.log->engine("state", "permission").size(), 1u);
  // The quiet settings have no models, so this start fails to configure: not a replay.
  EXPECT_EQ(r.w.log->engine("state", "failed").size(), 1u);
  start(r, mic);
  EXPECT_TRUE(r.w.sessions->engine(0));
}

TEST(Lifecycle, StopWithinLeavesABusyThreadAloneAtTheDeadline) {
  Rig r(true);
  Gate ending;
  r.w.log->on_call([&](const std::string& c) {
    if (c == "own.follow 0") ending.wait();
  });
  start(r);
  ASSERT_TRUE(r.w.sessions->engine(0));
  auto began = r.manual->now();
  auto stopping = std::async(std::launch::async, [&] { r.host->stop_within(10s); });
  {
    Ticker ticking(*r.manual, 20ms);
    ASSERT_EQ(stopping.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  }
  EXPECT_GE(r.manual->now() - began, 10s);
  EXPECT_FALSE(r.w.log->has("session.drop"));  // still in its end steps
  EXPECT_FALSE(r.host->exists());

  // The next run waits for the one left alone.
  start(r);
  EXPECT_EQ(r.w.sessions->started(), 1u);
  r.w.log->on_call(nullptr);
  ending.open();
  EXPECT_TRUE(r.w.sessions->engine(1));
  auto calls = r.w.log->calls();
  EXPECT_LT(index_of(calls, "session.drop"), index_of(calls, "session.start", 1));
}

TEST(Lifecycle, StopWithinJoinsARunThatFinishesInTime) {
  Rig r(true);
  start(r);
  auto e = r.w.sessions->engine(0);
  Ticker ticking(*r.manual, 20ms);
  r.host->stop_within(10s);
  EXPECT_TRUE(e->dropped);
}

TEST(Lifecycle, QuittingDuringAMeetingTracesItsEndOnce) {
  const std::string end = R"({"kind":"command","what":"end"})";
  for (bool ended_first : {false, true}) {
    SCOPED_TRACE(ended_first ? "ended by the user first" : "still listening");
    testing::TempDir dir("lumra-host");
    Rig r(true, std::make_shared<Tracer>(dir / "trace.log"));
    start(r);
    auto e = r.w.sessions->engine(0);
    ASSERT_TRUE(e);
    e->state(S::listening("Mic"));
    ASSERT_TRUE(eventually([&] { return r.host->is_running(); }));
    // The window shell writes the user's end itself; the host adds none to it.
    if (ended_first) r.host->end();
    Ticker ticking(*r.manual, 20ms);
    r.host->stop_within(10s);
    const std::string trace = testing::read_file(dir / "trace.log");
    std::size_t ends = 0;
    for (auto at = trace.find(end); at != std::string::npos; at = trace.find(end, at + 1)) ++ends;
    EXPECT_EQ(ends, ended_first ? 0u : 1u) << trace;
  }
}

TEST(Lifecycle, PauseFollowsTheUserAndTheHold) {
  Rig r;
  EXPECT_FALSE(r.host->pause(true));  // nothing running or starting
  EXPECT_FALSE(r.host->paused());
  start(r);
  auto e = r.w.sessions->engine(0);
  e->state(S::listening("Mic"));
  ASSERT_TRUE(eventually([&] { return r.host->controls().has_value(); }));
  EXPECT_TRUE(r.host->pause(true));
  EXPECT_TRUE(e->controls.is_paused());
  EXPECT_TRUE(r.host->pause(false));
  EXPECT_FALSE(e->controls.is_paused());
  r.host->set_held(true);
  EXPECT_TRUE(r.host->pause(false));
  EXPECT_TRUE(e->controls.is_paused());  // held: stays paused
}

TEST(Lifecycle, APauseDuringARestartKeepsTheNextSessionPaused) {
  Rig r;
  r.host->add_restart();
  EXPECT_TRUE(r.host->pause(true));  // no run yet, but a restart is in flight
  r.host->start_run(config(), std::nullopt, false, false, true);
  auto e = r.w.sessions->engine(0);
  EXPECT_TRUE(e->config.start_paused);
  EXPECT_TRUE(r.host->paused());
  r.host->restart_done();
  r.host->stop();
  start(r);  // a start with no restart in flight lifts the pause
  EXPECT_FALSE(r.w.sessions->engine(1)->config.start_paused);
  EXPECT_FALSE(r.host->paused());
}

TEST(Lifecycle, WhileMediaFileCaptionsUseTheEngineNoRunStarts) {
  Rig r;
  r.host->set_file_captions(true);
  start(r);
  EXPECT_FALSE(r.host->exists());
  EXPECT_TRUE(r.w.log->calls().empty());
}

TEST(Lifecycle, EndingBetweenTheRunsOfARestartForgetsTheMeetingAndTheRestartGivesUp) {
  Rig r;
  start(r);
  ASSERT_TRUE(r.w.sessions->engine(0));
  r.host->add_restart();
  r.host->stop();
  r.w.log->clear();
  r.host->end();
  EXPECT_TRUE(r.w.log->has("notes.end"));
  EXPECT_TRUE(r.w.log->has("subtitles.end"));
  r.host->start_run(config(), std::nullopt, false, false, true);
  r.host->restart_done();
  EXPECT_FALSE(r.host->exists());
  EXPECT_EQ(r.w.sessions->started(), 1u);
}

// A neighbour failing under the run lock leaves it poisoned: from then on the host
// starts nothing, stops nothing and answers every question negatively.
TEST(Lifecycle, APoisonedRunLockIsSeenAndNeverReused) {
  class Throwing : public RecContext {
   public:
    using RecContext::RecContext;
    void session_packs_clear() override { throw std::runtime_error("packs failed"); }
  };
  Rig r;
  Neighbours n = *r.w.neighbours();
  n.context = std::make_shared<Throwing>(r.w.log);
  EngineHost host(with_quiet(std::move(n)), nullptr, std::make_shared<Tracer>());
  EXPECT_THROW(host.start_run(config(), std::nullopt, false, false, false), std::runtime_error);
  host.start_run(config(), std::nullopt, false, false, false);
  host.start_preview();
  EXPECT_EQ(r.w.sessions->started(), 0u);
  EXPECT_FALSE(host.exists());
  EXPECT_FALSE(host.is_running());
  EXPECT_FALSE(host.in_meeting());
  host.end();
  host.stop();
  host.stop_within(10ms);
}

}  // namespace
}  // namespace lumra::host
