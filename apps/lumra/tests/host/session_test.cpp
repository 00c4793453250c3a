// Starting from the user's settings, restarting, refusing a mode, preparing, the warm
// keeper's state, the heard language and pausing.

#include "host/session.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::host {
namespace {

using namespace test;
using S = core::SessionState;

struct Starting {
  explicit Starting(std::shared_ptr<Tracer> tracer = nullptr) : r(false, std::move(tracer)) {
    r.w.settings->set(models.settings());
  }
  Installed models;
  Rig r;
};

TEST(Start, WhileARunIsRunningTheLastStateIsSentAgainAndNothingElse) {
  Starting t;
  start(*t.r.host);
  auto e = t.r.w.sessions->engine(0);
  ASSERT_TRUE(e);
  e->state(S::listening("Mic"));
  ASSERT_TRUE(eventually([&] { return !t.r.w.log->engine("state", "listening").empty(); }));
  t.r.w.settings->change([](Settings& s) { s.meeting_pinned = "ko"; });
  start(*t.r.host);
  EXPECT_EQ(t.r.w.log->engine("state", "listening").size(), 2u);
  EXPECT_EQ(t.r.w.sessions->started(), 1u);
  EXPECT_TRUE(t.r.w.log->on("settings").empty());
  EXPECT_EQ(t.r.w.settings->settings().meeting_pinned, "ko");
}

TEST(Start, MediaFileCaptionsRefuseEveryStartAlsoInPreviewMode) {
  for (bool preview : {false, true}) {
    Starting t;
    t.r.w.viewing->busy = true;
    t.r.w.setup->preview = preview;
    start(*t.r.host);
    EXPECT_EQ(t.r.w.log->engine().size(), 1u);
    EXPECT_EQ(t.r.w.log->engine("notice", "file-captions-busy").size(), 1u);
    EXPECT_FALSE(t.r.host->exists());
  }
}

TEST(Start, PerMeetingKeysAreClearedAndSavedOnlyWhenSet) {
  struct Case {
    bool pinned, unreadable, emitted, saved;
  };
  for (auto c : {Case{false, false, false, false}, Case{true, false, true, true},
                 Case{true, true, true, false}}) {
    Starting t;
    t.r.w.settings->unreadable_ = c.unreadable;
    t.r.w.settings->change([&](Settings& s) { s.viewing_heard = c.pinned ? "es" : ""; });
    start(*t.r.host);
    auto emitted = t.r.w.log->on("settings");
    EXPECT_EQ(!emitted.empty(), c.emitted);
    if (!emitted.empty()) {
      EXPECT_EQ(emitted[0]["viewing_heard"], "");
    }
    EXPECT_EQ(t.r.w.log->has("settings.save"), c.saved);
    EXPECT_TRUE(t.r.w.sessions->engine(0));
  }
}

TEST(Start, OnlyExactlyCudaIsToldThereIsNoCudaBuildAndTheRunStartsAnyway) {
  for (const char* accelerator : {"cuda", "CUDA", "auto"}) {
    Starting t;
    t.r.w.settings->change([&](Settings& s) { s.accelerator = accelerator; });
    start(*t.r.host);
    EXPECT_EQ(t.r.w.log->engine("notice", "no-cuda-build").size(),
              std::string_view(accelerator) == "cuda" ? 1u : 0u);
    EXPECT_TRUE(t.r.w.sessions->engine(0));
    EXPECT_TRUE(t.r.w.log->has("auto.started"));
    EXPECT_TRUE(t.r.w.log->has("shell.refresh"));
  }
}

TEST(Start, AConfigurationThatCannotBeBuiltIsAFailedStateTracedAndShown) {
  testing::TempDir dir("lumra-host");
  Starting t(std::make_shared<Tracer>(dir / "trace.log"));
  t.r.w.settings->change([](Settings& s) { s.asr_model = ""; });
  start(*t.r.host);
  auto failed = t.r.w.log->engine("state", "failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(
      base::dump_json(failed[0]),
      R"({"code":"models-missing","error":"asr_model not found","kind":"state","state":"failed"})");
  EXPECT_EQ(t.r.w.sessions->started(), 0u);
  auto trace = testing::read_file(dir / "trace.log");
  EXPECT_NE(trace.find(R"({"kind":"command","what":"start"})"), std::string::npos);
  EXPECT_NE(trace.find(R"({"code":"models-missing","error":true,"kind":"state","state":"failed"})"),
            std::string::npos);
}

TEST(Start, ScreenTextAndSlidesFollowTheProfile) {
  struct Case {
    const char* profile;
    const char* caption_language;
    bool reader;
    const char* language;
  };
  // Heard Japanese: slides read the screen in Japanese, screen terms alone in English.
  for (auto c : {Case{"meeting", "translated", true, "screen.start ja-JP"},
                 Case{"viewing", "translated", false, "screen.start"},
                 Case{"meeting", "same", true, "screen.start en-US"}}) {
    Starting t;
    t.r.w.settings->change([&](Settings& s) {
      s.meeting_pair = "ja-en";
      s.profile = c.profile;
      s.caption_language = c.caption_language;
      s.screen_terms = true;
      s.slide_translation = true;
    });
    start(*t.r.host);
    ASSERT_TRUE(t.r.w.sessions->engine(0));
    t.r.host->stop();
    bool read = false;
    for (const auto& call : t.r.w.log->calls()) read |= call.starts_with("screen.start");
    EXPECT_EQ(read, c.reader) << c.profile << " " << c.caption_language;
    if (c.reader) {
      EXPECT_TRUE(t.r.w.log->has(c.language)) << c.language;
    }
  }
}

TEST(Start, PreviewModePlaysAPreviewRun) {
  Starting t;
  t.r.w.setup->preview = true;
  start(*t.r.host);
  EXPECT_TRUE(t.r.host->exists());
  EXPECT_TRUE(t.r.w.log->has("shell.refresh"));
  ASSERT_TRUE(eventually([&] { return !t.r.w.setup->bases().empty(); }));
  EXPECT_EQ(t.r.w.sessions->started(), 0u);
}

TEST(Start, TheMeetingConfigurationGathersTheApplicationsParts) {
  Starting t;
  auto s = t.r.w.settings->settings();
  s.whisper = true;
  auto c = meeting_config(*t.r.host->neighbours(), s);
  ASSERT_TRUE(c);
  for (const char* part : {"context.team", "context.packs", "context.auto_packs",
                           "context.meanings", "context.material", "phones.config"})
    EXPECT_TRUE(t.r.w.log->has(part)) << part;
  // Read aloud on the device the computer's sound is captured from: refused.
  ASSERT_TRUE(c->whisper && !c->whisper->has_value());
  EXPECT_EQ(c->whisper->error(), "whisper-same-device");
  s.source = "mic";
  c = meeting_config(*t.r.host->neighbours(), s);
  ASSERT_TRUE(c && c->whisper && c->whisper->has_value());
  EXPECT_EQ((*c->whisper)->config.language, "ko");
  s.whisper = false;
  EXPECT_FALSE(meeting_config(*t.r.host->neighbours(), s)->whisper);
}

TEST(Restart, AFailedConfigurationStopsTheRunForgetsTheMeetingAndLiftsThePause) {
  Starting t;
  start(*t.r.host);
  auto e = t.r.w.sessions->engine(0);
  ASSERT_TRUE(eventually([&] { return t.r.host->controls().has_value(); }));
  pause_listening(*t.r.host, true);
  auto broken = t.r.w.settings->settings();
  broken.llama_server = "";
  restart_engine(*t.r.host, broken);
  ASSERT_TRUE(eventually([&] { return t.r.host->restarts_in_flight() == 0; }));
  EXPECT_TRUE(e->dropped);
  EXPECT_FALSE(t.r.host->paused());
  EXPECT_TRUE(t.r.w.log->has("own.paused 0"));
  EXPECT_TRUE(t.r.w.log->has("auto.apply"));
  auto failed = t.r.w.log->engine("state", "failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["code"], "models-missing");
  EXPECT_EQ(t.r.w.sessions->started(), 1u);
}

TEST(Restart, ARestartContinuesTheRunsMeetingAndKeepsItsPause) {
  Starting t;
  start(*t.r.host);
  auto e = t.r.w.sessions->engine(0);
  e->send(line_event(7));
  ASSERT_TRUE(eventually([&] { return !t.r.w.log->engine("line").empty(); }));
  pause_listening(*t.r.host, true);
  restart_engine(*t.r.host, t.r.w.settings->settings());
  auto next = t.r.w.sessions->engine(1);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->config.first_line_id, 8u);
  EXPECT_TRUE(next->config.start_paused);
  ASSERT_TRUE(eventually([&] { return t.r.host->restarts_in_flight() == 0; }));
  EXPECT_TRUE(t.r.w.log->on("settings").empty());
}

TEST(Restart, AMeetingEndedWhileTheRestartWasPreparedStartsNoRun) {
  Starting t;
  Gate held;
  start(*t.r.host);
  ASSERT_TRUE(t.r.w.sessions->engine(0));
  t.r.w.log->on_call([&](const std::string& c) {
    if (c == "context.packs") held.wait();  // the restart thread completing its configuration
  });
  restart_engine(*t.r.host, t.r.w.settings->settings());
  ASSERT_TRUE(held.wait_for_waiter());
  t.r.host->end();
  t.r.w.log->on_call(nullptr);
  held.open();
  ASSERT_TRUE(eventually([&] { return t.r.host->restarts_in_flight() == 0; }));
  EXPECT_EQ(t.r.w.sessions->started(), 1u);
  EXPECT_FALSE(t.r.host->exists());
}

// An open microphone as a finishing session leaves it for the next one.
struct Microphone final : core::Audio {
  std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
  core::Batch frames() override { return {}; }
  void close() override { closed->store(true); }
};

// What the finishing session `e` leaves of its capture: nothing unless the host wants it.
std::shared_ptr<std::atomic<bool>> leave_capture(FakeEngine& e) {
  auto mic = std::make_unique<Microphone>();
  auto closed = mic->closed;
  core::AudioBox capture = std::move(mic);
  e.config.kept_capture->keep(e.config.input, e.config.capture_option, capture);
  EXPECT_FALSE(capture) << "the capture is wanted for the next session";
  return closed;
}

// A restart while someone speaks: the old session finishes only the speech in hand (its
// notes go on in the next run), the pages show the program getting ready instead of the
// old session listening on, and its last lines reach the pages and the saved notes before
// the next session starts, numbered before it; the meeting goes on without an end card.
TEST(Restart, TheSpeechInHandBecomesLinesBeforeTheNextSessionStarts) {
  Starting t;
  start(*t.r.host);
  auto e = t.r.w.sessions->engine(0);
  e->state(S::listening("Mic"));
  e->send(line_event(7));
  ASSERT_TRUE(eventually([&] { return t.r.w.log->engine("line").size() == 1; }));
  const std::size_t ends = t.r.w.log->count("notes.end");
  restart_engine(*t.r.host, t.r.w.settings->settings());
  std::vector<core::to_translator::FinishNotes> asked;
  ASSERT_TRUE(eventually([&] {
    for (auto& m : e->taken<core::to_translator::FinishNotes>()) asked.push_back(m);
    return !asked.empty();
  }));
  EXPECT_TRUE(e->controls.finishing->load());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].speech_only) << "no final notes for a meeting that goes on";
  ASSERT_TRUE(eventually([&] { return !t.r.w.log->engine("state", "loading").empty(); }));
  EXPECT_TRUE(t.r.host->is_starting());
  EXPECT_FALSE(e->dropped);
  EXPECT_EQ(t.r.w.sessions->started(), 1u);
  auto closed = leave_capture(*e);
  e->state(S::listening("Mic"));  // the session on its way out says it listens on
  e->send(line_event(8));         // what was being said when the restart came
  e->send(core::event::Finished{});
  auto next = t.r.w.sessions->engine(1);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->config.first_line_id, 9u);
  EXPECT_TRUE(next->config.kept_capture->take(next->config.input, next->config.capture_option))
      << "the next session listens on with the same capture";
  EXPECT_FALSE(closed->load());
  ASSERT_TRUE(eventually([&] { return t.r.host->restarts_in_flight() == 0; }));
  auto lines = t.r.w.log->engine("line");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["id"], 8);
  auto states = t.r.w.log->engine("state");
  ASSERT_EQ(states.size(), 2u) << "listening, then getting ready; nothing of the old session";
  EXPECT_EQ(states[1]["what"], "");
  EXPECT_LT(t.r.w.log->position("notes.feed line", 1), t.r.w.log->position("session.start", 1));
  EXPECT_EQ(t.r.w.log->count("notes.end"), ends) << "the meeting goes on";
  EXPECT_TRUE(t.r.w.card->opened().empty());
}

// While the old session finishes, the run is still the host's: the user's end reaches it
// (the speech's end is then not enough: the meeting's final notes are awaited for its
// card), and so does the quit. An end while the session still hears out the sentence in
// hand wants its capture no more, so that it finishes at once.
TEST(Restart, TheFinishingRunStillAnswersAnEndAndTheQuit) {
  enum class When { Quit, End, EndWhileHearingOut };
  for (When when : {When::Quit, When::End, When::EndWhileHearingOut}) {
    const bool quit = when == When::Quit;
    SCOPED_TRACE(static_cast<int>(when));
    Starting t;
    start(*t.r.host);
    auto e = t.r.w.sessions->engine(0);
    e->state(S::listening("Mic"));
    ASSERT_TRUE(eventually([&] { return !t.r.w.log->engine("state", "listening").empty(); }));
    restart_engine(*t.r.host, t.r.w.settings->settings());
    ASSERT_TRUE(eventually([&] { return e->controls.finishing->load(); }));
    auto closed = std::make_shared<std::atomic<bool>>(true);
    if (when != When::EndWhileHearingOut) closed = leave_capture(*e);
    if (quit) {
      t.r.host->stop_within(std::chrono::seconds(10));
      EXPECT_TRUE(e->dropped);
    } else {
      t.r.host->end();
      std::vector<core::to_translator::FinishNotes> asked;
      ASSERT_TRUE(eventually([&] {
        for (auto& m : e->taken<core::to_translator::FinishNotes>()) asked.push_back(m);
        return asked.size() == 2;
      }));
      EXPECT_FALSE(asked[1].speech_only);
      if (when == When::EndWhileHearingOut) {
        EXPECT_FALSE(e->config.kept_capture->wanted());
        core::AudioBox capture = std::make_unique<Microphone>();
        e->config.kept_capture->keep(e->config.input, e->config.capture_option, capture);
        EXPECT_TRUE(capture) << "the session closes its capture itself";
      }
      e->send(core::event::Finished{});
      e->send(line_event(3));  // a retranslation may still come; the run is there for it
      ASSERT_TRUE(eventually([&] { return !t.r.w.log->engine("line").empty(); }));
      EXPECT_TRUE(t.r.w.card->opened().empty());
      e->send(core::event::FinalNotes{});
      ASSERT_TRUE(eventually([&] { return !t.r.w.card->opened().empty(); }));
    }
    ASSERT_TRUE(eventually([&] { return t.r.host->restarts_in_flight() == 0; }));
    EXPECT_TRUE(closed->load()) << "no next session takes the microphone";
    if (!quit) {
      EXPECT_EQ(t.r.w.sessions->started(), 1u) << "the restart gives up";
      EXPECT_FALSE(t.r.w.card->opened()[0].ask);  // its engine went with the restart
    }
  }
}

TEST(RoomToSwitch, AShortageIsRefusedWithItsFiguresAndBadSettingsRefuseNothing) {
  Starting t;
  auto s = t.r.w.settings->settings();
  EXPECT_EQ(room_to_switch(*t.r.host, s, s), std::nullopt);
  t.r.w.sessions->shortage = Sessions::Shortage{1200, 3400};
  EXPECT_EQ(room_to_switch(*t.r.host, s, s),
            "mode-refused: 1200 MB free on the GPU, 3400 MB needed");
  EXPECT_EQ(base::dump_json(t.r.w.log->engine().back()),
            R"({"free_mb":1200,"kind":"notice","needed_mb":3400,"notice":"mode-refused"})");
  auto broken = s;
  broken.asr_model = "";
  EXPECT_EQ(room_to_switch(*t.r.host, broken, s), std::nullopt);
  EXPECT_EQ(room_to_switch(*t.r.host, s, broken), std::nullopt);
}

TEST(Prepare, ModelsArePreparedOnlyWhenTheyMayLoadAhead) {
  struct Case {
    bool preview, setup_open, ready, prepares;
  };
  for (auto c : {Case{true, true, true, false}, Case{false, false, false, false},
                 Case{false, true, false, true}, Case{false, false, true, true}}) {
    Starting t;
    t.r.host->warm().on_change(warm_up(*t.r.host));
    t.r.w.setup->preview = c.preview;
    t.r.w.shell->setup_open = c.setup_open;
    t.r.w.settings->change([&](Settings& s) {
      s.caption_language = "same";  // no translation server to start
      if (c.ready) {
        s.adult_confirmed = true;
        s.notice_accepted = 4;
      }
    });
    prepare(*t.r.host);
    EXPECT_EQ(!t.r.w.log->engine("warm").empty(), c.prepares)
        << c.preview << c.setup_open << c.ready;
    if (c.prepares) {
      // The fake models fail to load; the keeper is cold again when its thread is done.
      ASSERT_TRUE(eventually([&] { return t.r.w.log->engine("warm").size() >= 2; }));
      EXPECT_EQ(t.r.w.log->engine("warm")[0]["state"], "preparing");
      EXPECT_EQ(t.r.w.log->engine("warm").back()["state"], "cold");
    }
    t.r.host->warm().on_change(nullptr);
  }
}

TEST(Prepare, NothingIsPreparedWhileARunIsRunning) {
  Starting t;
  t.r.host->warm().on_change(warm_up(*t.r.host));
  start(*t.r.host);
  t.r.w.sessions->engine(0)->state(S::listening("Mic"));
  ASSERT_TRUE(eventually([&] { return t.r.host->is_running(); }));
  prepare(*t.r.host);
  EXPECT_TRUE(t.r.w.log->engine("warm").empty());
  t.r.host->warm().on_change(nullptr);  // the fake engine keeps its configuration's keeper
}

TEST(WarmUp, EveryStateOfTheWarmKeeperIsTracedAndShown) {
  testing::TempDir dir("lumra-host");
  Rig r(false, std::make_shared<Tracer>(dir / "trace.log"));
  auto told = warm_up(*r.host);
  told(core::WarmState::Preparing);
  told(core::WarmState::Ready);
  auto warm = r.w.log->engine("warm");
  ASSERT_EQ(warm.size(), 2u);
  EXPECT_EQ(base::dump_json(warm[1]), R"({"kind":"warm","state":"ready"})");
  EXPECT_NE(testing::read_file(dir / "trace.log").find(R"({"kind":"warm","state":"preparing"})"),
            std::string::npos);
}

TEST(Heard, TheVideosLanguageIsSavedOnAThreadOfItsOwnOnlyWhenItApplies) {
  Rig r;
  r.w.settings->change([](Settings& s) { s.profile = "viewing"; });
  heard(r.host->neighbours(), "fr");
  r.w.settings->change([](Settings& s) { s.profile = "meeting"; });
  heard(r.host->neighbours(), "ko");
  r.w.settings->change([](Settings& s) { s.profile = "viewing"; });
  heard(r.host->neighbours(), "ko");
  ASSERT_TRUE(
      eventually([&] { return r.w.log->has(R"(settings.apply_own {"viewing_heard":"ko"})"); }));
  EXPECT_EQ(r.w.settings->patches().size(), 1u);
}

TEST(PauseListening, NothingRunningNothingAsked) {
  testing::TempDir dir("lumra-host");
  Rig r(false, std::make_shared<Tracer>(dir / "trace.log"));
  pause_listening(*r.host, true);
  EXPECT_TRUE(r.w.log->on("pause-asked").empty());
  EXPECT_FALSE(r.w.log->has("auto.halt"));
  EXPECT_NE(testing::read_file(dir / "trace.log").find(R"({"kind":"command","what":"pause"})"),
            std::string::npos);
}

TEST(PauseListening, PausingAndResumingTellThePagesAndTheFeatures) {
  for (bool held : {false, true}) {
    Starting t;
    start(*t.r.host);
    auto e = t.r.w.sessions->engine(0);
    ASSERT_TRUE(eventually([&] { return t.r.host->controls().has_value(); }));
    t.r.host->set_held(held);
    pause_listening(*t.r.host, true);
    EXPECT_TRUE(e->controls.is_paused());
    EXPECT_TRUE(t.r.w.log->has("own.paused 1"));
    EXPECT_TRUE(t.r.w.log->has("auto.halt"));
    EXPECT_EQ(t.r.w.log->count("shell.refresh"), 2u);  // the start's and the pause's
    pause_listening(*t.r.host, false);
    EXPECT_EQ(e->controls.is_paused(), held);
    EXPECT_TRUE(t.r.w.log->has("auto.apply"));
    EXPECT_EQ(t.r.w.log->count("shell.refresh"), 2u);  // resuming rebuilds nothing directly
    EXPECT_EQ(t.r.w.log->on("pause-asked"), (std::vector<Json>{true, false}));
    auto states = t.r.w.log->engine("state");
    if (held) {
      ASSERT_EQ(states.size(), 2u);
      EXPECT_EQ(states[0]["state"], "paused");
      EXPECT_EQ(states[1], held_json());
    } else {
      EXPECT_TRUE(states.empty());
    }
  }
}

TEST(LiveControls, BilingualNotesAndTheSharedModelFollowTheRunningSession) {
  Starting t;
  EXPECT_EQ(t.r.host->shared_lumra_model(), std::nullopt);
  t.r.host->set_bilingual_notes(true);  // no session: nothing remembered
  auto in_app = config();
  in_app.server.in_process = true;
  t.r.host->start_run(in_app, std::nullopt, false, false, false);
  auto e = t.r.w.sessions->engine(0);
  ASSERT_TRUE(eventually([&] { return t.r.host->controls().has_value(); }));
  EXPECT_EQ(t.r.host->shared_lumra_model(), true);
  t.r.host->set_bilingual_notes(true);
  auto queued = e->taken<core::to_translator::BilingualNotes>();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_TRUE(queued[0].on);

  auto same = config();
  same.same_language = true;
  t.r.host->start_run(same, std::nullopt, false, false, false);
  ASSERT_TRUE(t.r.w.sessions->engine(1));
  EXPECT_EQ(t.r.host->shared_lumra_model(), std::nullopt);
  t.r.host->start_preview();
  EXPECT_EQ(t.r.host->shared_lumra_model(), std::nullopt);
}

}  // namespace
}  // namespace lumra::host
