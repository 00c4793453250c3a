// My speech end to end on a private PulseAudio daemon: English speech played into the
// microphone, heard by the scripted recogniser, translated by the stand-in translation
// server, shown to the speak window and read aloud on the chosen output, which is
// recorded from its monitor.

#include <chrono>

#include <gtest/gtest.h>

#include "lumra/platform/audio.hpp"
#include "lumra/testing/env.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/pulse.hpp"
#include "lumra/testing/speech.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "myspeech/session.hpp"
#include "support.hpp"

namespace lumra::myspeech {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Samples of 16-bit audio in a raw file that are louder than a whisper.
std::size_t loud_in(const fs::path& raw) {
  const std::string bytes = testing::read_file(raw);
  std::size_t loud = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto v = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                             (static_cast<std::uint8_t>(bytes[i + 1]) << 8));
    loud += std::abs(v) > 1600;
  }
  return loud;
}

TEST(MySpeechLive, SpeechIsTranslatedShownAndReadAloudOnTheChosenOutput) {
  if (!testing::PulseDaemon::available()) GTEST_SKIP() << "no pulseaudio program";
  testing::TempDir dir("lumra-my-speech");
  const fs::path model = testing::scripted_parakeet(dir / "parakeet", LUMRA_PARAKEET_MODELS, true);
  const testing::Recording speech =
      testing::spoken(dir.path(), {"We need more time for the plan."});
  testing::write_file(dir / "answers.tsv", "cat\tThe cat sat down.\n");
  testing::write_file(dir / "model.gguf", "stands in");
  testing::ScopedEnv table("FAKE_CHAT_TABLE", (dir / "answers.tsv").c_str());

  testing::PulseDaemon daemon(std::string(testing::kRoomMicrophone) +
                              "load-module module-null-sink sink_name=phones rate=16000 channels=1 "
                              "sink_properties=device.description=Earphones\n"
                              "load-module module-null-sink sink_name=speakers "
                              "sink_properties=device.description=Speakers\n"
                              "set-default-sink speakers\n");
  testing::ScopedEnv pulse("PULSE_SERVER", daemon.server().c_str());
  platform::audio::set_default_host(platform::audio::make_pulse_host());
  struct Restore {
    ~Restore() { platform::audio::set_default_host(nullptr); }
  } restore;
  testing::ChildOptions record;
  record.env = {"PULSE_SERVER=" + daemon.server()};
  record.stdout_path = dir / "phones.raw";
  testing::Child phones =
      testing::Child::start({"parec", "--device=phones.monitor", "--format=s16le", "--rate=16000",
                             "--channels=1", "--raw"},
                            record);
  record.stdout_path = dir / "speakers.raw";
  testing::Child speakers =
      testing::Child::start({"parec", "--device=speakers.monitor", "--format=s16le", "--rate=16000",
                             "--channels=1", "--raw"},
                            record);

  Settings s;
  s.viewing_asr_model = model.string();
  s.llama_server = LUMRA_FAKE_LLAMA_SERVER;
  s.translation_model = (dir / "model.gguf").string();
  s.translation_in_app = false;
  s.source = "mic";
  s.my_speech_speak = true;
  s.my_speech_speak_device = "Earphones";

  std::mutex mutex;
  std::vector<std::tuple<std::string, std::string, Json>> sent;
  struct Around final : Quiet<> {
    Around(std::mutex& m, std::vector<std::tuple<std::string, std::string, Json>>& sent,
           const Settings& s)
        : mutex(m), sent(sent), s(s) {}
    void emit_to(const std::string& label, const std::string& event, const Json& payload) override {
      std::lock_guard lk(mutex);
      sent.emplace_back(label, event, payload);
    }
    Settings settings() override { return s; }
    std::expected<Plan, std::string> plan(const Settings& settings) override {
      Plan p;
      p.voices.language = "en";
      p.device = settings.my_speech_speak_device;
      return p;
    }
    // The scripted recogniser stands in for the Korean one.
    std::unique_ptr<engine::core::Engine> start_engine(EngineConfig c) override {
      c.family = engine::core::Family::Parakeet;
      return engine::core::Engine::start(std::move(c));
    }
    std::mutex& mutex;
    std::vector<std::tuple<std::string, std::string, Json>>& sent;
    const Settings& s;
  };
  MySpeech my(std::make_shared<Around>(mutex, sent, s), test::no_camera());

  auto find = [&](const std::string& event, const std::string& kind) -> std::optional<Json> {
    std::lock_guard lk(mutex);
    for (const auto& [label, e, payload] : sent)
      if (e == event && payload.value("kind", "") == kind) return payload;
    return std::nullopt;
  };
  auto listening = [&] {
    std::lock_guard lk(mutex);
    return std::ranges::any_of(
        sent, [](const auto& x) { return std::get<2>(x).value("state", "") == "listening"; });
  };
  my.start_for("speak");
  ASSERT_TRUE(testing::eventually([&] { return listening(); }, 120'000ms)) << daemon.log();
  testing::RunOptions play;
  play.env = {"PULSE_SERVER=" + daemon.server()};
  play.timeout = 60s;
  // Under a heavy load the state can say listening a moment before the microphone's stream
  // reads, and what plays before that is lost: the speech is played again until heard. A
  // line's words go to the captions just after the line itself.
  const auto heard = [&] { return find("my-speech", "line") && find("my-line", "line"); };
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!heard() && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(testing::run({"paplay", "--device=room", speech.wav.string()}, play).ok());
    (void)testing::eventually(heard, 10'000ms);
  }
  ASSERT_TRUE(heard());
  const Json line = *find("my-speech", "line");
  EXPECT_EQ(line["target"], "The cat sat down.") << line.dump();
  EXPECT_EQ(line["mine"], true);
  EXPECT_EQ(line["lang"]["target"], "en");
  const auto words = find("my-line", "line");
  ASSERT_TRUE(words);
  EXPECT_NE((*words)["said"].get<std::string>().find("cat"), std::string::npos) << words->dump();
  // A read sentence: a quarter of a second of loud samples at the least, on the
  // earphones only.
  EXPECT_TRUE(testing::eventually([&] { return loud_in(dir / "phones.raw") > 4000; }, 60'000ms));
  my.stop();
  phones.stop();
  speakers.stop();
  EXPECT_EQ(loud_in(dir / "speakers.raw"), 0u);
}

}  // namespace
}  // namespace lumra::myspeech
