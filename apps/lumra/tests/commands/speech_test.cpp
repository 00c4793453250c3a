// Reading aloud's choices in the settings: the system's voices and the sound server's
// outputs, from a private PulseAudio daemon.

#include <gtest/gtest.h>

#include "lumra/platform/audio.hpp"
#include "lumra/speech/voices.hpp"
#include "lumra/testing/env.hpp"
#include "lumra/testing/pulse.hpp"
#include "support.hpp"

namespace lumra::commands {
namespace {

namespace pa = platform::audio;
using test::World;
using test::yes;

TEST(ReadingAloud, TheSettingsOfferTheSystemsVoicesAndOutputs) {
  if (!testing::PulseDaemon::available()) GTEST_SKIP() << "no pulseaudio program";
  testing::PulseDaemon daemon(
      "load-module module-null-sink sink_name=phones sink_properties=device.description=Earphones\n"
      "load-module module-null-sink sink_name=speakers "
      "sink_properties=device.description=Speakers\n"
      "set-default-sink phones\n");
  testing::ScopedEnv env("PULSE_SERVER", daemon.server().c_str());
  pa::set_default_host(pa::make_pulse_host());
  struct Restore {
    ~Restore() { pa::set_default_host(nullptr); }
  } restore;
  World w;

  EXPECT_EQ(w.call("devices", {{"source", "output"}}),
            yes(Json::array({{{"name", "Earphones"}, {"is_default", true}},
                             {{"name", "Speakers"}, {"is_default", false}}})));

  for (const std::string language : {"es", "ko"}) {
    Settings s;
    s.meeting_pair = "en-" + language;
    w.set(s);
    auto answered = w.call("whisper_voices");
    ASSERT_TRUE(answered.ok) << answered.value;
    const Json& v = answered.value;
    ASSERT_EQ(v["language"], language);
    // eSpeak NG speaks both; without stock voices installed, only system voices.
    Json expected = Json::array();
    for (const auto& voice : speech::voice_list(language, std::nullopt)) {
      EXPECT_TRUE(voice.system) << voice.id;
      expected.push_back(speech::to_json(voice));
    }
    ASSERT_FALSE(expected.empty()) << language;
    EXPECT_EQ(v["voices"], expected) << language;
  }
}

}  // namespace
}  // namespace lumra::commands
