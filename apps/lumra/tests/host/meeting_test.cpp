// One meeting across engine restarts, and the engine kept for the end card.

#include "host/meeting.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "fakes.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "meeting/feature/meetings.hpp"

namespace lumra::host {
namespace {

using namespace test;
using S = core::SessionState;
namespace ev = core::event;

TEST(Meeting, SawRaisesTheNextLinePastCaptionIdsOnly) {
  auto m = MeetingOn::make(false);
  m.next_line->store(10);
  const std::pair<Json, std::uint64_t> table[] = {
      {{{"kind", "line"}, {"id", 41}}, 42},
      {{{"kind", "line"}, {"id", 5}}, 42},
      {{{"kind", "notes"}, {"id", 100}}, 42},
      {{{"kind", "draft"}, {"id", -3}}, 42},
      {{{"kind", "partial"}, {"id", 50.0}}, 42},
      {{{"kind", "discard"}, {"id", "60"}}, 42},
      {{{"kind", "partial"}, {"id", 60}}, 61},
      {{{"kind", "discard"}, {"id", std::numeric_limits<std::uint64_t>::max()}},
       std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& [object, next] : table) {
    m.saw(object);
    EXPECT_EQ(m.next_line->load(), next) << object;
  }
}

TEST(Meeting, CiteQuotesTheCardsLinesOfAFoundAnswer) {
  auto slot = std::make_shared<base::Poisonable<std::optional<Card>>>();
  Json answer{{"outcome", "found"}, {"lines", {3, 99, "x", -1, 3.0}}};
  cite(slot, answer);
  EXPECT_FALSE(answer.contains("quotes"));  // no card held
  **slot->lock() = Card{std::nullopt, {{3, {{"id", 3}, {"source", "Hi"}}}}, {}};
  cite(slot, answer);
  EXPECT_EQ(answer["quotes"], Json::array({{{"id", 3}, {"source", "Hi"}}}));
  Json no_lines{{"outcome", "found"}};
  cite(slot, no_lines);
  EXPECT_EQ(no_lines["quotes"], Json::array());
  Json other{{"outcome", "not-said"}, {"lines", {3}}};
  cite(slot, other);
  EXPECT_FALSE(other.contains("quotes"));
}

TEST(Meeting, CardNotes) {
  Json notes{{"kind", "notes"}};
  struct Case {
    std::optional<Json> notes;
    bool final, taken;
    std::optional<Json> expected;
  };
  const Case table[] = {
      {std::nullopt, false, true, std::nullopt},
      {notes, true, true, Json{{"kind", "notes"}, {"final", true}}},
      {notes, false, true, notes},
      {std::nullopt, false, false, Json{{"off", true}}},
      {std::nullopt, true, false, Json{{"final", true}, {"off", true}}},
      {notes, false, false, Json{{"kind", "notes"}, {"off", true}}},
  };
  for (const auto& c : table) EXPECT_EQ(card_notes(c.notes, c.final, c.taken), c.expected);
}

// Two runs of one meeting: the second continues it while a restart is in flight.
struct TwoRuns {
  explicit TwoRuns(bool manual = false) : r(manual) {}
  Rig r;
  void first(EngineConfig c = config()) {
    r.host->start_run(std::move(c), std::nullopt, false, false, false);
    e1 = r.w.sessions->engine(0);
    e1->send(line_event(1));
    e1->send(line_event(2));
    e1->send(line_event(3));
    ASSERT_TRUE(eventually([&] { return r.w.log->engine("line").size() == 3; }));
  }
  void restart(EngineConfig c = config(), bool as_restart = true) {
    if (as_restart) r.host->add_restart();
    r.host->stop();
    r.host->start_run(std::move(c), std::nullopt, false, false, as_restart);
    if (as_restart) r.host->restart_done();
    e2 = r.w.sessions->engine(1);
    ASSERT_TRUE(e2);
  }
  std::shared_ptr<FakeEngine> e1, e2;
};

std::vector<std::string> begins(const Log& log) {
  std::vector<std::string> out;
  for (const auto& c : log.calls())
    if (c.starts_with("subtitles.begin") || c.starts_with("notes.begin")) out.push_back(c);
  return out;
}

TEST(Meeting, ARestartContinuesTheMeetingIntoTheSameNotesAndSubtitles) {
  TwoRuns t;
  t.first();
  ASSERT_TRUE(t.e1->config.so_far);
  auto first = begins(*t.r.w.log);
  t.r.w.log->clear();
  t.restart();
  EXPECT_EQ(t.e2->config.first_line_id, 4u);
  EXPECT_EQ(t.e2->config.so_far, t.e1->config.so_far);
  // Neither the notes file nor the subtitle session ended between the runs.
  EXPECT_FALSE(t.r.w.log->has("notes.end"));
  EXPECT_FALSE(t.r.w.log->has("subtitles.end"));
  ASSERT_TRUE(eventually([&] { return begins(*t.r.w.log).size() == 2; }));
  EXPECT_EQ(begins(*t.r.w.log), first);  // the same start time
}

TEST(Meeting, ARestartIntoViewingBeginsANewMeeting) {
  TwoRuns t;
  t.first();
  auto memory = t.e1->config.so_far;
  memory->kept = std::make_unique<core::MeetingSoFar>();
  auto viewing = config();
  viewing.viewing_profile = true;
  t.restart(viewing);
  EXPECT_EQ(t.e2->config.first_line_id, 0u);
  EXPECT_FALSE(t.e2->config.so_far);  // a viewing meeting shares no memory
  EXPECT_FALSE(memory->kept);         // the old meeting's memory is forgotten
  EXPECT_TRUE(t.r.w.log->has("notes.end"));
}

TEST(Meeting, AStartByTheUserAlwaysBeginsANewMeeting) {
  TwoRuns t;
  t.first();
  t.restart(config(), false);
  EXPECT_EQ(t.e2->config.first_line_id, 0u);
  EXPECT_NE(t.e2->config.so_far, t.e1->config.so_far);
}

// The pages' clock counts from the meeting's first listening: every listening state names
// it, the one replayed to a window opened later and the restarted run's too; a new
// meeting counts from its own.
TEST(Meeting, EveryListeningStateNamesTheMeetingsFirstListening) {
  TwoRuns t(true);
  const base::WallTime at = std::chrono::system_clock::from_time_t(1767000000);
  auto since = [&] { return t.r.w.log->engine("state", "listening").back().value("since", 0ull); };
  auto listen = [&](FakeEngine& e, std::size_t n) {
    e.send(core::state_event(S::listening("USB Mic")));
    ASSERT_TRUE(eventually([&] { return t.r.w.log->engine("state", "listening").size() == n; }));
  };
  t.r.manual->set_wall(at);
  t.first();
  listen(*t.e1, 1);
  const std::uint64_t first = 1767000000000ull;
  EXPECT_EQ(since(), first);
  t.r.manual->set_wall(at + 24s);
  t.e1->send(core::state_event(S::paused()));
  listen(*t.e1, 2);
  EXPECT_EQ(since(), first) << "listening again after a pause";
  t.r.host->replay();
  ASSERT_TRUE(eventually([&] { return t.r.w.log->engine("state", "listening").size() == 3; }));
  EXPECT_EQ(since(), first) << "the state a window opened mid-meeting is given";
  {
    Ticker ticking(*t.r.manual, 20ms);  // the ending run waits on the clock
    t.restart();
  }
  listen(*t.e2, 4);
  EXPECT_EQ(since(), first) << "the restarted run of the same meeting";
  t.r.manual->set_wall(at + 60s);
  {
    Ticker ticking(*t.r.manual, 20ms);
    t.restart(config(), false);
  }
  listen(*t.r.w.sessions->engine(2), 5);
  EXPECT_GE(since(), first + 60000) << "a new meeting";
}

// The user ends a meeting, the final notes come, and the card keeps the engine.
struct Ended {
  explicit Ended(bool manual = false) : r(manual) {}
  void end_with_notes() {
    r.w.meetings->lines = {{3, {{"kind", "line"}, {"id", 3}}}};
    r.host->start_run(config(), std::nullopt, false, false, false);
    e = r.w.sessions->engine(0);
    e->send(line_event(3));
    ASSERT_TRUE(eventually([&] { return !r.w.log->engine("line").empty(); }));
    r.host->end();
    ASSERT_TRUE(eventually([&] { return e->controls.finishing->load(); }));
    e->send(ev::FinalNotes{});
    ASSERT_TRUE(eventually([&] { return !std::holds_alternative<NoCard>(r.host->card_engine()); }));
  }
  Rig r;
  std::shared_ptr<FakeEngine> e;
};

TEST(Meeting, TheEndCardAnswersQuestionsWithTheQuotedLinesUntilReleased) {
  Ended t;
  t.end_with_notes();
  EXPECT_TRUE(std::holds_alternative<Controls>(t.r.host->card_engine()));
  EXPECT_FALSE(t.r.host->in_meeting());  // told to end and keeping the card
  EXPECT_TRUE(t.r.w.card->opened().at(0).ask);
  t.e->send(ev::Answer{1, "Who?", "found", "Mirel", {3, 99}, {}, {}, std::nullopt});
  t.e->send(line_event(8));  // only answers are relayed now
  t.e->send(ev::Answer{2, "Why?", "not-said", std::nullopt, {}, {}, {}, std::nullopt});
  ASSERT_TRUE(eventually([&] { return t.r.w.log->engine("answer").size() == 2; }));
  auto answers = t.r.w.log->engine("answer");
  EXPECT_EQ(answers[0]["quotes"], Json::array({{{"kind", "line"}, {"id", 3}}}));
  EXPECT_FALSE(answers[1].contains("quotes"));
  EXPECT_EQ(t.r.w.log->engine("line").size(), 1u);

  t.r.host->release_card(false);
  ASSERT_TRUE(eventually([&] { return t.e->dropped.load(); }));
  EXPECT_TRUE(std::holds_alternative<NoCard>(t.r.host->card_engine()));
  bool closed = false;
  for (const auto& c : t.r.w.log->calls()) closed |= c.starts_with("card.close_ask ");
  EXPECT_TRUE(closed);
}

// The program's meetings feature behind the host: a run's lines reach the saved file and
// its end card holds the meeting.
TEST(Meeting, ARunsLinesReachTheNotesFileAndItsCard) {
  testing::TempDir dir;
  auto real = std::make_shared<meeting::Meetings>();
  Rig r;
  r.host.reset();
  r.w.real_meetings = real;
  r.host = std::make_unique<EngineHost>(r.w.neighbours(), nullptr, std::make_shared<Tracer>());
  r.host->start_run(config(), std::nullopt, false, false, false);
  auto e = r.w.sessions->engine(0);
  e->send(line_event(1));
  ASSERT_TRUE(eventually([&] { return real->notes_lines().size() == 1; }));
  ASSERT_TRUE(real->saving_set(dir.path(), true, true, std::nullopt));
  ASSERT_TRUE(real->mark_moment(1));
  e->send(line_event(2));
  e->send(line_event(3));
  const auto started = real->saving_path();
  ASSERT_TRUE(started);
  ASSERT_TRUE(eventually([&] {
    auto doc = Json::parse(testing::read_file(*started), nullptr, false);
    return doc.is_object() && doc.value("transcript", Json::array()).size() == 3;
  }));
  r.host->end();
  ASSERT_TRUE(eventually([&] { return e->controls.finishing->load(); }));
  e->send(ev::FinalNotes{});
  ASSERT_TRUE(eventually([&] { return !r.w.card->opened().empty(); }));
  EndCard card = r.w.card->opened().at(0);
  EXPECT_TRUE(card.saving);
  ASSERT_EQ(card.marks.size(), 1u);
  EXPECT_EQ(card.marks[0]["id"], 1);
  ASSERT_TRUE(real->ended_store(card.notes, card.marks, card.translation, card.started, card.saving,
                                card.ask, card.languages));
  Json shown = real->ended_card();
  EXPECT_EQ(shown["saved"], true);
  EXPECT_EQ(shown["lines"], 3);
  EXPECT_EQ(shown["marks"].size(), 1u);
  EXPECT_EQ(shown["ask"], card.ask);
  EXPECT_EQ(shown["no_notes"], "little");  // final notes came, but with nothing in them
  // The meeting ended: its file stays as written, with the mark.
  ASSERT_TRUE(eventually([&] { return !real->notes_saving_on(); }));
  Json doc = Json::parse(testing::read_file(*started));
  EXPECT_EQ(doc["transcript"].size(), 3u);
  EXPECT_EQ(doc["marks"].size(), 1u);
}

TEST(Meeting, TheCardsEngineIsLetGoAfter300SecondsWithoutAQuestion) {
  Ended t(true);
  {
    Ticker ticking(*t.r.manual, 150ms);
    t.end_with_notes();
  }
  auto kept_at = t.r.manual->now();
  t.r.manual->advance(299s);
  std::this_thread::sleep_for(300ms);  // several looks at the card
  EXPECT_FALSE(t.e->dropped);
  (void)t.r.host->card_engine();  // a question: the card is used again
  t.r.manual->advance(299s);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(t.e->dropped);
  t.r.manual->advance(1s);
  ASSERT_TRUE(eventually([&] { return t.e->dropped.load(); }));
  EXPECT_GE(t.r.manual->now() - kept_at, 599s);
}

TEST(Meeting, ReleasingTheCardForTheModelsRetiresTheRunAndWaitsForIt) {
  Ended t;
  t.end_with_notes();
  t.r.host->release_card(true);
  EXPECT_TRUE(t.e->dropped);
  t.r.host->release_card(true);  // no run in its card phase: nothing
}

TEST(Meeting, ANewStartEndsTheCardKeepingFirst) {
  Ended t;
  t.end_with_notes();
  t.r.host->start_run(config(), std::nullopt, false, false, false);
  ASSERT_TRUE(t.r.w.sessions->engine(1));
  EXPECT_TRUE(t.e->dropped);
}

// Stop listening, then start again before the final notes came: the ended meeting still
// gets its card, with the notes it had, before the new meeting begins.
TEST(Meeting, AStartWhileTheEndedMeetingWaitsForItsNotesStillGivesItsCard) {
  Rig r;
  r.host->start_run(config(), std::nullopt, false, false, false);
  auto e = r.w.sessions->engine(0);
  e->send(ev::Notes{core::Notes{}});
  e->send(line_event(3));
  ASSERT_TRUE(eventually([&] { return !r.w.log->engine("line").empty(); }));
  r.host->end();
  ASSERT_TRUE(eventually([&] { return e->controls.finishing->load(); }));
  r.host->start_run(config(), std::nullopt, false, false, false);
  ASSERT_TRUE(r.w.sessions->engine(1));
  EXPECT_TRUE(e->dropped);
  auto cards = r.w.card->opened();
  ASSERT_EQ(cards.size(), 1u);
  ASSERT_TRUE(cards[0].notes);
  EXPECT_FALSE(cards[0].notes->contains("final")) << "cut short";
  EXPECT_FALSE(cards[0].ask);
  EXPECT_TRUE(std::holds_alternative<NoCard>(r.host->card_engine()));
  auto calls = r.w.log->calls();
  auto card = std::find(calls.begin(), calls.end(), "card.open ask=0");
  auto second = std::find(card, calls.end(), "session.start");
  EXPECT_NE(second, calls.end()) << "the card comes before the next meeting's session";
  r.host->stop();
  EXPECT_EQ(r.w.card->opened().size(), 1u) << "a stop that no start follows shows none";
}

TEST(Meeting, AViewingMeetingShowsItsCardWithoutQuestions) {
  Rig r;
  r.w.settings->change([](Settings& s) { s.profile = "viewing"; });
  r.host->start_run(config(), std::nullopt, false, false, false);
  auto e = r.w.sessions->engine(0);
  r.host->end();
  ASSERT_TRUE(eventually([&] { return e->controls.finishing->load(); }));
  e->send(ev::FinalNotes{});
  ASSERT_TRUE(eventually([&] { return e->dropped.load(); }));
  ASSERT_EQ(r.w.card->opened().size(), 1u);
  EXPECT_FALSE(r.w.card->opened()[0].ask);
  EXPECT_TRUE(std::holds_alternative<NoCard>(r.host->card_engine()));
}

// A run whose card window has not answered yet must not hold up a thread that joins it:
// that thread may be the one that opens windows.
TEST(Meeting, StoppingWhileTheCardWindowHasNotAnsweredGivesUpTheCard) {
  Ended t;
  t.r.w.card->hold = true;
  t.r.host->start_run(config(), std::nullopt, false, false, false);
  auto e = t.r.w.sessions->engine(0);
  t.r.host->end();
  ASSERT_TRUE(eventually([&] { return e->controls.finishing->load(); }));
  e->send(ev::FinalNotes{});
  ASSERT_TRUE(eventually([&] { return !t.r.w.card->opened().empty(); }));
  t.r.host->stop();  // returns although the window never answered
  EXPECT_TRUE(e->dropped);
  auto card = t.r.w.card->opened()[0];
  EXPECT_TRUE(card.given_up && card.given_up->load());
  t.r.w.card->release(true);  // a late answer changes nothing
  EXPECT_TRUE(std::holds_alternative<NoCard>(t.r.host->card_engine()));
}

}  // namespace
}  // namespace lumra::host
