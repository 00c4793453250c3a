// The setup's devices, applications and level meter against a real PulseAudio daemon of
// the test's own: a null sink for speakers, a remapped monitor for a microphone, and
// paplay playing a tone.

#include <thread>

#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "lumra/platform/audio.hpp"
#include "lumra/testing/env.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/pulse.hpp"
#include "lumra/testing/tone.hpp"
#include "setup/devices.hpp"

namespace lumra::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::Json;

TEST(SetupPulse, DevicesApplicationsAndTheLevelOfARealMicrophone) {
  if (!testing::PulseDaemon::available()) GTEST_SKIP() << "no pulseaudio program on PATH";
  const fs::path paplay = testing::find_program("paplay");
  if (paplay.empty()) GTEST_SKIP() << "no paplay";
  testing::PulseDaemon daemon(
      "load-module module-null-sink sink_name=speakers rate=48000 channels=2 "
      "sink_properties=device.description=Speakers\n"
      "load-module module-null-sink sink_name=micsink rate=48000 channels=2 "
      "sink_properties=device.description=MicFeed\n"
      "load-module module-remap-source source_name=mic master=micsink.monitor "
      "source_properties=device.description=TestMic\n"
      "set-default-sink speakers\nset-default-source mic\n");
  testing::ScopedEnv server("PULSE_SERVER", daemon.server().c_str());
  test::FakeApp app;
  Installs installs(app);
  Devices devices(app, installs, {platform::audio::make_pulse_host(), nullptr, nullptr});

  auto mics = devices.devices("mic");
  ASSERT_TRUE(mics) << mics.error().message();
  EXPECT_NE(std::find(mics->begin(), mics->end(), Json{{"name", "TestMic"}, {"is_default", true}}),
            mics->end())
      << *mics;
  auto outputs = devices.devices("system");
  ASSERT_TRUE(outputs);
  EXPECT_NE(
      std::find(outputs->begin(), outputs->end(), Json{{"name", "Speakers"}, {"is_default", true}}),
      outputs->end())
      << *outputs;

  const fs::path tone = daemon.dir() / "tone.wav";
  testing::write_tone_wav(tone, 440, 30);
  testing::ChildOptions quiet;
  quiet.stdout_path = daemon.dir() / "paplay.log";
  quiet.stderr_path = quiet.stdout_path;
  quiet.env = {"PULSE_SERVER=" + daemon.server()};
  testing::Child player =
      testing::Child::start({paplay.string(), "--device=micsink", tone.string()}, quiet);

  // The player shows up among the applications whose sound can be captioned.
  bool listed = false;
  for (int i = 0; i < 200 && !listed; ++i) {
    auto apps = devices.audio_apps(std::nullopt);
    ASSERT_TRUE(apps);
    // paplay is pacat under another name: the program's own name is its identifier.
    for (const Json& a : *apps) listed |= a["name"] == "paplay" && a["exe"] == "pacat";
    if (!listed) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(listed) << *devices.audio_apps(std::nullopt);
  // The saved choice of an application that stopped is kept, marked missing.
  auto with_saved = devices.audio_apps("gone-player");
  ASSERT_TRUE(with_saved);
  EXPECT_EQ(with_saved->back()["missing"], true);

  devices.level_start("mic", "");
  double loudest = 0;
  for (int i = 0; i < 400 && loudest < 0.5; ++i) {
    for (const Json& e : app.events("level"))
      if (e.size() == 1) loudest = std::max(loudest, e["level"].get<double>());
    std::this_thread::sleep_for(20ms);
  }
  devices.level_stop();
  // A sine at half scale is about −9 dBFS: 0.82 on the meter.
  EXPECT_GT(loudest, 0.5) << daemon.log();
  EXPECT_LT(loudest, 0.95);
}

}  // namespace
}  // namespace lumra::setup
