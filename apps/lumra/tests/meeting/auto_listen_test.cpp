// Automatic listening: when it watches, what its reports set off, and the tray's line,
// over the real speech watcher.

#include "meeting/auto_listen.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "lumra/engine/listen/audio.hpp"
#include "lumra/testing/env.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/pulse.hpp"
#include "lumra/testing/speech.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::meeting {
namespace {

using namespace std::chrono_literals;
using Settings = settings::Settings;
namespace core = engine::core;

TEST(AutoListenActivity, QuietMinutesCountZeroAsOneAndStopAtAnHour) {
  struct Case {
    std::uint32_t minutes, quiet_ms, shown;
  };
  for (auto c : {Case{0, 60000, 1}, Case{1, 60000, 1}, Case{5, 300000, 5}, Case{60, 3600000, 60},
                 Case{90, 3600000, 60}, Case{UINT32_MAX, 3600000, 60}}) {
    const auto a = auto_listen_activity(c.minutes);
    EXPECT_EQ(a.voice_ms, 1500u);
    EXPECT_EQ(a.window_ms, 4000u);
    EXPECT_EQ(a.quiet_ms, c.quiet_ms) << c.minutes;
    EXPECT_EQ(auto_stop_minutes(c.minutes), c.shown) << c.minutes;
  }
}

// The program around automatic listening, as flags the test sets and counts it reads.
struct Program {
  testing::TempDir dir;
  Settings settings;
  std::atomic<bool> running{false}, paused{false}, phones{false}, input_fails{false};
  std::atomic<int> shown{0}, stopped{0}, refreshed{0};
  std::optional<core::Input> input;  // none: a paced silence
  AutoListen* auto_listen = nullptr;

  Program() {
    for (const char* name : {"asr", "llama-server", "model.gguf"})
      testing::write_file(dir.path() / name, "x");
    settings.asr_model = (dir.path() / "asr").string();
    settings.llama_server = (dir.path() / "llama-server").string();
    settings.translation_model = (dir.path() / "model.gguf").string();
    settings.notice_accepted = 4;
    settings.adult_confirmed = true;
    settings.auto_listen = true;
  }

  std::shared_ptr<AutoListen::Surroundings> around() {
    struct Around final : AutoListen::Surroundings {
      explicit Around(Program& p) : p(p) {}
      std::optional<Settings> settings() override { return p.settings; }
      bool running() override { return p.running.load(); }
      bool has_run() override { return p.running.load(); }
      bool paused() override { return p.paused.load(); }
      bool phones_on() override { return p.phones.load(); }
      std::expected<watch::Opener, std::string> input(const Settings&) override {
        if (p.input_fails) return std::unexpected("asr_model not found");
        core::Input in = p.input.value_or(silence());
        return [in] { return engine::listen::open(in, 0, base::real_clock()); };
      }
      void show_captions() override { ++p.shown; }
      // As the window shell's stop: the session ends, then the watcher is told.
      void stop_listening() override {
        ++p.stopped;
        p.running = false;
        p.auto_listen->stopped();
      }
      void refresh() override { ++p.refreshed; }
      Program& p;
    };
    return std::make_shared<Around>(*this);
  }

  static core::Input silence() {
    core::Input in;
    in.kind = core::Input::Kind::Looped;
    in.samples = std::make_shared<const std::vector<float>>(16000, 0.0f);
    return in;
  }
};

TEST(AutoListen, StaysOffWhereItMustAndSaysWhy) {
  struct Case {
    const char* name;
    std::function<void(Program&)> set;
    int status;
    bool refreshes;
  };
  const Case cases[] = {
      {"switched off", [](Program& p) { p.settings.auto_listen = false; }, AutoListen::Off, true},
      {"setup unfinished", [](Program& p) { p.settings.notice_accepted = 0; }, AutoListen::Off,
       true},
      {"phone sharing on", [](Program& p) { p.phones = true; }, AutoListen::Off, true},
      {"no session configuration", [](Program& p) { p.input_fails = true; }, AutoListen::NoInput,
       true},
      // A paused session keeps everything as it is, the tray too.
      {"paused with a run",
       [](Program& p) {
         p.paused = true;
         p.running = true;
       },
       AutoListen::Off, false},
  };
  for (const auto& c : cases) {
    Program p;
    c.set(p);
    AutoListen al(p.around());
    p.auto_listen = &al;
    al.apply();
    EXPECT_FALSE(al.watching()) << c.name;
    EXPECT_EQ(al.status(), c.status) << c.name;
    EXPECT_EQ(p.refreshed > 0, c.refreshes) << c.name;
  }
}

TEST(AutoListen, ARunningSessionIsActiveAndAUserStopStaysHeldAcrossApply) {
  Program p;
  AutoListen al(p.around());
  p.auto_listen = &al;
  al.apply();
  EXPECT_TRUE(al.watching());
  EXPECT_EQ(al.status(), AutoListen::Waiting);

  p.running = true;
  al.apply();
  EXPECT_EQ(al.status(), AutoListen::Listening);
  // The user stops: the sound still going on must not start listening again.
  p.running = false;
  al.stopped();
  EXPECT_TRUE(testing::eventually([&] { return al.status() == AutoListen::Held; }));
  al.apply();
  EXPECT_EQ(al.status(), AutoListen::Held);
  al.halt();
  EXPECT_FALSE(al.watching());
  EXPECT_EQ(al.status(), AutoListen::Off);
  EXPECT_EQ(p.shown, 0);
  EXPECT_EQ(p.stopped, 0) << "quiet without a run stops nothing";
}

// A private sound server whose microphone hears what is played into its "room".
TEST(AutoListen, SpeechStartsASessionSilenceStopsItAndALostInputIsShown) {
  if (!testing::PulseDaemon::available()) GTEST_SKIP() << "no pulseaudio program on PATH";
  testing::PulseDaemon pulse(testing::kRoomMicrophone);
  testing::ScopedEnv server("PULSE_SERVER", pulse.server().c_str());
  Program p;
  const auto speech = testing::spoken(
      p.dir.path(), {"Good morning, everyone.", "Shall we begin with the plan?"}, 0.5, 0.5);
  core::Input mic;
  mic.played = false;
  p.input = mic;
  p.settings.auto_stop_minutes = 0;  // one minute
  AutoListen al(p.around());
  p.auto_listen = &al;
  al.apply();
  ASSERT_TRUE(al.watching());
  EXPECT_EQ(al.status(), AutoListen::Waiting);
  // The room is quiet: nothing starts.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(p.shown, 0);

  testing::RunOptions quick;
  quick.timeout = 60s;
  // A machine too busy for the watcher to keep up drops sound; as a user would, the words
  // are said again when half a minute after their end started nothing.
  for (int said = 0; said < 4 && p.shown == 0; ++said) {
    auto played = testing::run({"paplay", "--device=room", speech.wav.string()}, quick);
    ASSERT_TRUE(played.ok()) << played.err << pulse.log();
    (void)testing::eventually([&] { return p.shown > 0; }, 30s);
  }
  ASSERT_GT(p.shown, 0) << "speech never started a session";
  EXPECT_EQ(p.shown, 1);
  // The page starts listening when the window comes up.
  p.running = true;
  al.started();
  EXPECT_EQ(al.status(), AutoListen::Listening);
  const int refreshed = p.refreshed;

  // A minute of quiet ends the session; the watcher waits for the next speech. The minute
  // is counted in sound heard, so a watcher slower than real time (a sanitizer build)
  // takes longer: the wait only catches one that never stops.
  ASSERT_TRUE(testing::eventually([&] { return p.stopped > 0; }, 400s))
      << "a minute of silence did not stop the session";
  EXPECT_EQ(p.stopped, 1);
  EXPECT_TRUE(testing::eventually([&] { return al.status() == AutoListen::Waiting; }));
  // The tray is told after the state changed.
  EXPECT_TRUE(testing::eventually([&] { return p.refreshed > refreshed; }))
      << "the tray line did not follow";

  // The microphone goes away: the tray says there is nothing to hear.
  for (const char* module : {"module-remap-source", "module-null-sink"}) {
    auto unloaded = testing::run({"pactl", "unload-module", module}, quick);
    ASSERT_TRUE(unloaded.ok()) << module << ": " << unloaded.err;
  }
  EXPECT_TRUE(testing::eventually([&] { return al.status() == AutoListen::NoInput; }))
      << pulse.log();
  EXPECT_EQ(p.shown, 1);
  al.halt();
  EXPECT_EQ(al.status(), AutoListen::Off);
}

}  // namespace
}  // namespace lumra::meeting
