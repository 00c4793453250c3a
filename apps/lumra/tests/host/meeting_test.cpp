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
  auto m = MeetingOn::make();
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

// A switch to watching and back restarts the engine twice; the meeting stays one: its
// ids go on, its start and notes file stay, and its lines are kept as one catch-up.
TEST(Meeting, ASwitchIntoWatchingAndBackKeepsOneMeeting) {
  TwoRuns t;
  t.first();
  auto memory = t.e1->config.so_far;
  memory->kept = std::make_unique<core::MeetingSoFar>();
  auto first = begins(*t.r.w.log);
  t.r.w.log->clear();
  auto viewing = config();
  viewing.viewing_profile = true;
  t.restart(viewing);
  EXPECT_EQ(t.e2->config.first_line_id, 4u);
  EXPECT_FALSE(t.e2->config.so_far);  // watching shares no memory
  EXPECT_TRUE(memory->kept);          // but the meeting's is kept for its notes
  t.e2->send(line_event(4));
  ASSERT_TRUE(eventually([&] { return t.r.w.log->engine("line").size() == 1; }));
  EXPECT_TRUE(t.r.w.log->has("notes.feed(viewing) line"));  // a video's line is not kept

  t.r.host->add_restart();
  t.r.host->stop();
  t.r.host->start_run(config(), std::nullopt, false, false, true);
  t.r.host->restart_done();
  auto e3 = t.r.w.sessions->engine(2);
  ASSERT_TRUE(e3);
  EXPECT_EQ(e3->config.first_line_id, 5u);
  EXPECT_EQ(e3->config.so_far, memory);
  e3->send(line_event(5));
  ASSERT_TRUE(eventually([&] { return t.r.w.log->engine("line").size() == 2; }));
  EXPECT_FALSE(t.r.w.log->has("notes.end"));
  EXPECT_FALSE(t.r.w.log->has("subtitles.end"));
  ASSERT_TRUE(eventually([&] { return begins(*t.r.w.log).size() == 4; }));
  for (const auto& b : begins(*t.r.w.log))  // the same start time throughout
    EXPECT_NE(std::find(first.begin(), first.end(), b), first.end()) << b;
  // Every line of the meeting is kept under the first run's number, none under another.
  EXPECT_TRUE(t.r.w.log->has("missed.1 line"));
  EXPECT_FALSE(t.r.w.log->has("missed.2 line"));
  EXPECT_FALSE(t.r.w.log->has("missed.3 line"));
}

// A run that starts while the meeting's previous run still finishes leaves that run room
// below its own ids: the lines of both are each once, the old run's before the new one's.
TEST(Meeting, TwoRunsOfOneMeetingMakingLinesAtOnceNeverShareAnId) {
  auto m = MeetingOn::make();
  auto seen = [&](std::uint64_t id, std::string_view kind = "line") {
    Json j{{"kind", kind}, {"id", id}};
    m.saw(j);
    return id;
  };
  std::uint64_t a = m.begin_lines();
  EXPECT_EQ(a, 0u);
  std::vector<std::uint64_t> old_run, new_run;
  for (std::uint64_t id = a; id < a + 5; ++id) old_run.push_back(seen(id));
  seen(a + 5, "partial");  // being said at the restart

  std::uint64_t b = m.begin_lines();  // the old run has not ended
  EXPECT_GE(b, a + 5 + 1);
  // Interleaved: the old run's pending line and two it still makes of what it had heard,
  // between the new run's first lines.
  std::uint64_t next_old = a + 5, next_new = b;
  for (int turn = 0; turn < 6; ++turn) {
    if (turn % 2 == 0) {
      new_run.push_back(seen(next_new++));
    } else {
      old_run.push_back(seen(next_old++));
    }
  }
  m.end_lines();
  for (int i = 0; i < 3; ++i) new_run.push_back(seen(next_new++));
  std::vector<std::uint64_t> all = old_run;
  all.insert(all.end(), new_run.begin(), new_run.end());
  std::vector<std::uint64_t> sorted = all;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "an id twice";
  EXPECT_LT(old_run.back(), new_run.front()) << "the old run's lines come first";
  EXPECT_LE(next_old, b) << "within the room left";

  // A run that starts after the last one ended goes on right after the meeting's last id.
  m.end_lines();
  EXPECT_EQ(m.begin_lines(), next_new);
  m.end_lines();
  m.end_lines();  // one end too many changes nothing
  EXPECT_EQ(m.begin_lines(), next_new);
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

// The preview's card answers from the last line it keeps (none without lines); once the
// card is let go it keeps no line, and a question then has none to rest on.
TEST(Meeting, AfterTheEndCardIsLetGoTheLineItAsksAboutIsNone) {
  const std::pair<Lines, std::optional<std::uint64_t>> table[] = {
      {{{3, {{"id", 3}}}, {7, {{"id", 7}}}}, 7},
      {{}, std::nullopt},
  };
  for (const auto& [lines, last] : table) {
    Rig r;
    r.w.meetings->lines = lines;
    r.host->start_preview();
    r.host->end();
    ASSERT_TRUE(eventually(
        [&] { return std::holds_alternative<CardWithoutControls>(r.host->card_engine()); }));
    EXPECT_EQ(r.host->card_last_line(), last);
    r.host->release_card(false);
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<NoCard>(r.host->card_engine()); }));
    EXPECT_EQ(r.host->card_last_line(), std::nullopt) << lines.size() << " lines";
  }
}

// The rig's host made again over the program's own meetings feature, which it answers.
std::shared_ptr<meeting::Meetings> with_real_meetings(Rig& r) {
  auto real = std::make_shared<meeting::Meetings>();
  r.host.reset();
  r.w.real_meetings = real;
  r.host = std::make_unique<EngineHost>(r.w.neighbours(), nullptr, std::make_shared<Tracer>());
  return real;
}

// The program's meetings feature behind the host: a run's lines reach the saved file and
// its end card holds the meeting.
TEST(Meeting, ARunsLinesReachTheNotesFileAndItsCard) {
  testing::TempDir dir;
  Rig r;
  auto real = with_real_meetings(r);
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

// The card window as the program holds it: what the host tells the card goes to the
// meetings feature, and every change leaves a copy of the card then stored.
class FeatureCard : public CardOpener {
 public:
  explicit FeatureCard(std::shared_ptr<meeting::Meetings> meetings)
      : meetings_(std::move(meetings)) {}
  void open(EndCard c, std::function<void(bool)> shown) override {
    bool made = meetings_->ended_store(c.notes, c.marks, c.translation, c.started, c.saving, c.ask,
                                       c.languages);
    if (made) told();
    shown(made);
  }
  void making(std::uint64_t started) override {
    if (meetings_->ended_making(started)) told();
  }
  void unmade(std::uint64_t started) override {
    if (meetings_->ended_unmade(started)) told();
  }
  std::vector<Json> cards() {
    std::lock_guard lk(mu_);
    return cards_;
  }

 private:
  void told() {
    std::lock_guard lk(mu_);
    cards_.push_back(meetings_->ended_card());
  }
  std::shared_ptr<meeting::Meetings> meetings_;
  std::mutex mu_;
  std::vector<Json> cards_;
};

// Meetings that end one after another behind a host over the meetings feature and its
// card, as the program has them.
struct InARow {
  InARow()
      : real(std::make_shared<meeting::Meetings>()), card(std::make_shared<FeatureCard>(real)) {
    r.host.reset();
    r.w.real_meetings = real;
    Neighbours n = *r.w.neighbours();
    n.card = card;
    r.host = std::make_unique<EngineHost>(std::make_shared<const Neighbours>(std::move(n)), nullptr,
                                          std::make_shared<Tracer>());
  }
  // The `i`-th meeting (from 0), with `lines` lines, told to end: its notes are awaited.
  std::shared_ptr<FakeEngine> ended(std::size_t i, std::uint64_t lines = 1) {
    r.host->start_run(config(), std::nullopt, false, false, false);
    auto e = r.w.sessions->engine(i);
    if (!e) return nullptr;
    for (std::uint64_t id = 1; id <= lines; ++id) e->send(line_event(100 * i + id));
    if (!eventually([&] { return real->notes_lines().size() == lines; })) return nullptr;
    if (saved) (void)real->saving_set(dir.path(), true, false, std::nullopt);
    r.host->end();
    if (!eventually([&] { return e->controls.finishing->load(); })) return nullptr;
    return e;
  }
  // The first meeting ends with its card shown.
  void first_card() {
    auto e = ended(0);
    ASSERT_TRUE(e);
    e->send(ev::FinalNotes{});
    ASSERT_TRUE(eventually([&] { return card->cards().size() == 1; }));
  }
  Rig r;
  testing::TempDir dir;
  bool saved = false;
  std::shared_ptr<meeting::Meetings> real;
  std::shared_ptr<FeatureCard> card;
};

std::uint64_t started_of(const Json& card) { return card.value("started", std::uint64_t{0}); }

// Two meetings in a row with the first one's card left open: from the second End on, the
// card names the second meeting, as being made while its notes are awaited and then
// whole; never the first one's notes, saving or questions.
TEST(Meeting, AnOpenEndCardShowsTheNextMeetingFromItsEndOn) {
  InARow m;
  m.saved = true;
  auto first = m.ended(0);
  ASSERT_TRUE(first);
  first->send(ev::FinalNotes{});
  ASSERT_TRUE(eventually([&] { return m.card->cards().size() == 1; }));
  const Json one = m.card->cards()[0];
  ASSERT_EQ(one["saved"], true);
  ASSERT_EQ(one["ask"], true);
  ASSERT_TRUE(
      eventually([&] { return std::holds_alternative<Controls>(m.r.host->card_engine()); }));

  m.saved = false;
  std::this_thread::sleep_for(5ms);  // the second meeting starts a moment later
  auto second = m.ended(1, 2);
  ASSERT_TRUE(second);
  ASSERT_TRUE(eventually([&] { return m.card->cards().size() == 2; }));
  // The notes are still awaited; the card already says whose they will be.
  EXPECT_FALSE(second->dropped);
  const Json making = m.card->cards()[1];
  EXPECT_EQ(m.real->ended_card(), making);
  EXPECT_EQ(making.value("making", false), true) << making;
  EXPECT_NE(started_of(making), started_of(one));
  EXPECT_EQ(making.value("ask", true), false);
  EXPECT_FALSE(making.contains("saved"));
  EXPECT_FALSE(making.contains("marks"));

  second->send(ev::FinalNotes{});
  ASSERT_TRUE(eventually([&] { return m.card->cards().size() == 3; }));
  const Json two = m.card->cards()[2];
  EXPECT_FALSE(two.contains("making"));
  EXPECT_EQ(started_of(two), started_of(making));
  EXPECT_EQ(two["lines"], 2);
  EXPECT_EQ(two["saved"], false);
  EXPECT_EQ(two["ask"], true);
  EXPECT_EQ(m.card->cards().size(), 3u) << "nothing else was told of the card";
}

// Where the second meeting gets no card of its own while the first one's is open, or no
// card is open at its End.
TEST(Meeting, AnEndCardBeingMadeGivesWayOnlyToTheCardItsMeetingGets) {
  {
    // Stopped while its notes were made (the program quits): the word goes with it.
    InARow m;
    ASSERT_NO_FATAL_FAILURE(m.first_card());
    ASSERT_TRUE(m.ended(1));
    ASSERT_TRUE(eventually([&] { return m.card->cards().size() == 2; }));
    m.r.host->stop();
    ASSERT_EQ(m.card->cards().size(), 3u);
    EXPECT_EQ(m.card->cards()[2], Json(nullptr));
  }
  {
    // Nothing said in the second meeting: no card comes, and the first one's stays.
    InARow m;
    ASSERT_NO_FATAL_FAILURE(m.first_card());
    auto e = m.ended(1, 0);
    ASSERT_TRUE(e);
    e->send(ev::FinalNotes{});
    ASSERT_TRUE(eventually([&] { return e->dropped.load(); }));
    EXPECT_EQ(m.card->cards().size(), 1u);
    EXPECT_EQ(started_of(m.real->ended_card()), started_of(m.card->cards()[0]));
    EXPECT_FALSE(m.real->ended_card().contains("making"));
  }
  {
    // The window was closed: the card comes with the notes, as before.
    InARow m;
    ASSERT_NO_FATAL_FAILURE(m.first_card());
    m.real->ended_clear();
    auto e = m.ended(1);
    ASSERT_TRUE(e);
    e->send(ev::FinalNotes{});
    ASSERT_TRUE(eventually([&] { return m.card->cards().size() >= 2; }));
    ASSERT_EQ(m.card->cards().size(), 2u);
    EXPECT_FALSE(m.card->cards()[1].contains("making")) << "a card of its own, at once";
  }
}

// Notes saved in both languages stay so through a restart: the next session of the meeting
// is asked for them as the one before was; a new meeting starts without.
TEST(Meeting, ARestartedRunKeepsTheMeetingsNotesInBothLanguages) {
  testing::TempDir dir;
  Rig r;
  auto real = with_real_meetings(r);
  r.host->start_run(config(), std::nullopt, false, false, false);
  auto e1 = r.w.sessions->engine(0);
  e1->send(line_event(1));
  ASSERT_TRUE(eventually([&] { return real->notes_lines().size() == 1; }));
  ASSERT_TRUE(real->saving_set(dir.path(), true, true, std::string("ko")));
  ASSERT_EQ(real->saving_status()["bilingual"], true);

  r.host->add_restart();
  r.host->stop();
  r.host->start_run(config(), std::nullopt, false, false, true);
  r.host->restart_done();
  auto e2 = r.w.sessions->engine(1);
  ASSERT_TRUE(e2);
  ASSERT_TRUE(eventually([&] { return r.host->controls().has_value(); }));
  auto asked = e2->taken<core::to_translator::BilingualNotes>();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].on);

  r.host->start_run(config(), std::nullopt, false, false, false);
  auto e3 = r.w.sessions->engine(2);
  ASSERT_TRUE(e3);
  ASSERT_TRUE(eventually([&] {
    auto c = r.host->controls();
    return c && c->profile == e3->controls.profile;
  }));
  EXPECT_TRUE(e3->taken<core::to_translator::BilingualNotes>().empty());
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
// gives the words it was finishing as its last line (pages, saved notes) and gets its
// card, with the notes it had, before the new meeting begins.
TEST(Meeting, AStartWhileTheEndedMeetingWaitsForItsNotesStillGivesItsLastLineAndCard) {
  Rig r;
  r.host->start_run(config(), std::nullopt, false, false, false);
  auto e = r.w.sessions->engine(0);
  e->state(core::SessionState::listening("Mic"));
  e->send(ev::Notes{core::Notes{}});
  e->send(line_event(3));
  ASSERT_TRUE(eventually([&] { return !r.w.log->engine("line").empty(); }));
  r.host->end();
  ASSERT_TRUE(eventually([&] { return e->controls.finishing->load(); }));
  r.host->start_run(config(), std::nullopt, false, false, false);
  EXPECT_FALSE(eventually([&] { return e->dropped.load(); }, 500ms))
      << "the ended meeting's session goes before its last line";
  e->send(line_event(4));  // the words that were being said at the end
  EXPECT_EQ(r.w.sessions->started(), 1u) << "the new meeting waits for the ended one's last line";
  EXPECT_FALSE(e->dropped);
  e->send(ev::Finished{});
  ASSERT_TRUE(r.w.sessions->engine(1));
  EXPECT_TRUE(e->dropped);
  auto lines = r.w.log->engine("line");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["id"], 4);
  auto cards = r.w.card->opened();
  ASSERT_EQ(cards.size(), 1u);
  ASSERT_TRUE(cards[0].notes);
  EXPECT_FALSE(cards[0].notes->contains("final")) << "cut short";
  EXPECT_FALSE(cards[0].ask);
  EXPECT_TRUE(std::holds_alternative<NoCard>(r.host->card_engine()));
  const auto& log = *r.w.log;
  EXPECT_LT(log.position("notes.feed line", 1), log.position("card.open ask=0"));
  EXPECT_LT(log.position("card.open ask=0"), log.position("session.start", 1))
      << "the card comes before the next meeting's session";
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
