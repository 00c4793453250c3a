#include "setup/devices.hpp"

#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "lumra/platform/audio.hpp"
#include "lumra/platform/audio_standin.hpp"
#include "lumra/speech/voices.hpp"
#include "lumra/testing/env.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/testing/pulse.hpp"
#include "lumra/testing/small_disk.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "os/system.hpp"
#include "settings/queries.hpp"
#include "support.hpp"

namespace lumra::setup {
namespace {

namespace pa = platform::audio;
using test::Json;
using namespace std::chrono_literals;

pa::Device device(std::string id, std::string name, bool input) {
  pa::Device d;
  d.id = id;
  d.name = std::move(name);
  const pa::StreamConfig cfg{1, 16000, pa::SampleFormat::F32};
  if (input) {
    d.input = true;
    d.input_config = cfg;
  } else {
    d.output = true;
    d.output_config = cfg;
  }
  return d;
}

// A microphone the system does not let this program record from.
class Refused final : public MicPermission {
 public:
  explicit Refused(MicAuthorization answer) : answer_(answer) {}
  MicAuthorization authorization() const override { return answer_; }

 private:
  MicAuthorization answer_;
};

class DevicesTest : public ::testing::Test {
 protected:
  DevicesTest() {
    host_->add_device(device("mic-1", "Desk Microphone", true));
    host_->add_device(device("mic-2", "Headset Microphone", true));
    host_->add_device(device("spk", "Speakers", false));
    host_->set_default_input("mic-2");
    host_->set_default_output("spk");
    app_.data = dir_.path();
    installs_.emplace(app_);
    devices_.emplace(app_, *installs_, Devices::Options{host_, nullptr, nullptr});
  }
  ~DevicesTest() override {
    devices_.reset();
    installs_.reset();
  }

  std::vector<double> levels() const {
    std::vector<double> out;
    for (const Json& e : app_.events("level"))
      if (e.size() == 1) out.push_back(e["level"].get<double>());
    return out;
  }

  // Plays a 16 kHz signal into the newest stream until the meter has read it `readings`
  // times (bounded, so a busy machine only makes it slower).
  void play(float amplitude, std::size_t readings) {
    std::vector<float> chunk(160);
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (levels().size() < readings && std::chrono::steady_clock::now() < end) {
      for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = (i / 4) % 2 ? amplitude : -amplitude;
      host_->deliver<float>(chunk);
      std::this_thread::sleep_for(10ms);
    }
  }

  void wait_for_stream() {
    for (int i = 0; i < 2000 && host_->streams().empty(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(host_->streams().empty());
  }

  testing::TempDir dir_;
  test::FakeApp app_;
  std::shared_ptr<pa::StandinHost> host_ = std::make_shared<pa::StandinHost>();
  std::optional<Installs> installs_;
  std::optional<Devices> devices_;
};

TEST_F(DevicesTest, DeviceListsBySource) {
  auto mic = devices_->devices("mic");
  ASSERT_TRUE(mic);
  EXPECT_EQ(*mic, (Json::array({{{"name", "Desk Microphone"}, {"is_default", false}},
                                {{"name", "Headset Microphone"}, {"is_default", true}}})));
  auto system = devices_->devices("system");
  ASSERT_TRUE(system);
  EXPECT_EQ(*system, (Json::array({{{"name", "Speakers"}, {"is_default", true}}})));
  host_->fail_listing(pa::AudioError{pa::AudioError::Kind::Other, "the sound server is gone"});
  auto failed = devices_->devices("mic");
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().message().empty());
}

// Reading aloud's outputs are the sound server's that it plays on, not the capture's host.
TEST_F(DevicesTest, TheOutputsForReadingAloudAreTheSoundServers) {
  if (!testing::PulseDaemon::available()) GTEST_SKIP() << "no pulseaudio program";
  testing::PulseDaemon daemon(
      "load-module module-null-sink sink_name=buds sink_properties=device.description=Buds\n"
      "load-module module-null-sink sink_name=desk sink_properties=device.description=Desk\n"
      "set-default-sink desk\n");
  testing::ScopedEnv server("PULSE_SERVER", daemon.server().c_str());
  pa::set_default_host(pa::make_pulse_host());
  struct Restore {
    ~Restore() { pa::set_default_host(nullptr); }
  } restore;
  auto outputs = devices_->devices("output");
  ASSERT_TRUE(outputs) << outputs.error().message();
  EXPECT_EQ(*outputs, (Json::array({{{"name", "Buds"}, {"is_default", false}},
                                    {{"name", "Desk"}, {"is_default", true}}})));
  daemon.kill();
  auto gone = devices_->devices("output");
  ASSERT_FALSE(gone);
  EXPECT_FALSE(gone.error().message().empty());
}

TEST_F(DevicesTest, TheApplicationListKeepsTheSavedChoice) {
  host_->add_app({"Player", "player", 42, std::nullopt});
  host_->add_installed("mail", {"Mail", "/nowhere/mail.desktop"});
  auto apps = devices_->audio_apps(std::nullopt);
  ASSERT_TRUE(apps);
  EXPECT_EQ(*apps, (Json::array({{{"name", "Player"},
                                  {"exe", "player"},
                                  {"playing", nullptr},
                                  {"icon", nullptr},
                                  {"missing", false}}})));
  for (const char* listed : {"PLAYER", " player ", "", "   "})
    EXPECT_EQ(devices_->audio_apps(listed)->size(), 1u) << listed;
  auto with = devices_->audio_apps(" mail ");
  ASSERT_EQ(with->size(), 2u);
  const Json& saved = (*with)[1];
  EXPECT_EQ(saved["exe"], "mail");
  EXPECT_EQ(saved["name"], "Mail");
  EXPECT_EQ(saved["playing"], nullptr);
  EXPECT_EQ(saved["missing"], true);
  auto unknown = devices_->audio_apps("gone-app");
  EXPECT_EQ((*unknown)[1]["icon"], nullptr);  // not installed: no icon
  EXPECT_EQ((*unknown)[1]["missing"], true);
}

TEST(Level, TheScaleOfTheMeter) {
  EXPECT_DOUBLE_EQ(level_of(0), 0);
  EXPECT_DOUBLE_EQ(level_of(1), 1);
  EXPECT_DOUBLE_EQ(level_of(2), 1);
  EXPECT_NEAR(level_of(0.1), 0.6, 1e-12);
  EXPECT_NEAR(level_of(std::pow(10.0, -50.0 / 20)), 0, 1e-12);
  EXPECT_EQ(permission_level("mic", true),
            (Json{{"level", 0}, {"permission", "mic"}, {"denied", true}}));
}

TEST_F(DevicesTest, TheMeterReadsSilenceFullScaleAndInBetween) {
  devices_->level_start("mic", " ");
  wait_for_stream();
  // The source's opening is reported.
  const Json opened = {{"level", 0}, {"permission", nullptr}};
  auto reported = [&] {
    const auto events = app_.events("level");
    return std::find(events.begin(), events.end(), opened) != events.end();
  };
  for (int i = 0; i < 2000 && !reported(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(reported());
  app_.clear_events();
  EXPECT_EQ(host_->streams().back().device_id, "mic-2");  // blank: the default device
  play(0.0f, 4);
  const auto quiet = levels();
  ASSERT_FALSE(quiet.empty());
  for (double l : quiet) EXPECT_EQ(l, 0);
  app_.clear_events();
  play(1.0f, 4);
  const auto loud = levels();
  ASSERT_FALSE(loud.empty());
  EXPECT_NEAR(*std::max_element(loud.begin(), loud.end()), 1.0, 0.02);
  app_.clear_events();
  play(0.1f, 6);
  const auto some = levels();
  ASSERT_GE(some.size(), 3u);
  EXPECT_NEAR(some[some.size() - 2], 0.6, 0.02);
  devices_->level_stop();
  devices_->level_stop();  // nothing running: nothing happens
}

TEST_F(DevicesTest, StartingAgainLeavesOneMeterRunning) {
  devices_->level_start("mic", "Desk");
  wait_for_stream();
  devices_->level_start("mic", "Headset");
  for (int i = 0; i < 2000; ++i) {
    auto s = host_->streams();
    if (s.size() == 1 && s[0].device_id == "mic-2") break;
    std::this_thread::sleep_for(5ms);
  }
  const auto streams = host_->streams();
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].device_id, "mic-2");
  devices_->level_stop();
  for (int i = 0; i < 2000 && !host_->streams().empty(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(host_->streams().empty());
}

// Starts racing each other (the page's and a command's) once left a meter nobody could
// stop, its start waiting for it under the lock.
TEST_F(DevicesTest, StartsAtOnceLeaveOneMeterThatStops) {
  {
    std::vector<std::jthread> starters;
    for (const char* device : {"Desk", "Headset", "Desk", "Headset"})
      starters.emplace_back([&, device] { devices_->level_start("mic", device); });
  }
  ASSERT_TRUE(lumra::testing::eventually([&] { return host_->streams().size() == 1; }));
  devices_->level_stop();
  EXPECT_TRUE(lumra::testing::eventually([&] { return host_->streams().empty(); }));
}

TEST_F(DevicesTest, ADeniedMicrophoneIsTheOnlyReport) {
  for (const MicAuthorization answer : {MicAuthorization::Denied, MicAuthorization::Restricted}) {
    SCOPED_TRACE(static_cast<int>(answer));
    devices_.reset();
    app_.clear_events();
    devices_.emplace(app_, *installs_,
                     Devices::Options{host_, nullptr, std::make_shared<const Refused>(answer)});
    devices_->level_start("mic", "");
    ASSERT_TRUE(app_.wait_events(1));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(app_.events("level"), (std::vector<Json>{permission_level("mic", true)}));
    EXPECT_EQ(host_->builds(), 0u);
  }
}

// A source that is missing or fails reads as the error, once, and never as silence.
TEST_F(DevicesTest, AMissingOrFailedSourceIsAnErrorNotSilence) {
  const Json error = {{"level", 0}, {"error", true}};
  const Json opened = {{"level", 0}, {"permission", nullptr}};
  auto errors = [&] {
    const auto e = app_.events("level");
    return std::count(e.begin(), e.end(), error);
  };
  // Since the last error and until the source opened again: readings, or a second error.
  auto wrong_after_error = [&] {
    bool failed = false;
    for (const Json& e : app_.events("level")) {
      if (e == opened)
        failed = false;
      else if ((e == error || e.size() == 1) && failed)
        return true;
      if (e == error) failed = true;
    }
    return false;
  };
  auto within = [&](auto done) {
    for (int i = 0; i < 4000 && !done(); ++i) std::this_thread::sleep_for(5ms);
    return done();
  };
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* device;
  };
  const Case cases[] = {
      {"a named microphone that is not there", [] {}, "Nowhere"},
      {"no microphone at all",
       [&] {
         host_->remove_device("mic-1");
         host_->remove_device("mic-2");
       },
       ""},
      {"a stream that will not open",
       [&] {
         host_->fail_next_build({pa::AudioError::Kind::Other, "the server said no"});
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    app_.clear_events();
    devices_->level_start("mic", c.device);
    ASSERT_TRUE(within([&] { return errors() == 1; })) << app_.events("level").size();
    // The capture keeps trying meanwhile.
    std::this_thread::sleep_for(400ms);
    EXPECT_FALSE(wrong_after_error()) << app_.events("level").size() << " events";
    devices_->level_stop();
    host_->add_device(device("mic-1", "Desk Microphone", true));
    host_->add_device(device("mic-2", "Headset Microphone", true));
  }

  // A microphone that goes while it is read, and comes back.
  app_.clear_events();
  devices_->level_start("mic", "Headset Microphone");
  wait_for_stream();
  play(0.5f, 3);
  host_->remove_device("mic-2");
  ASSERT_TRUE(host_->stream_error({pa::AudioError::Kind::Other, "unplugged"}));
  ASSERT_TRUE(within([&] { return errors() == 1; }));
  std::this_thread::sleep_for(400ms);
  EXPECT_FALSE(wrong_after_error());
  const std::size_t before = levels().size();
  host_->add_device(device("mic-2", "Headset Microphone", true));
  play(0.5f, before + 2);
  EXPECT_FALSE(wrong_after_error());
  ASSERT_GT(levels().size(), before) << "the meter reads the device again";
  EXPECT_GT(levels().back(), 0.5);
  devices_->level_stop();
}

TEST_F(DevicesTest, TheFirstRunFlow) {
  EXPECT_FALSE(devices_->setup_first_language());
  devices_->first_language = true;
  EXPECT_TRUE(devices_->setup_first_language());
  EXPECT_FALSE(devices_->setup_first_language());

  // No setup window: the flag waits for the page; with one, the page is told.
  ASSERT_TRUE(devices_->open_setup_models());
  EXPECT_TRUE(app_.events("setup-models").empty());
  EXPECT_TRUE(devices_->setup_wants_models());
  EXPECT_FALSE(devices_->setup_wants_models());
  ASSERT_TRUE(devices_->open_setup_models());  // the window is open now
  EXPECT_EQ(app_.events("setup-models").size(), 1u);
  EXPECT_FALSE(devices_->setup_wants_models());

  app_.open_error = "no display";
  EXPECT_EQ(devices_->finish_setup().error().message(), "no display");
  EXPECT_EQ(app_.recognizer_fetches, 0);
  EXPECT_TRUE(app_.window_exists("setup"));
  app_.open_error.reset();
  ASSERT_TRUE(devices_->finish_setup());
  EXPECT_EQ(app_.opened.back(), "start");
  EXPECT_FALSE(app_.window_exists("setup"));
  EXPECT_EQ(app_.recognizer_fetches, 1);
  app_.windows.insert("captions");
  ASSERT_TRUE(devices_->finish_setup());
  EXPECT_EQ(app_.mains, 1);
}

// The disk warning of a system check's answer, if it has one.
std::optional<Json> low_disk(const Json& check) {
  for (const Json& w : check.at("warnings"))
    if (w.at("kind") == "low_disk") return w;
  return std::nullopt;
}

TEST_F(DevicesTest, TheSystemCheckIsForTheModelsFolder) {
  // The settings' folder lies on a volume with next to nothing free; a given one elsewhere.
  testing::SmallDisk small(dir_.path() / "models", "512k");
  if (!small.mounted()) GTEST_SKIP() << small.why();
  const Json check = devices_->system_check(std::nullopt);
  ASSERT_TRUE(check.at("warnings").is_array());
  EXPECT_EQ(low_disk(check), (Json{{"kind", "low_disk"}, {"gb", 0}}));
  const Path given = dir_.path() / "given";
  std::optional<Json> expected;
  const auto free = os::system::available_space(given);
  if (free && *free < 12'000'000'000u)
    expected = Json{{"kind", "low_disk"}, {"gb", *free / 1'000'000'000u}};
  EXPECT_EQ(low_disk(devices_->system_check(given.string())), expected);
}

// The voices as the speech library lists them for the language and stock folder.
Json listed(const std::string& language, const std::optional<Path>& stock) {
  Json out = Json::array();
  for (const speech::Voice& v : speech::voice_list(language, stock))
    out.push_back(speech::to_json(v));
  return out;
}

TEST_F(DevicesTest, TheVoicesForReadingAloud) {
  const std::string target = settings::pair(app_.settings()).target;
  Json v = devices_->whisper_voices();
  EXPECT_EQ(v["language"], target);
  EXPECT_EQ(v["chosen"], nullptr);
  // No stock voice model installed: eSpeak NG's voices of the language alone.
  ASSERT_FALSE(v["voices"].empty());
  for (const Json& voice : v["voices"]) EXPECT_EQ(voice["system"], true) << voice;
  EXPECT_EQ(v["voices"], listed(target, std::nullopt));

  // With same-language captions the spoken language is read; a stock model in place is used.
  Manifest m = test::manifest_of(
      Json::array({test::component_json("kokoro-82m", "voice-model", "voices",
                                        {{"model.onnx", "m", "", ""}}, "https://x"),
                   test::component_json("kokoro-82m-int8", "voice-model", "voices",
                                        {{"small.onnx", "s", "", ""}}, "https://x")}));
  devices_.reset();
  installs_.emplace(app_, Installs::Options{&m, nullptr, {}, {}});
  devices_.emplace(app_, *installs_, Devices::Options{host_, nullptr, nullptr});
  test::put(dir_.path() / "models/voices/small.onnx", "s");  // only the second is in place
  const Component* model = m.get("kokoro-82m-int8");
  app_.set([](settings::Settings& s) {
    s.caption_language = "same";
    s.whisper_voices["xx"] = "unused";
  });
  const std::string source = settings::pair(app_.settings()).source;
  app_.set([&](settings::Settings& s) { s.whisper_voices[source] = "af_heart"; });
  // The stock English voice in that folder, beside the model.
  const Path folder = dir_.path() / "models" / model->dir;
  for (const char* file :
       {"model_quantized.onnx", "tokenizer.json", "af_heart.bin", "us_gold.json", "us_silver.json"})
    test::put(folder / file, "x");
  v = devices_->whisper_voices();
  EXPECT_EQ(v["language"], source);
  EXPECT_EQ(v["chosen"], "af_heart");
  ASSERT_FALSE(v["voices"].empty());
  EXPECT_EQ(v["voices"][0]["id"], "af_heart");
  EXPECT_EQ(v["voices"][0]["system"], false);
  EXPECT_EQ(v["voices"], listed(source, folder));
}

}  // namespace
}  // namespace lumra::setup
