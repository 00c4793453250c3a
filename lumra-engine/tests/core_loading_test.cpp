#include <gtest/gtest.h>

#include <thread>

#include "core_support.hpp"
#include "lumra/engine/core/loading.hpp"
#include "lumra/testing/eventually.hpp"

namespace lumra::engine::core {
namespace {

using lumra::testing::eventually;
using support::config_for;
using support::drain;
using support::notice_codes;
using support::notices_of;
using support::Rig;
using support::states;

const Accelerator kGpu = runtime::DirectMl{std::nullopt};
const Accelerator kCuda = runtime::Cuda{0};

struct Queue {
  std::pair<EventSender, base::Receiver<Event>> ends = base::unbounded<Event>();
  EventSender& tx() { return ends.first; }
  std::vector<Event> take() { return drain(ends.second); }
};

TEST(Loading, FromDiskOnTheCpuWithAnInt8EnglishFallback) {
  Rig s;
  s.families->int8_folders.insert("/models/fallback");
  auto config = config_for("en-ko");
  config.fallback_model = "/models/fallback";
  Queue q;
  auto loaded = load_recognizers(config, *s.done(), q.tx(), std::nullopt);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE(loaded->recognizers.parakeet);
  ASSERT_TRUE(loaded->recognizers.fallback);
  auto loads = s.families->loads();
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_TRUE(loads[1].int8);
  ASSERT_TRUE(loaded->recognizers.kept);
  EXPECT_EQ(loaded->recognizers.kept->fallback->folder, "/models/fallback");
  EXPECT_EQ(notice_codes(q.take()), std::vector<std::string>{"recognition-on"});
}

TEST(Loading, GpuLoadsNoFallbackAndFallingBackToTheCpuIsTold) {
  Rig s;
  s.families->fail_gpu("no device");
  auto config = config_for("en-ko", kCuda);
  config.fallback_model = "/models/fallback";
  Queue q;
  auto loaded = load_recognizers(config, *s.done(), q.tx(), std::nullopt);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->recognizers.fallback);
  EXPECT_TRUE(is_cpu(loaded->accelerator));
  auto events = q.take();
  auto unavailable = notices_of<notice::AcceleratorUnavailable>(events);
  ASSERT_EQ(unavailable.size(), 1u);
  EXPECT_EQ(unavailable[0].wanted, kCuda);
  EXPECT_TRUE(unavailable[0].on_cpu);
  EXPECT_EQ(unavailable[0].error, "no device");
  EXPECT_EQ(notices_of<notice::RecognitionOn>(events)[0].accelerator, Accelerator(runtime::Cpu{}));
}

TEST(Loading, AFailingFallbackFailsTheWholeLoad) {
  Rig s;
  s.families->fail_folder("/models/whisper", "broken whisper");
  auto config = config_for("es-en");
  config.whisper_model = "/models/whisper";
  Queue q;
  auto loaded = load_recognizers(config, *s.done(), q.tx(), std::nullopt);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), "broken whisper");
}

TEST(Loading, AWarmKeptSetLoadsNothingAndSendsItsNoticeFirst) {
  Rig s;
  auto services = s.done();
  auto warm = Warm::make(services);
  auto config = config_for("en-ko");
  auto [recognizer, script] = asr::FakeRecognizer::make();
  script->set_speed(asr::Speed::Limited);
  warm.give_back(warm::Kept{{warm::Key::of(config), std::move(recognizer)},
                            std::nullopt,
                            Notice(notice::AudioDropped{3}),
                            runtime::Cpu{}});
  Queue q;
  auto loaded = load_recognizers(config, *services, q.tx(), warm);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(s.families->load_count(), 0u);
  EXPECT_EQ(notice_codes(q.take()),
            (std::vector<std::string>{"audio-dropped", "recognition-on", "recognition-slow"}));
  EXPECT_TRUE(loaded->recognizers.kept);
}

TEST(Loading, APooledSessionSharesTheModelAndIsNeverKept) {
  Rig s;
  auto services = s.done();
  auto microphone = SharedMicrophone::make(s.clock);
  auto config = config_for("ko-en", kGpu);
  config.microphone = microphone;
  Queue q;
  auto first = load_recognizers(config, *services, q.tx(), std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->recognizers.kept);
  auto second = load_recognizers(config, *services, q.tx(), std::nullopt);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->recognizers.kept);
  EXPECT_EQ(s.families->load_count(), 1u);
  EXPECT_TRUE(microphone.is_lent());
}

TEST(Loading, ANemotronModelThatFailsSwitchesToTheStandby) {
  Rig s;
  s.families->fail_folder("/models/main", "bad streaming model");
  auto config = config_for("ko-en");
  config.family = Family::Nemotron;
  config.standby_model = "/models/whisper";
  Queue q;
  auto loaded = load_main_recognizers(config, *s.done(), q.tx());
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_TRUE(loaded->replacement);
  EXPECT_EQ(loaded->replacement->model_dir, "/models/whisper");
  EXPECT_EQ(loaded->replacement->family, Family::Whisper);
  EXPECT_FALSE(loaded->replacement->standby_model);
  auto replaced = notices_of<notice::RecognizerReplaced>(q.take());
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0].error, "bad streaming model");
}

TEST(Loading, StandbyAndLoadsApartRules) {
  auto config = config_for("en-ko");
  EXPECT_FALSE(standby(config));
  config.standby_model = "/models/whisper";
  EXPECT_FALSE(standby(config));
  config.family = Family::Nemotron;
  EXPECT_TRUE(standby(config));

  struct Case {
    Accelerator accelerator;
    std::uint32_t layers;
    bool apart;
  };
  for (const auto& c : {Case{runtime::Cpu{}, 20, true}, Case{kGpu, 20, true}, Case{kCuda, 0, true},
                        Case{kCuda, 20, false}}) {
    auto other = config_for("en-ko", c.accelerator);
    other.server.gpu_layers = c.layers;
    EXPECT_EQ(loads_apart(other), c.apart) << runtime::debug_text(c.accelerator) << c.layers;
  }
}

TEST(Loading, IntoKeptCarriesTheKeysOnlyWhenTheSetMayBeKept) {
  Recognizers set;
  set.main = asr::FakeRecognizer::make().first;
  EXPECT_FALSE(std::move(set).into_kept());
  Recognizers kept;
  kept.main = asr::FakeRecognizer::make().first;
  kept.fallback = asr::FakeRecognizer::make().first;
  kept.hints = {"x"};
  auto key = warm::Key::of(config_for("en-ko"));
  kept.kept = KeptAs{key, key, runtime::Cpu{}, std::nullopt};
  auto out = std::move(kept).into_kept();
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->fallback);
}

TEST(Loading, TwoSessionsLoadOneAfterTheOther) {
  Rig s;
  s.families->hold_each = std::chrono::milliseconds(30);
  auto services = s.done();
  auto run = [&] {
    Queue q;
    std::lock_guard loads(recognizer_loads());
    (void)load_main_recognizers(config_for("en-ko"), *services, q.tx());
  };
  std::thread a(run), b(run);
  a.join();
  b.join();
  EXPECT_EQ(s.families->load_count(), 2u);
  EXPECT_EQ(s.families->most_at_once(), 1);
}

TEST(Loading, LoadTellsItsTextsOnceAndFailsWithTheRecognizersText) {
  Rig s;
  s.families->fail_folder("/models/main", "unexpected model: x");
  auto services = s.done();
  Queue q;
  Told told;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto result =
      load(config_for("en-ko"), services, q.tx(), TranslatorSender(), stop, told, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<load_result::Failed>(result));
  EXPECT_EQ(std::get<load_result::Failed>(result).error.message(), "unexpected model: x");
  told.tell(q.tx(), "speech recognition");
  EXPECT_EQ(states(q.take()),
            (std::vector<std::string>{"loading:translation model", "loading:speech recognition"}));
}

TEST(Loading, TheTranslatorsRefusalAndErrorEndTheLoad) {
  for (auto kind : {TranslatorGo::Kind::Refused, TranslatorGo::Kind::Failed}) {
    for (Accelerator accelerator : {Accelerator(runtime::Cpu{}), kCuda}) {
      Rig s;
      s.services.load_translator = [kind](const EngineConfig&, const TranslatorSender&,
                                          const EventSender&, const Flag&) {
        return TranslatorGo{kind, "no server"};
      };
      auto config = config_for("en-ko", accelerator);
      config.server.gpu_layers = 10;  // on CUDA: recognisers after the translation model
      Queue q;
      Told told;
      auto stop = std::make_shared<std::atomic<bool>>(false);
      auto result = load(config, s.done(), q.tx(), TranslatorSender(), stop, told, std::nullopt);
      if (kind == TranslatorGo::Kind::Refused) {
        EXPECT_TRUE(std::holds_alternative<load_result::Stopped>(result));
      } else {
        ASSERT_TRUE(std::holds_alternative<load_result::Failed>(result));
        EXPECT_EQ(std::get<load_result::Failed>(result).error.message(), "no server");
      }
    }
  }
}

TEST(Loading, FaceToFaceBesideInProcessTranslationLoadsOnTheCpuAndIsNeverKept) {
  Rig s;
  s.services.runs_here = [](const ServerConfig&) { return true; };
  auto services = s.done();
  auto microphone = SharedMicrophone::make();
  microphone.lends = false;
  microphone.set_on(true);
  auto config = config_for("en-ko", kGpu);
  config.microphone = microphone;
  config.server.gpu_layers = 30;
  config.fallback_model = "/models/fallback";
  Queue q;
  auto loaded = load_recognizers(config, *services, q.tx(), std::nullopt);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(is_cpu(loaded->accelerator));
  EXPECT_FALSE(loaded->recognizers.kept);
  EXPECT_FALSE(loaded->recognizers.fallback);
  ASSERT_EQ(s.families->load_count(), 1u);
  EXPECT_TRUE(is_cpu(s.families->loads()[0].accelerator));

  // A DirectML set kept from before is not used in that arrangement either.
  auto warm = Warm::make(services);
  warm.give_back(warm::Kept{{warm::Key::of(config), asr::FakeRecognizer::make().first},
                            std::nullopt,
                            std::nullopt,
                            kGpu});
  auto again = load_recognizers(config, *services, q.tx(), warm);
  ASSERT_TRUE(again);
  EXPECT_EQ(s.families->load_count(), 2u);
}

TEST(Loading, APooledLoadClaimTakesTheOtherSidesKeptRecognizer) {
  Rig s;
  auto services = s.done();
  auto microphone = SharedMicrophone::make();
  auto config = config_for("ko-en", kGpu);
  config.microphone = microphone;
  kept::keep(*s.slot, kept::Key{"/models/main", "ko", kGpu, std::nullopt},
             asr::FakeRecognizer::make().first, std::nullopt);
  Queue q;
  auto loaded = load_recognizers(config, *services, q.tx(), std::nullopt);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(s.families->load_count(), 0u);
  EXPECT_FALSE(s.slot->holds_exact(kept::Key{"/models/main", "ko", kGpu, std::nullopt}));
  EXPECT_TRUE(microphone.pool().has_or_loads(kept::Key{"/models/main", "ja", kGpu, std::nullopt}));
  EXPECT_EQ(loaded->recognizers.main->debug_text(), "Lent");
}

TEST(Loading, TheOtherSidesCheckStartsWithTheRightAccelerator) {
  struct Case {
    const char* name;
    Accelerator accelerator;
    std::uint32_t layers;
    bool microphone_on;
    std::optional<OtherSide::Kind> want;  // none: the check is started
    Accelerator check_on;
  };
  const Case cases[] = {
      {"cpu session", runtime::Cpu{}, 0, false, std::nullopt, runtime::Cpu{}},
      // Recognition fell back to the CPU; the check goes where the session asked.
      {"gpu asked, cpu used", kGpu, 20, false, std::nullopt, kGpu},
      {"microphone on: later", kGpu, 20, true, OtherSide::Kind::Later, kGpu},
  };
  for (const auto& c : cases) {
    Rig s;
    s.families->fail_gpu("no gpu");
    std::optional<ReverseStart> started;
    s.services.reverse_load_apart = [&](ReverseStart r) {
      started.emplace(std::move(r));
      return OtherSide{OtherSide::Kind::Started, started->accelerator, nullptr};
    };
    auto config = config_for("en-ko", c.accelerator);
    config.server.gpu_layers = c.layers;
    config.reverse = ReverseSpeech{ReverseSpeech::Kind::Model, "/models/reverse"};
    if (c.microphone_on) {
      config.microphone = SharedMicrophone::make();
      config.microphone->set_on(true);
    }
    Queue q;
    Told told;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto result = load(config, s.done(), q.tx(), TranslatorSender(), stop, told, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<load_result::Loaded>(result)) << c.name;
    auto& other = std::get<load_result::Loaded>(result).other_side;
    EXPECT_EQ(other.accelerator, c.check_on) << c.name;
    if (c.want) {
      EXPECT_EQ(other.kind, *c.want) << c.name;
      EXPECT_FALSE(started) << c.name;
      continue;
    }
    ASSERT_TRUE(started) << c.name;
    EXPECT_EQ(started->pair->pack.name, "ko-en") << c.name;
    EXPECT_TRUE(started->parakeet_or_system) << c.name;
  }
}

// A session whose load is stopped while the detached loader still waits at the gate.
struct StoppedLoad {
  Rig s;
  std::shared_ptr<const Services> services;
  Warm warm;
  EngineConfig config = config_for("en-ko");
  std::optional<LoadResult> result;

  StoppedLoad() : services((s.families->close_gate(), s.done())), warm(Warm::make(services)) {
    config.warm = warm;
    Queue q;
    Told told;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::jthread listening([&] {
      result = load(config, services, q.tx(), TranslatorSender(), stop, told, std::nullopt);
    });
    EXPECT_TRUE(eventually([&] { return s.families->busy(); }));
    stop->store(true);
    support::with_time_moving(*s.clock, [&] { listening.join(); });
  }
};

TEST(Loading, StopWhileLoadingReturnsAtOnceAndTheSetLandsInTheKeeper) {
  StoppedLoad l;
  EXPECT_TRUE(std::holds_alternative<load_result::Stopped>(*l.result));
  EXPECT_FALSE(l.warm.holds(warm::Key::of(l.config)));
  l.s.families->open_gate();
  EXPECT_TRUE(eventually([&] { return l.warm.holds(warm::Key::of(l.config)); }));
}

TEST(Loading, AReleaseWhileTheDetachedLoadRunsDropsItsSet) {
  StoppedLoad l;
  l.warm.release();
  l.s.families->open_gate();
  // The loader holds the load lock until it has handed over or dropped its set.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  { std::lock_guard wait(recognizer_loads()); }
  EXPECT_FALSE(l.warm.holds(warm::Key::of(l.config)));
  ASSERT_EQ(l.s.families->load_count(), 1u);
  EXPECT_TRUE(l.s.families->loads()[0].script->dropped());
}

}  // namespace
}  // namespace lumra::engine::core
