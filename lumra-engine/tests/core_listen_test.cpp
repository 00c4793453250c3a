#include <gtest/gtest.h>

#include <thread>

#include "core_support.hpp"
#include "lumra/engine/core/listen.hpp"
#include "lumra/testing/eventually.hpp"

namespace lumra::engine::core {
namespace {

using namespace std::chrono_literals;
using lumra::testing::eventually;
using support::config_for;
using support::drain;
using support::FakeAudio;
using support::Rig;
using support::states;

struct Listening {
  Rig rig;
  std::shared_ptr<FakeAudio::Record> audio = std::make_shared<FakeAudio::Record>();
  std::pair<EventSender, base::Receiver<Event>> events = base::unbounded<Event>();
  std::pair<TranslatorSender, base::Receiver<ToTranslator>> translator =
      base::unbounded<ToTranslator>();
  ListenContext context{events.first,
                        translator.first,
                        std::nullopt,
                        std::make_shared<std::atomic<std::uint8_t>>(0),
                        std::make_shared<PackSlot>(),
                        std::make_shared<std::atomic<bool>>(false),
                        std::make_shared<std::atomic<bool>>(false),
                        std::make_shared<SpeakerGuess>()};
  Flag stop = std::make_shared<std::atomic<bool>>(false);
  int opened = 0;

  // What the listening loop was handed.
  bool heard = false;
  std::optional<std::size_t> held;
  std::vector<float> first_values;
  bool had_audio = false;

  Listening() {
    rig.services.open_audio = [this](const Input&, std::uint8_t) -> AudioBox {
      ++opened;
      return std::make_unique<FakeAudio>(audio);
    };
    rig.services.hear = [this](HearArgs& args) -> std::expected<void, Error> {
      heard = true;
      had_audio = args.hand_over.has_value();
      if (args.hand_over) {
        held = args.hand_over->held.size();
        for (auto& f : args.hand_over->held) first_values.push_back(f[0]);
      }
      return {};
    };
  }
  void run(EngineConfig config) {
    listen(context, config, rig.done(), std::make_shared<HintRecord>(), stop);
  }
  std::size_t made() {
    std::lock_guard lock(audio->mutex);
    return audio->made;
  }
  std::vector<std::size_t> to_translator() {
    std::vector<std::size_t> out;
    for (auto& m : translator.second.drain()) out.push_back(m.index());
    return out;
  }
};

const std::size_t kEnded = ToTranslator(to_translator::ListeningEnded{}).index();

TEST(Listen, ALongLoadHandsOverTheLastTwentySecondsOldestFirst) {
  Listening l;
  l.audio->limit = 1000;  // 32 s of speech while models load
  l.rig.families->close_gate();
  std::jthread listening([&] { l.run(config_for("en-ko")); });
  EXPECT_TRUE(eventually([&] { return l.made() >= 1000; }));
  l.rig.families->open_gate();
  listening.join();
  ASSERT_TRUE(l.heard);
  ASSERT_EQ(l.held, kHeldFrames);
  EXPECT_EQ(l.first_values.front(), 375.0f);
  EXPECT_EQ(l.first_values.back(), 999.0f);
  EXPECT_EQ(l.to_translator(), std::vector<std::size_t>{kEnded});
}

TEST(Listen, HoldingEndsEarlyOnPauseFinishingOrTheDeviceEnding) {
  struct Case {
    const char* name;
    bool pause, finish, ends;
    bool has_audio;
    bool closed;
  };
  for (auto c : {Case{"pause", true, false, false, false, true},
                 Case{"finishing", false, true, false, true, false},
                 Case{"device ends", false, false, true, true, false}}) {
    Listening l;
    l.audio->limit = 10;
    l.audio->ends = c.ends;
    l.rig.families->close_gate();
    std::jthread listening([&] { l.run(config_for("en-ko")); });
    EXPECT_TRUE(eventually([&] { return l.made() >= 10; }));
    if (c.pause) l.context.paused->store(true);
    if (c.finish) l.context.finishing->store(true);
    std::this_thread::sleep_for(10ms);
    std::size_t batches;
    {
      std::lock_guard lock(l.audio->mutex);
      batches = l.audio->batches;
    }
    std::this_thread::sleep_for(10ms);
    {
      std::lock_guard lock(l.audio->mutex);
      EXPECT_EQ(l.audio->batches, batches) << c.name << ": holding goes on";
    }
    l.rig.families->open_gate();
    listening.join();
    EXPECT_EQ(l.had_audio, c.has_audio) << c.name;
    if (c.has_audio) {
      EXPECT_EQ(l.held, 10u) << c.name;
    }
    EXPECT_EQ(l.audio->closed, c.closed) << c.name;
  }
}

TEST(Listen, ARecordingStartsNoHoldingThread) {
  Listening l;
  l.audio->limit = 10;
  auto config = config_for("en-ko");
  config.input.kind = Input::Kind::Recording;
  l.run(config);
  EXPECT_TRUE(l.had_audio);
  EXPECT_EQ(l.held, 0u);
  EXPECT_EQ(l.audio->batches, 0u);
}

TEST(Listen, APausedStartOpensNoAudio) {
  Listening l;
  l.context.paused->store(true);
  l.run(config_for("en-ko"));
  EXPECT_EQ(l.opened, 0);
  EXPECT_TRUE(l.heard);
  EXPECT_FALSE(l.had_audio);
}

// The capture a finishing session left goes on in the next one on the same input, with
// what was said meanwhile; a capture of another input, or one a paused start cannot
// use, is closed.
TEST(Listen, ACaptureKeptFromTheSessionBeforeIsListenedOnWhenItFits) {
  struct Case {
    const char* name;
    std::optional<std::string> device;
    bool paused;
    int opened;
    bool closed;
  };
  for (const auto& c : {Case{"same input", std::nullopt, false, 0, false},
                        Case{"another device", "USB", false, 1, true},
                        Case{"paused", std::nullopt, true, 0, true}}) {
    SCOPED_TRACE(c.name);
    Listening l;
    auto before = std::make_shared<FakeAudio::Record>();
    before->limit = 3;  // said between the two sessions
    auto kept = std::make_shared<KeptCapture>();
    auto config = config_for("en-ko");
    AudioBox left = std::make_unique<FakeAudio>(before);
    kept->keep(config.input, config.capture_option, left);
    EXPECT_TRUE(left) << "kept only when the owner wants it";
    kept->want(true);
    kept->keep(config.input, config.capture_option, left);
    EXPECT_FALSE(left);
    config.kept_capture = kept;
    config.input.device = c.device;
    l.context.paused->store(c.paused);
    const bool goes_on = c.opened == 0 && !c.paused;
    if (goes_on) l.rig.families->close_gate();
    std::jthread listening([&] { l.run(config); });
    if (goes_on) {
      EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(before->mutex);
        return before->made >= 3;
      }));
      l.rig.families->open_gate();
    }
    listening.join();
    EXPECT_EQ(l.opened, c.opened);
    EXPECT_EQ(before->closed, c.closed);
    if (goes_on) {
      ASSERT_TRUE(l.had_audio);
      EXPECT_EQ(l.first_values, (std::vector<float>{0, 1, 2}));
    }
    EXPECT_FALSE(kept->take(config.input, config.capture_option)) << "taken once";
  }
}

TEST(Listen, AFailedLoadSendsOneFailedStateThenListeningEnded) {
  Listening l;
  l.rig.families->fail_folder("/models/main", "unexpected model: ctc");
  l.run(config_for("en-ko"));
  EXPECT_FALSE(l.heard);
  auto seen = states(drain(l.events.second));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "failed:unexpected model: ctc");
  EXPECT_EQ(std::ranges::count_if(seen, [](auto& s) { return s.starts_with("failed"); }), 1);
  EXPECT_EQ(l.to_translator(), std::vector<std::size_t>{kEnded});
}

TEST(Listen, AStopWhileLoadingSendsNoFailedState) {
  Listening l;
  l.rig.families->close_gate();
  std::jthread listening([&] { l.run(config_for("en-ko")); });
  EXPECT_TRUE(eventually([&] { return l.rig.families->busy(); }));
  l.stop->store(true);
  support::with_time_moving(*l.rig.clock, [&] { listening.join(); });
  l.rig.families->open_gate();
  EXPECT_FALSE(l.heard);
  for (auto& s : states(drain(l.events.second))) EXPECT_FALSE(s.starts_with("failed")) << s;
  EXPECT_EQ(l.to_translator(), std::vector<std::size_t>{kEnded});
}

TEST(Listen, AfterHearingTheLanguageIsRestoredAndTheSetGoesToTheKeeper) {
  Listening l;
  auto services = l.rig.done();
  auto warm = Warm::make(services);
  auto config = config_for("en-ko");
  config.warm = warm;
  l.rig.services.hear = [](HearArgs& args) -> std::expected<void, Error> {
    (void)args.recognizers.main->set_language("es");
    return {};
  };
  l.run(config);
  ASSERT_EQ(l.rig.families->load_count(), 1u);
  EXPECT_EQ(l.rig.families->loads()[0].script->language(), "en");
  EXPECT_TRUE(warm.holds(warm::Key::of(config)));
}

}  // namespace
}  // namespace lumra::engine::core
