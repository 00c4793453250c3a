// What a live run does with each event of its session: the fan-out and its order, the
// objects it amends, the run's own notices, the final notes and the end of the run.

#include <gtest/gtest.h>

#include <sstream>

#include "fakes.hpp"
#include "lumra/testing/env.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "privacy/policy.hpp"

namespace lumra::host {
namespace {

using namespace test;
using S = core::SessionState;
namespace ev = core::event;

struct Running {
  explicit Running(bool manual = false, std::shared_ptr<Tracer> tracer = nullptr)
      : r(manual, std::move(tracer)) {}
  void start(EngineConfig c = config()) {
    r.host->start_run(std::move(c), std::nullopt, false, false, false);
    e = r.w.sessions->engine(0);
    ASSERT_TRUE(e);
  }
  // Sends an event and waits until the pages got `n` objects of the kind.
  void relay(Event event, std::string_view kind, std::size_t n = 1) {
    e->send(std::move(event));
    ASSERT_TRUE(eventually([&] { return r.w.log->engine(kind).size() >= n; })) << kind;
  }
  Rig r;
  std::shared_ptr<FakeEngine> e;
};

std::vector<std::string> calls_for(const Log& log, std::string_view kind) {
  std::vector<std::string> out;
  for (auto& c : log.calls())
    if (c.size() > kind.size() && c.ends_with(" " + std::string(kind))) out.push_back(c);
  return out;
}

TEST(RunThread, EveryObjectReachesTheFeaturesInOrderAndThenThePages) {
  Running t;
  t.r.w.settings->change([](Settings& s) { s.mask_personal = true; });
  t.start();
  t.relay(line_event(3), "line");
  EXPECT_EQ(calls_for(*t.r.w.log, "line"),
            (std::vector<std::string>{"report.recent line", "crash.noted line", "usage.noted line",
                                      "phones.feed(masked) line", "nearby.feed(masked) line",
                                      "notes.feed line", "subtitles.feed line", "missed.1 line",
                                      "emit engine line"}));
  EXPECT_TRUE(t.r.w.log->has("own.reply en-ko"));
  // What the pages see is not masked: the features that share mask for themselves.
  EXPECT_FALSE(t.r.w.log->engine("line")[0].contains("masked_by_privacy"));
}

// Notes and subtitles take each object as its own session had the profile: a switch saves
// the settings before the restart, while the session that heard the words still finishes
// them; a switch taken live changes the session's profile at once.
TEST(RunThread, NotesAndSubtitlesTakeEachObjectByItsSessionsProfile) {
  Running t;
  t.start();
  t.r.w.settings->change([](Settings& s) { s.profile = "viewing"; });
  t.relay(line_event(1), "line");
  t.e->controls.set_profile(1);
  t.relay(line_event(2), "line", 2);
  std::vector<std::string> kept;
  for (const auto& c : calls_for(*t.r.w.log, "line"))
    if (c.starts_with("notes.") || c.starts_with("subtitles.")) kept.push_back(c);
  EXPECT_EQ(kept, (std::vector<std::string>{"notes.feed line", "subtitles.feed line",
                                            "notes.feed(viewing) line",
                                            "subtitles.feed(viewing) line"}));
}

TEST(RunThread, TheSharedCopyHasPersonalDetailsMasked) {
  Privacy privacy;
  const Json line = {{"kind", "line"}, {"id", 2}, {"target", "write to ana@example.com"}};
  EXPECT_EQ(privacy.masked(line, false), std::nullopt);
  auto masked = privacy.masked(line, true);
  ASSERT_TRUE(masked);
  EXPECT_EQ((*masked)["target"], "write to \u2022\u2022\u2022\u2022");
  EXPECT_EQ((*masked)["id"], 2);
}

// The administrator's file as the privacy library reads it: a file it cannot take
// restricts everything, here as in the pages.
TEST(RunThread, TheAdministratorsPolicyStripsTheCloudFromARun) {
  if (std::filesystem::exists(privacy::kPolicyPath)) GTEST_SKIP() << "this machine has a policy";
  testing::TempDir dir("lumra-host");
  const auto file = dir / "policy.json";
  testing::ScopedEnv named("LUMRA_POLICY", file.c_str());
  struct Case {
    const char* text;  // none: no file
    bool stripped;
  };
  const Case cases[] = {
      {nullptr, false},
      {R"({"disable_updates": true})", false},
      {R"({"disable_cloud": true})", true},
      {R"({"offline": true})", true},
      {R"({"offline": "yes"})", true},
      {"not a policy", true},
  };
  Privacy privacy;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "no file");
    std::filesystem::remove(file);
    if (c.text) testing::write_file(file, c.text);
    EngineConfig run = config();
    run.cloud = core::CloudSettings{"https://example.test/", true};
    run.cloud_recognition = core::CloudRecognition{"https://example.test/"};
    WhisperRequest whisper;
    privacy.restrict(run, whisper);
    EXPECT_EQ(!run.cloud, c.stripped);
    EXPECT_EQ(!run.cloud_recognition, c.stripped);
  }
}

TEST(RunThread, HeardGoesToSubtitlesAloneAndTimingOnlyToTheRecordsTheTraceAndThePages) {
  testing::TempDir dir("lumra-host");
  auto tracer = std::make_shared<Tracer>(dir / "trace.log");
  Running t(false, tracer);
  t.start();
  t.e->send(ev::Heard{3, 1.0, 2.5, false});
  t.relay(ev::Timing{3, 10, 2, std::nullopt}, "timing");
  EXPECT_EQ(calls_for(*t.r.w.log, "heard"), (std::vector<std::string>{"subtitles.feed heard"}));
  EXPECT_EQ(calls_for(*t.r.w.log, "timing"),
            (std::vector<std::string>{"report.recent timing", "crash.noted timing",
                                      "usage.noted timing", "emit engine timing"}));
  t.r.host->stop();
  auto trace = testing::read_file(dir / "trace.log");
  EXPECT_NE(trace.find(R"("kind":"timing")"), std::string::npos);
  EXPECT_EQ(trace.find("heard"), std::string::npos);
}

TEST(RunThread, APauseWhileHeldShowsTheHeldListeningStateWithTheLanguages) {
  Running t;
  t.r.host->set_held(true);
  t.start();
  EXPECT_TRUE(t.e->config.start_paused);
  t.relay(core::state_event(S::paused()), "state");
  auto shown = t.r.w.log->engine("state").back();
  EXPECT_GT(shown.value("since", 0ull), 0u);
  shown.erase("since");
  EXPECT_EQ(
      base::dump_json(shown),
      R"({"connected":true,"device":"","kind":"state","languages":{"as_heard":false,"source":"en","target":"ko"},"state":"listening"})");
  t.r.host->set_paused(true);
  t.relay(core::state_event(S::paused()), "state", 2);
  EXPECT_EQ(t.r.w.log->engine("state").back()["state"], "paused");
}

TEST(RunThread, TheFirstListeningStateWritesTheInterruptedMeetingMarkerOnce) {
  const std::tuple<const char*, const char*, const char*> table[] = {
      {"talk", "online", "talk"},
      {"viewing", "online", "watching"},
      {"meeting", "room", "in_person"},
      {"meeting", "online", "online"},
  };
  for (const auto& [profile, mode, marked] : table) {
    Running t;
    t.r.w.settings->change([&](Settings& s) {
      s.profile = profile;
      s.mode = mode;
    });
    t.start();
    t.relay(core::state_event(S::listening("Mic")), "state");
    t.relay(core::state_event(S::listening("Mic")), "state", 2);
    t.r.host->stop();
    EXPECT_EQ(t.r.w.log->count(std::string("resume.listening ") + marked), 1u) << profile << mode;
    EXPECT_TRUE(t.r.w.log->has("resume.ended 7"));
    for (const auto& s : t.r.w.log->engine("state")) EXPECT_TRUE(s.contains("languages"));
  }
}

Event guessed(std::uint64_t id, double from) { return ev::Heard{id, from, from + 1, true}; }
Event spoken_by(std::uint64_t id, std::uint32_t speaker) {
  auto l = line(id);
  l.speaker = {true, speaker};
  return ev::Line{l};
}

TEST(RunThread, AGuessedLanguageIsMarkedAtMostOnceEvery180SecondsPerSpeaker) {
  Running t;
  t.start();
  t.e->send(guessed(1, 10));
  t.e->send(guessed(2, 100));
  t.e->send(guessed(3, 190));
  t.e->send(guessed(4, 20));
  t.e->send(spoken_by(1, 1));
  t.e->send(spoken_by(2, 1));
  t.e->send(spoken_by(3, 1));
  t.e->send(spoken_by(4, 2));  // another speaker
  t.e->send(spoken_by(1, 1));  // a later version of a marked line
  t.relay(spoken_by(5, 1), "line", 6);
  std::vector<bool> unsure;
  for (const auto& l : t.r.w.log->engine("line")) unsure.push_back(l.contains("lang_unsure"));
  EXPECT_EQ(unsure, (std::vector<bool>{true, false, true, true, true, false}));
}

core::Notes with_summary(std::string text) {
  core::Notes n;
  n.summary = core::NoteSummary{std::move(text), 1, 2};
  return n;
}

TEST(RunThread, EndingAsksOnceForTheFinalNotesAndEndsWhenTheyCome) {
  Running t;
  t.start();
  t.relay(ev::Notes{with_summary("We planned.")}, "notes");
  t.r.host->end();
  EXPECT_FALSE(t.r.host->exists());
  EXPECT_TRUE(t.r.host->in_meeting());  // still finishing its notes
  ASSERT_TRUE(eventually([&] { return t.e->controls.finishing->load(); }));
  t.relay(line_event(4), "line");
  t.relay(ev::FinalNotes{core::Notes{}}, "notes", 2);  // empty: the live notes stay
  ASSERT_TRUE(eventually([&] { return !t.r.w.card->opened().empty(); }));
  EXPECT_EQ(t.e->taken<core::to_translator::FinishNotes>().size(), 1u);
  auto card = t.r.w.card->opened()[0];
  ASSERT_TRUE(card.notes);
  EXPECT_EQ((*card.notes)["summary"]["text"], "We planned.");
  EXPECT_EQ((*card.notes)["final"], true);
  EXPECT_FALSE(card.notes->contains("off"));
  t.r.host->stop();
}

// Final notes that never come end the run after 30 s; the card still asks the engine its
// questions while the session's translation is there to answer them.
TEST(RunThread, FinalNotesThatNeverComeEndTheRunAfter30SecondsAndTheCardStillAsks) {
  for (const bool translating : {true, false}) {
    SCOPED_TRACE(translating ? "the translation goes on" : "the translation is gone");
    Running t(true);
    t.start();
    if (!translating) t.e->queued = {};
    t.r.host->end();
    {
      Ticker ticking(*t.r.manual, 150ms);
      ASSERT_TRUE(eventually([&] { return !t.r.w.card->opened().empty(); }));
    }
    auto cards = t.r.w.card->opened();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].ask, translating);
    auto engine = t.r.host->card_engine();
    if (!translating) {
      Ticker ticking(*t.r.manual, 150ms);
      ASSERT_TRUE(eventually([&] { return t.e->dropped.load(); }));
      EXPECT_TRUE(std::holds_alternative<NoCard>(t.r.host->card_engine()));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Controls>(engine));
    std::get<Controls>(engine).ask(4, "who sends it?");
    std::vector<core::to_translator::Ask> asked;
    ASSERT_TRUE(eventually([&] {
      for (auto& a : t.e->taken<core::to_translator::Ask>()) asked.push_back(std::move(a));
      return !asked.empty();
    }));
    EXPECT_EQ(asked[0].id, 4u);
    t.relay(ev::Answer{4, "who sends it?", "unavailable", std::nullopt, {}, {}, {}, std::nullopt},
            "answer");
    t.r.host->release_card(false);
    Ticker ticking(*t.r.manual, 150ms);
    ASSERT_TRUE(eventually([&] { return t.e->dropped.load(); }));
  }
}

// A session dropped before it answers leaves its question to the run, which says it cannot
// be answered, once; answered questions get nothing more.
TEST(RunThread, AQuestionTheDroppedSessionNeverAnsweredIsToldUnavailable) {
  auto answer = [](std::uint64_t id, const char* question) {
    return ev::Answer{id, question, "found", "Ana.", {1}, {}, {}, std::nullopt};
  };
  {
    SCOPED_TRACE("stopped mid-meeting");
    Running t;
    t.start();
    ASSERT_TRUE(eventually([&] { return t.r.host->controls().has_value(); }));
    auto controls = *t.r.host->controls();
    controls.ask(1, "who sends it?");
    t.relay(answer(1, "who sends it?"), "answer");
    controls.ask(2, "by when?");
    t.r.host->stop();
    auto answers = t.r.w.log->engine("answer");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]["outcome"], "found");
    EXPECT_EQ(answers[1], (Json{{"kind", "answer"},
                                {"id", 2},
                                {"question", "by when?"},
                                {"outcome", "unavailable"}}));
  }
  {
    SCOPED_TRACE("asked on the end card, which is let go first");
    Running t;
    t.start();
    t.r.host->end();
    t.relay(ev::FinalNotes{with_summary("We planned.")}, "notes");
    ASSERT_TRUE(eventually([&] { return !t.r.w.card->opened().empty(); }));
    auto engine = t.r.host->card_engine();
    ASSERT_TRUE(std::holds_alternative<Controls>(engine));
    std::get<Controls>(engine).ask(3, "who?");
    t.relay(answer(3, "who?"), "answer");
    std::get<Controls>(engine).ask(4, "and then?");
    t.r.host->release_card(false);
    ASSERT_TRUE(eventually([&] { return t.r.w.log->engine("answer").size() >= 2; }));
    auto answers = t.r.w.log->engine("answer");
    EXPECT_EQ(answers[0]["id"], 3);
    EXPECT_EQ(answers[1]["id"], 4);
    EXPECT_EQ(answers[1]["outcome"], "unavailable");
    t.r.host->stop();
    EXPECT_EQ(t.r.w.log->engine("answer").size(), 2u);
  }
}

TEST(RunThread, AMeasuredSpeedIsSavedAndTheNoticeSaysWhetherItSettled) {
  Running t;
  t.start();
  t.relay(core::notice_event(core::notice::TranslationSpeed{2, 3}), "notice");
  auto n = t.r.w.log->engine("notice").back();
  EXPECT_EQ(n["settled"], false);  // one reading settles nothing
  EXPECT_EQ(n["offer_cloud"], false);
  ASSERT_EQ(t.r.w.settings->patches().size(), 1u);
  EXPECT_TRUE(t.r.w.settings->patches()[0].contains("speed_readings"));
}

TEST(RunThread, TranslationOnTheProcessorOfAGraphicsBuildIsToldOnce) {
  Running t;
  t.r.w.setup->build = "cuda";
  t.start();
  namespace nt = core::notice;
  t.relay(core::notice_event(nt::TranslationReady{std::nullopt, "cpu", std::nullopt, std::nullopt}),
          "notice");
  t.relay(core::notice_event(nt::RecognitionSlow{false}), "notice", 3);
  t.relay(core::notice_event(nt::FallingBehind{true}), "notice", 4);
  auto told = t.r.w.log->engine("notice", "cpu-translation-slow");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0]["build"], "cuda");
  // Recognition on a graphics processor is not possible here: never "cpu-recognition-slow".
  EXPECT_TRUE(t.r.w.log->engine("notice", "cpu-recognition-slow").empty());
}

TEST(RunThread, PacksSwitchedOnJoinTheSessionsPacks) {
  Running t;
  t.start();
  t.relay(core::notice_event(core::notice::PackOn{"medical"}), "notice");
  EXPECT_TRUE(t.r.w.log->has("packs.add medical"));
}

TEST(RunThread, GlossariesReachTheRunningSessionAndNotAnother) {
  Running t;
  t.r.host->set_glossary("ignored", "");  // no run: nothing is sent
  t.start();
  t.r.host->set_glossary("Kovet|코벳", "team");
  // The session hears the glossary and the team glossary in two calls: wait for both.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(t.e->mu);
    return !t.e->glossaries.empty() && !t.e->glossaries.back().second.empty();
  }));
  std::lock_guard lk(t.e->mu);
  EXPECT_EQ(t.e->glossaries, (std::vector<GlossaryPair>{{"Kovet|코벳", "team"}}));
}

TEST(RunThread, AudienceLanguagesOutliveRunsAndAreQueuedOnlyWhenTheyChange) {
  Running t;
  PairPack ja{"en-ja", "en", "ja"}, es{"en-es", "en", "es"};
  t.r.host->set_audience({ja, es});  // no session yet: stored
  t.start();
  ASSERT_TRUE(eventually([&] { return t.r.host->controls().has_value(); }));
  auto given = t.e->taken<core::to_translator::Audience>();
  ASSERT_EQ(given.size(), 1u);
  EXPECT_EQ(given[0].packs, (std::vector<PairPack>{ja, es}));
  t.r.host->set_audience({ja, es});
  EXPECT_TRUE(t.e->taken<core::to_translator::Audience>().empty());
  t.r.host->set_audience({es, ja});
  EXPECT_EQ(t.e->taken<core::to_translator::Audience>().size(), 1u);
}

TEST(RunThread, SpeakerLabelsAreOfferedOrAgreedByTheConsent) {
  for (bool consent : {false, true}) {
    Running t;
    auto c = config();
    c.speakers = core::SpeakerConfig{std::nullopt, "model.onnx", consent, false};
    t.start(c);
    const char* kind = consent ? "speakers-agreed" : "offer-speakers";
    ASSERT_TRUE(eventually([&] { return !t.r.w.log->engine(kind).empty(); })) << kind;
  }
}

TEST(RunThread, TheEndOfARunClosesItsMeetingWhenNoRestartTakesItOn) {
  Running t;
  t.start();
  t.relay(line_event(1), "line");
  t.r.host->stop();
  for (const char* c : {"nearby.confirm 1", "own.follow 0", "notes.end", "subtitles.end"})
    EXPECT_TRUE(t.r.w.log->has(c)) << c;
  EXPECT_FALSE(t.r.host->controls());
  EXPECT_TRUE(t.r.w.card->opened().empty());  // stopped, not ended by the user
}

TEST(RunThread, ARunStoppedBeforeItsLoopStillEndsItsSession) {
  Rig r;
  Gate go;
  r.w.sessions->on_start = [&](FakeEngine&) { go.wait(); };
  r.host->start_run(config(), std::nullopt, false, false, false);
  ASSERT_TRUE(go.wait_for_waiter());
  std::jthread stopping([&] { r.host->stop(); });
  ASSERT_TRUE(eventually([&] { return !r.host->exists(); }));
  go.open();
  stopping.join();
  EXPECT_TRUE(r.w.sessions->engine(0)->dropped);
  EXPECT_TRUE(r.w.card->opened().empty());
}

}  // namespace
}  // namespace lumra::host
