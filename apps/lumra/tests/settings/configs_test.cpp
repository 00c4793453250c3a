#include "settings/configs.hpp"

#include <gtest/gtest.h>

#include "lumra/platform/audio.hpp"
#include "lumra/testing/env.hpp"
#include "lumra/testing/pulse.hpp"
#include "support.hpp"

namespace lumra::settings {
namespace {

namespace core = engine::core;
namespace fs = std::filesystem;

// A record whose required models exist under a temporary models folder.
class Configs : public ::testing::Test {
 protected:
  test::Models m;
  Settings s;

  void SetUp() override {
    s.models_dir = m.path().string();
    s.asr_model = m.folder("parakeet").string();
    s.llama_server = m.file("bin/llama-server").string();
    s.translation_model = m.file("model.gguf").string();
  }

  fs::path whisper() { return m.folder("whisper-large-v3-turbo"); }
  std::string wav(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits) {
    return m
        .file("rec-" + std::to_string(rate) + "-" + std::to_string(channels) + "-" +
                  std::to_string(bits) + ".wav",
              test::wav_bytes(rate, channels, bits, {0, 16384, -32768, 32767}))
        .string();
  }
};

TEST_F(Configs, AMeetingSession) {
  s.device = " USB Mic ";
  s.source = "mic";
  s.glossary = "Acme";
  s.caption_pace = "condensed";
  s.my_names = " Ann ,, Bo , Ann";
  s.translation_gpu = "  ";
  s.understood_languages = {"ja"};
  auto c = engine_config(s);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->model_dir, s.asr_model);
  EXPECT_EQ(c->pack.name, "en-ko");
  EXPECT_EQ(c->input.kind, core::Input::Kind::Capture);
  EXPECT_EQ(c->input.device, " USB Mic ");  // used as stored
  EXPECT_FALSE(c->input.played);            // the microphone
  EXPECT_FALSE(c->server.gpu);
  EXPECT_TRUE(c->server.in_process);
  EXPECT_EQ(c->server_choice, std::optional<bool>(false));
  EXPECT_EQ(c->server.program, s.llama_server);
  EXPECT_EQ(c->glossary, "Acme");
  EXPECT_TRUE(c->condensed);
  EXPECT_EQ(c->my_names, (std::vector<std::string>{"Ann", "Bo", "Ann"}));
  EXPECT_EQ(c->understood, std::vector<std::string>{"ja"});
  EXPECT_FALSE(c->cloud);
  EXPECT_TRUE(c->measure_speed);
  EXPECT_TRUE(c->drafts);
  EXPECT_TRUE(c->notes);
  EXPECT_FALSE(c->speakers);
  EXPECT_EQ(c->reverse, (core::ReverseSpeech{core::ReverseSpeech::Kind::Turns, {}}));
  EXPECT_TRUE(core::is_cpu(c->accelerator));
}

TEST_F(Configs, RequiredModels) {
  Settings missing = s;
  missing.asr_model = (m.path() / "nowhere").string();
  missing.llama_server = "";
  EXPECT_EQ(engine_config(missing).error().message(), "asr_model not found");
  EXPECT_EQ(missing_code(missing), "models-missing");

  Settings same = s;
  same.caption_language = "same";
  same.llama_server = same.translation_model = "";
  EXPECT_TRUE(engine_config(same));
  same.profile = "talk";
  EXPECT_EQ(engine_config(same).error().message(), "llama_server not found");

  Settings japanese = s;
  japanese.meeting_pair = "ja-en";
  japanese.models_dir = "";
  EXPECT_EQ(engine_config(japanese).error().message(), "viewing_asr_model not found");
  EXPECT_EQ(missing_code(japanese), "whisper-missing");
  japanese.models_dir = s.models_dir;
  auto c = engine_config(japanese);
  EXPECT_FALSE(c);
  whisper();
  c = engine_config(japanese);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->model_dir, whisper());
  EXPECT_EQ(missing_code(japanese), "models-missing");  // even when it succeeds
  Settings korean = s;
  korean.caption_language = "same";
  korean.meeting_language = "ko";
  korean.models_dir = "";
  EXPECT_EQ(missing_code(korean), "korean-missing");
}

TEST_F(Configs, RecordingsMustBe16kMono16Bit) {
  s.device = "ignored";
  s.meeting_app = "ignored";
  s.recording = wav(16000, 1, 16);
  auto c = engine_config(s);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->input.kind, core::Input::Kind::Recording);
  ASSERT_TRUE(c->input.samples);
  EXPECT_EQ(*c->input.samples, (std::vector<float>{0.0f, 0.5f, -1.0f, 32767.0f / 32768.0f}));
  s.recording_loop = true;
  c = engine_config(s);
  EXPECT_EQ(c->input.kind, core::Input::Kind::Looped);
  EXPECT_EQ(c->input.gap_seconds, 5.0);

  for (auto [rate, channels, bits] : {std::tuple{44100u, 1, 16}, {16000u, 2, 16}, {16000u, 1, 8}}) {
    s.recording = wav(rate, static_cast<std::uint16_t>(channels), static_cast<std::uint16_t>(bits));
    EXPECT_EQ(engine_config(s).error().message(), s.recording + ": needs 16 kHz mono 16-bit audio");
  }
  s.recording = m.file("junk.wav", "not a wav").string();
  EXPECT_TRUE(engine_config(s).error().message().starts_with(s.recording + ": "));
  s.recording = (m.path() / "absent.wav").string();
  EXPECT_TRUE(engine_config(s).error().message().starts_with(s.recording + ": "));
  std::string cut = test::wav_bytes(16000, 1, 16, {1, 2, 3});
  s.recording = m.file("cut.wav", cut.substr(0, cut.size() - 3)).string();
  EXPECT_EQ(engine_config(s).error().message(), s.recording + ": the data chunk is cut short");
  std::string odd = cut.substr(0, cut.size() - 1);
  odd[40] = 5;  // the data chunk's size, one byte short of three samples
  s.recording = m.file("odd.wav", odd).string();
  EXPECT_EQ(engine_config(s).error().message(), "a sample is cut short");
}

TEST_F(Configs, ViewingAndNemotron) {
  m.file("nemotron-korean/model.nemo");
  m.file("nemotron-korean/nemo-speech");
  fs::permissions(m.path() / "nemotron-korean/nemo-speech", fs::perms::owner_all);
  s.profile = "viewing";
  s.viewing_app = " Player ";
  s.my_names = "Ann";
  s.source = "mic";
  auto c = engine_config(s);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->input.app, "Player");
  EXPECT_TRUE(c->input.played);  // viewing always hears the computer
  EXPECT_TRUE(c->my_names.empty());
  EXPECT_TRUE(c->viewing_profile);
  EXPECT_FALSE(c->family);

  whisper();  // an automatic-language video taken as Korean: Whisper, never Nemotron
  c = engine_config(s);
  EXPECT_EQ(c->family, core::Family::Whisper);
  EXPECT_EQ(c->model_dir, whisper());
  EXPECT_TRUE(c->both_ways);

  s.viewing_language = "ko";
  c = engine_config(s);
  EXPECT_EQ(c->family, core::Family::Nemotron);
  EXPECT_EQ(c->model_dir, m.path() / "nemotron-korean");
  EXPECT_EQ(c->standby_model, whisper());
  s.nemotron_korean = "off";
  EXPECT_NE(engine_config(s)->family, core::Family::Nemotron);
}

TEST_F(Configs, SpeakersCloudAcceleratorAndTiers) {
  s.speaker_model = m.file("speaker.onnx").string();
  s.speaker_names = true;
  s.notice_accepted = 2;
  auto c = engine_config(s);
  ASSERT_TRUE(c->speakers);
  EXPECT_FALSE(c->speakers->participants);
  EXPECT_FALSE(c->speakers->voices);
  EXPECT_FALSE(c->speakers->names);
  s.notice_accepted = 3;
  s.participants = 4;
  c = engine_config(s);
  EXPECT_EQ(c->speakers->participants, 4u);
  EXPECT_TRUE(c->speakers->names);
  s.speaker_model = m.folder("speaker-folder").string();
  EXPECT_FALSE(engine_config(s)->speakers);

  s.translation = "cloud";
  s.cloud_base_url = "https://example.test/";
  c = engine_config(s);
  ASSERT_TRUE(c->cloud);
  EXPECT_EQ(c->cloud->base_url, "https://example.test/");
  EXPECT_TRUE(c->cloud->refine);
  s.caption_language = "same";
  EXPECT_FALSE(engine_config(s)->cloud);
  s.profile = "talk";
  EXPECT_TRUE(engine_config(s)->cloud);
  s.profile = "meeting";
  s.caption_language = "translated";

  for (const char* a : {"auto", "cpu", "cuda", "DirectML"})
    EXPECT_TRUE(core::is_cpu((s.accelerator = a, engine_config(s)->accelerator))) << a;
  s.accelerator = "directml";
  EXPECT_TRUE(std::holds_alternative<runtime::DirectMl>(engine_config(s)->accelerator));
  s.accelerator = "auto";

  s.speed_measured_for = speed_stamp(s);
  s.speed_tier = "slow";
  c = engine_config(s);
  EXPECT_EQ(c->speed_tier, core::SpeedTier::Slow);
  EXPECT_FALSE(c->drafts);
  EXPECT_FALSE(c->notes);
  EXPECT_FALSE(c->measure_speed);

  s.asr_fallback = " ";
  EXPECT_FALSE(engine_config(s)->fallback_model);
  s.asr_fallback = m.folder("fallback").string();
  EXPECT_EQ(engine_config(s)->fallback_model, s.asr_fallback);
}

TEST_F(Configs, ReadingAloud) {
  s.whisper = true;
  EXPECT_EQ(whisper_config(s, m.path()).error().message(), "whisper-same-device");  // blank
  s.device = "USB Headset Pro";
  s.whisper_device = "headset";
  EXPECT_EQ(whisper_config(s, m.path()).error().message(), "whisper-same-device");
  s.whisper_device = " Earbuds ";
  s.whisper_voices = {{"JA", " Kyoko "}, {"en", "  "}};
  s.voice_quality = "high";
  auto w = whisper_config(s, m.path());
  ASSERT_TRUE(w && *w);
  EXPECT_EQ((*w)->output_device, "Earbuds");
  EXPECT_EQ((*w)->language, "ko");
  EXPECT_EQ((*w)->voices, (std::map<std::string, std::string>{{"ja", "Kyoko"}}));
  EXPECT_TRUE((*w)->high_quality);
  EXPECT_DOUBLE_EQ((*w)->rate, 1.2);
  EXPECT_FALSE((*w)->voice_model_dir);
  // Setup's folder with either model and the symbol table.
  m.file("kokoro-82m-v1.0/model_quantized.onnx");
  EXPECT_FALSE(talk_voices(s, m.path()).voice_model_dir);
  m.file("kokoro-82m-v1.0/tokenizer.json");
  EXPECT_EQ(talk_voices(s, m.path()).voice_model_dir, m.path() / "kokoro-82m-v1.0");

  s.source = "mic";
  s.whisper_device = "";
  w = whisper_config(s, m.path());
  ASSERT_TRUE(w && *w);
  EXPECT_FALSE((*w)->output_device);
  s.whisper = false;
  EXPECT_FALSE(*whisper_config(s, m.path()));
  s.profile = "viewing";
  s.viewing_dub = true;
  EXPECT_EQ(whisper_config(s, m.path()).error().message(), "dub-unsupported");
  s.caption_language = "same";
  EXPECT_TRUE(whisper_config(s, m.path()));
}

TEST_F(Configs, MySpeechSpeakToTypeAndSelection) {
  EXPECT_EQ(my_speech_config(s).error().message(),
            "viewing_asr_model not found: " + (m.path() / "whisper-large-v3-turbo").string());
  EXPECT_EQ(my_speech_missing_code(s), "korean-missing");
  whisper();
  s.asr_model = "";
  s.my_speech_recording = "  " + wav(16000, 1, 16) + " ";
  auto c = my_speech_config(s);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->pack.name, "ko-en");
  EXPECT_EQ(c->input.kind, core::Input::Kind::Recording);
  EXPECT_EQ(c->server_choice, std::optional<bool>(true));
  EXPECT_FALSE(c->notes);
  s.my_speech_recording = "";
  s.device = "Desk Mic";
  s.source = "mic";
  c = my_speech_config(s);
  EXPECT_EQ(c->input.device, "Desk Mic");
  EXPECT_FALSE(c->input.played);

  for (auto [language, pack] : {std::pair{"en", "ko-en"},
                                {"ja", "ko-ja"},
                                {"zh", "ko-zh"},
                                {"es", "ko-es"},
                                {"ko", "ko-en"}}) {
    s.speak_to_type_language = language;
    EXPECT_EQ(speak_to_type_config(s)->config.pack.name, pack);
  }
  s.speak_to_type_tone = "Casual";
  EXPECT_EQ(speak_to_type_config(s)->tone, translate::translator::Tone::Polite);
  s.speak_to_type_tone = "casual";
  EXPECT_EQ(speak_to_type_config(s)->tone, translate::translator::Tone::Casual);

  auto sel = selection_config(s);
  ASSERT_TRUE(sel);
  EXPECT_TRUE(sel->model_dir.empty());
  EXPECT_FALSE(sel->drafts);
  s.translation_model = "";
  EXPECT_EQ(selection_config(s).error().message(), "models-missing");
  EXPECT_EQ(my_speech_config(s).error().message(), "translation_model not found");
  EXPECT_EQ(my_speech_missing_code(s), "models-missing");
}

TEST_F(Configs, WhereMySpeechIsReadAloud) {
  if (!testing::PulseDaemon::available()) GTEST_SKIP() << "no pulseaudio program";
  // A sound server of the test's own, whose default output is the speakers.
  testing::PulseDaemon daemon(
      "load-module module-null-sink sink_name=speakers "
      "sink_properties=device.description=Speakers\n"
      "set-default-sink speakers\n");
  testing::ScopedEnv server("PULSE_SERVER", daemon.server().c_str());
  namespace pa = platform::audio;
  pa::set_default_host(pa::make_pulse_host());
  struct Restore {
    ~Restore() { pa::set_default_host(nullptr); }
  } restore;

  EXPECT_EQ(my_speech_speak_device(s).error().message(), "same-device");  // the default is captured
  s.my_speech_speak_device = " Virtual Out ";
  EXPECT_EQ(*my_speech_speak_device(s), "Virtual Out");
  s.device = "virtual out 2";
  EXPECT_EQ(my_speech_speak_device(s).error().message(), "same-device");
  s.source = "mic";
  s.my_speech_speak_device = "";
  EXPECT_FALSE(*my_speech_speak_device(s));
}

// A system without voices of its own.
class Voiceless final : public platform::voices::Synthesizer {
 public:
  std::vector<platform::voices::Voice> voices() override { return {}; }
  std::optional<std::string> default_voice(std::string_view) override { return std::nullopt; }
  platform::voices::Rates rates() const override { return {}; }
  std::expected<void, base::Error> write(const platform::voices::Utterance&,
                                         platform::voices::BufferCallback) override {
    return std::unexpected(base::Error("no voices"));
  }
  void stop() override {}
};

TEST_F(Configs, AVoiceMissingForTheCaptionLanguage) {
  speech::VoiceSources none;
  none.system = std::make_shared<speech::SystemVoices>(std::make_shared<Voiceless>());
  EXPECT_EQ(whisper_voice_missing(s, m.path(), none), "ko");
  // eSpeak NG reads Korean.
  EXPECT_FALSE(whisper_voice_missing(s, m.path()));
  s.profile = "viewing";
  s.viewing_dub = true;
  EXPECT_FALSE(whisper_voice_missing(s, m.path(), none));
}

}  // namespace
}  // namespace lumra::settings
