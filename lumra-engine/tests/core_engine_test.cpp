#include <gtest/gtest.h>

#include <thread>

#include "core_support.hpp"
#include "lumra/engine/core/engine.hpp"
#include "lumra/engine/core/recovery.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/testing/procstat.hpp"

namespace lumra::engine::core {
namespace {

using namespace std::chrono_literals;
using lumra::testing::eventually;
using support::config_for;
using support::drain;
using support::notice_codes;
using support::Rig;
using support::states;

// What the translation side received, by variant number.
struct Received {
  std::mutex mutex;
  std::vector<std::size_t> kinds;
  std::string thread;
  std::vector<std::size_t> take() {
    std::lock_guard lock(mutex);
    return kinds;
  }
};

void record_into(Services& services, const std::shared_ptr<Received>& received) {
  auto body = [received](TranslationThread& thread) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    {
      std::lock_guard lock(received->mutex);
      received->thread = name;
    }
    while (true) {
      auto next = thread.queue.recv();
      if (!next) return;
      std::lock_guard lock(received->mutex);
      received->kinds.push_back(next->index());
      if (std::holds_alternative<to_translator::ListeningEnded>(*next)) return;
    }
  };
  services.translate = body;
  services.transcribe = body;
}

template <class T>
void post(const base::Sender<T>& to, T value) {
  (void)const_cast<base::Sender<T>&>(to).send(std::move(value));
}

// A listening loop that reports listening and runs until the session stops.
void listens_until_stop(Services& services) {
  services.hear = [](HearArgs& args) -> std::expected<void, Error> {
    post<Event>(args.context.events, state_event(SessionState::listening("fake")));
    EXPECT_TRUE(eventually([&] { return args.stop->load(); }));
    return {};
  };
}

std::vector<Event> wait_for_state(base::Receiver<Event>& events, std::string_view wanted) {
  std::vector<Event> seen;
  for (int i = 0; i < 2000; ++i) {
    auto next = events.recv_timeout(5ms);
    if (!next) continue;
    bool hit = false;
    if (auto* s = std::get_if<event::State>(&*next)) hit = state_text(s->state.kind) == wanted;
    seen.push_back(std::move(*next));
    if (hit) return seen;
  }
  ADD_FAILURE() << "no " << wanted << " state";
  return seen;
}

TEST(Engine, StartsReportsItsStatesInOrderAndStopsCleanly) {
  Rig s;
  auto received = std::make_shared<Received>();
  record_into(s.services, received);
  listens_until_stop(s.services);
  auto engine = Engine::start(config_for("en-ko"), s.done());
  auto seen = wait_for_state(engine->events(), "listening");
  EXPECT_EQ(states(seen),
            (std::vector<std::string>{"loading:translation model", "loading:speech recognition",
                                      "listening:fake"}));
  engine.reset();
  auto kinds = received->take();
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.back(), ToTranslator(to_translator::ListeningEnded{}).index());
  EXPECT_EQ(received->thread, "lumra-translate");
}

TEST(Engine, StopsDuringALoadThatNeverFinishes) {
  {
    Rig s;
    s.families->close_gate();
    auto engine = Engine::start(config_for("en-ko"), s.done());
    EXPECT_TRUE(eventually([&] { return s.families->busy(); }));
    // The listening thread notices the stop at its next 50 ms poll.
    support::with_time_moving(*s.clock, [&] { engine.reset(); });
    s.families->open_gate();
  }
  // The load went on after its session; the services' end joined it, so it cannot end
  // after the process's own joins.
  EXPECT_EQ(lumra::testing::own_threads_named("lumra-recognizers"), 0u);
}

TEST(Engine, StopsWhileTheTranslatorStartsOrAPreparationRuns) {
  for (bool preparing : {false, true}) {
    Rig s;
    std::atomic<bool> asked{false};
    s.services.load_translator = [&](const EngineConfig&, const TranslatorSender&,
                                     const EventSender&, const Flag& stop) {
      asked = true;
      EXPECT_TRUE(eventually([&] { return stop->load(); }));
      return TranslatorGo{TranslatorGo::Kind::Refused, {}};
    };
    auto services = s.done();
    auto config = config_for("en-ko");
    auto warm = Warm::make(services);
    config.warm = warm;
    if (preparing) {
      s.families->close_gate();
      warm.prepare(config_for("ko-en"));
      EXPECT_TRUE(eventually([&] { return s.families->busy(); }));
    }
    auto engine = Engine::start(std::move(config), services);
    if (preparing) {
      EXPECT_TRUE(s.clock->wait_for_sleepers(1));  // waiting in the keeper's begin
    } else {
      EXPECT_TRUE(eventually([&] { return asked.load(); }));
    }
    support::with_time_moving(*s.clock, [&] { engine.reset(); });
    s.families->open_gate();
    EXPECT_TRUE(eventually([&] { return warm.state() != WarmState::Preparing; }));
  }
}

TEST(Engine, StopsWhileRecoveryRuns) {
  Rig s;
  s.services.hear = [&s](HearArgs& args) -> std::expected<void, Error> {
    Recovery recovery;
    auto services = complete(s.services);
    while (!args.stop->load()) {
      auto heard = args.recognizers.main->recognize(std::vector<float>(16000));
      if (heard) {
        recovery.failures = 0;
        continue;
      }
      auto handled = recovery.handle(heard.error().message(), args.recognizers, args.config,
                                     *services, args.context.events);
      if (!handled) return std::unexpected(handled.error());
    }
    return {};
  };
  s.families->fail_folder("/never", "");
  auto engine = Engine::start(config_for("en-ko"), s.done());
  // Every recognition fails, so the loop skips, reloads on the CPU and skips again.
  EXPECT_TRUE(eventually([&] { return s.families->load_count() >= 1; }));
  auto loads = s.families->loads();
  ASSERT_FALSE(loads.empty());
  loads[0].script->push(std::unexpected(asr::Error::plain("decode failed")));
  std::this_thread::sleep_for(5ms);
  engine.reset();
}

TEST(Engine, TheGuardTurnsAnEscapedFailureIntoOneFailedStateAndStops) {
  for (std::string part : {"translation", "recognition"}) {
    Rig s;
    if (part == "translation") {
      s.services.translate = [](TranslationThread&) { throw std::runtime_error("boom"); };
      listens_until_stop(s.services);
    } else {
      s.services.hear = [](HearArgs&) -> std::expected<void, Error> {
        throw std::runtime_error("boom");
      };
    }
    auto engine = Engine::start(config_for("en-ko"), s.done());
    auto seen = wait_for_state(engine->events(), "failed");
    EXPECT_EQ(states(seen).back(), "failed:internal error in " + part + ": boom");
    EXPECT_TRUE(engine->stop_flag()->load());
    engine.reset();
  }
}

TEST(Engine, SameLanguageAndSystemSessionsCaptionAndTakeNotesFirst) {
  struct Case {
    bool same_language, notes_same, system;
  };
  for (auto c : {Case{true, true, false}, Case{false, false, true}}) {
    Rig s;
    auto received = std::make_shared<Received>();
    record_into(s.services, received);
    bool system_heard = false;
    s.services.system_hear = [&](const EngineConfig&, ListenContext&, const Flag&) {
      system_heard = true;
    };
    auto config = config_for("en-ko");
    config.same_language = c.same_language;
    config.same_language_notes = c.notes_same;
    if (c.system) config.system = std::make_shared<SystemEngines>();
    auto engine = Engine::start(std::move(config), s.done());
    engine.reset();
    auto kinds = received->take();
    EXPECT_EQ(received->thread, "lumra-transcrib");  // cut to 15 bytes
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds.front(), ToTranslator(to_translator::TakeNotes{}).index());
    EXPECT_EQ(kinds.back(), ToTranslator(to_translator::ListeningEnded{}).index());
    EXPECT_EQ(system_heard, c.system);
    EXPECT_EQ(s.families->load_count(), c.system ? 0u : 1u);
  }
}

TEST(Engine, ControlsQueueTheirMessagesAndSpeakerRequestsOnlyWithSpeakers) {
  for (bool speakers : {false, true}) {
    Rig s;
    auto received = std::make_shared<Received>();
    record_into(s.services, received);
    listens_until_stop(s.services);
    auto merges = std::make_shared<std::atomic<int>>(0);
    s.services.speakers = [merges](SpeakerThread& thread) {
      while (!thread.stop->load()) {
        auto next = thread.queue.recv_timeout(1ms);
        if (next && std::holds_alternative<to_speakers::Merge>(*next)) ++*merges;
      }
      for (auto& left : thread.queue.drain()) {
        if (std::holds_alternative<to_speakers::Merge>(left)) ++*merges;
      }
    };
    auto config = config_for("en-ko");
    if (speakers) config.speakers = SpeakerConfig{};
    auto engine = Engine::start(std::move(config), s.done());
    auto controls = engine->controls();
    EXPECT_EQ(controls.to_speakers.has_value(), speakers);
    controls.merge_speakers(3, 3);
    controls.merge_speakers(2, 3);
    controls.set_consent(true, false);
    controls.set_glossary("Kim (김)");
    controls.recall(30);
    controls.finish_notes();
    {
      std::lock_guard lock(controls.hints->mutex);
      EXPECT_EQ(controls.hints->sources.glossary, "Kim (김)");
    }
    controls.set_pack(*pack("ko-en"));
    controls.set_pack(*pack("ja-en"));
    EXPECT_EQ(controls.pack->pack->name, "ja-en");
    engine.reset();
    EXPECT_EQ(*merges, speakers ? 1 : 0);
    auto kinds = received->take();
    using namespace to_translator;
    std::vector<std::size_t> want = {
        ToTranslator(Consent{}).index(), ToTranslator(Glossary{}).index(),
        ToTranslator(Recall{}).index(), ToTranslator(FinishNotes{}).index()};
    EXPECT_EQ(std::vector(kinds.begin(), kinds.begin() + 4), want);
    // The session is gone: controls still answer, only the flags change.
    controls.finish_notes();
    controls.pause(true);
    EXPECT_TRUE(controls.is_paused());
    EXPECT_TRUE(controls.finishing->load());
  }
}

TEST(Engine, AStartPausedSessionOpensNoAudio) {
  Rig s;
  int opened = 0;
  s.services.open_audio = [&](const Input&, std::uint8_t) {
    ++opened;
    return AudioBox();
  };
  auto config = config_for("en-ko");
  config.start_paused = true;
  auto engine = Engine::start(std::move(config), s.done());
  EXPECT_TRUE(engine->controls().is_paused());
  engine.reset();
  EXPECT_EQ(opened, 0);
}

// The drop stops the server the session started once, whether its stopper was kept before
// the drop or only after it (a server whose start finished as the session went).
TEST(Engine, TheSharedServerIsStoppedOnDrop) {
  for (const bool late : {false, true}) {
    SCOPED_TRACE(late ? "kept after the drop" : "kept before the drop");
    Rig s;
    auto stopped = std::make_shared<std::atomic<int>>(0);
    auto kept = std::make_shared<std::atomic<bool>>(false);
    s.services.translate = [stopped, kept, late](TranslationThread& thread) {
      if (late) {
        EXPECT_TRUE(eventually([&] { return thread.stop->load(); }));
      }
      thread.shared_stopper->keep([stopped] { ++*stopped; });
      kept->store(true);
      while (auto next = thread.queue.recv()) {
      }
    };
    listens_until_stop(s.services);
    auto engine = Engine::start(config_for("en-ko"), s.done());
    if (!late) {
      ASSERT_TRUE(eventually([&] { return kept->load(); }));
    }
    engine.reset();
    EXPECT_TRUE(kept->load());
    EXPECT_EQ(*stopped, 1);
  }
}

TEST(Stopped, AnswersWithoutAModel) {
  Stopped stopped;
  EXPECT_EQ(stopped.debug_text(), "Stopped");
  EXPECT_EQ(stopped.recognize({}).error().message(), "the recognizer stopped");
  EXPECT_EQ(stopped.recognize_at(0, {}, false).error().message(), "the recognizer stopped");
  EXPECT_EQ(stopped.check().error().message(), "the recognizer stopped");
  EXPECT_EQ(stopped.set_language("ko").error().message(), "cannot switch to \"ko\"");
  EXPECT_EQ(*stopped.identify({}), std::nullopt);
  EXPECT_EQ(stopped.speed(), asr::Speed::RealTime);
  EXPECT_FALSE(stopped.rough_timing());
  EXPECT_FALSE(stopped.ended(0, 1));
  EXPECT_FALSE(stopped.heard_in());
}

TEST(Told, TellsEachTextOnce) {
  auto [tx, rx] = base::unbounded<Event>();
  Told told;
  told.tell(tx, "speech recognition");
  told.tell(tx, "speech recognition");
  told.tell(tx, "translation model");
  EXPECT_EQ(states(drain(rx)),
            (std::vector<std::string>{"loading:speech recognition", "loading:translation model"}));
}

}  // namespace
}  // namespace lumra::engine::core
