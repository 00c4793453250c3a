#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "listen_recording.hpp"
#include "lumra/engine/core/engine.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/fixtures.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::engine::listen {
namespace {

using namespace std::chrono_literals;

struct Utterance {
  std::string voice;
  std::string language;
  std::string text;
};

// Spoken by the system voice with known pauses between, written to a WAV file.
struct Recorded : support::Recording {
  std::vector<std::string> languages;

  explicit Recorded(const std::vector<Utterance>& utterances)
      : support::Recording(sentences(utterances)) {
    for (const auto& u : utterances) languages.push_back(u.language);
  }
  static std::vector<support::Sentence> sentences(const std::vector<Utterance>& utterances) {
    std::vector<support::Sentence> out;
    for (const auto& u : utterances) out.push_back({u.voice, u.text});
    return out;
  }
};

// Answers identification by the utterance the stretch it was given most likely holds:
// the stretch ends at most a close delay before the latest frame fed.
class Following final : public asr::Recognizer {
 public:
  Following(std::unique_ptr<asr::Recognizer> inner, const Recorded& recorded)
      : inner_(std::move(inner)), recorded_(recorded) {}
  std::string debug_text() const override { return "following"; }
  std::expected<asr::Transcript, asr::Error> recognize(std::span<const float> s) override {
    return inner_->recognize(s);
  }
  bool repeats() const override { return inner_->repeats(); }
  std::expected<void, asr::Error> check() override { return {}; }
  void feed(std::uint64_t position, std::span<const float> samples) override {
    fed_ = position + samples.size();
  }
  std::expected<std::optional<asr::LanguageGuess>, asr::Error> identify(
      std::span<const float> samples) override {
    return guess(samples);
  }
  std::expected<std::optional<asr::LanguageGuess>, asr::Error> identify_among(
      std::span<const float> samples, std::span<const std::string>) override {
    return guess(samples);
  }
  std::expected<void, asr::Error> set_language(std::string_view) override { return {}; }
  std::expected<asr::Transcript, asr::Error> recognize_at(std::uint64_t position,
                                                          std::span<const float> samples,
                                                          bool partial) override {
    return inner_->recognize_at(position, samples, partial);
  }

 private:
  std::optional<asr::LanguageGuess> guess(std::span<const float> samples) const {
    const std::uint64_t to = fed_;
    const std::uint64_t from = to > samples.size() + 20000 ? to - samples.size() - 20000 : 0;
    auto k = recorded_.track.covering(from, to);
    if (!k) return std::nullopt;
    return asr::LanguageGuess{recorded_.languages[*k], 0.95f};
  }
  std::unique_ptr<asr::Recognizer> inner_;
  const Recorded& recorded_;
  std::uint64_t fed_ = 0;
};

struct Translated {
  std::mutex mutex;
  std::vector<core::HeardLine> lines;
  // Draft requests and lines in arrival order: (is a line, line id).
  std::vector<std::pair<bool, std::uint64_t>> order;
  bool ended = false;
};

struct Run {
  std::vector<core::Event> events;
  std::vector<core::HeardLine> lines;
  std::vector<std::pair<bool, std::uint64_t>> order;
  bool ended = false;
};

Run run_session(const Recorded& recorded, std::function<core::RecognizerBox()> make,
                std::size_t finals, bool identify = true) {
  auto families = std::make_shared<support::OneFamily>();
  families->make = std::move(make);
  auto translated = std::make_shared<Translated>();
  core::Services services;
  services.families = families;
  services.translate = [translated](core::TranslationThread& thread) {
    while (auto next = thread.queue.recv()) {
      std::lock_guard lock(translated->mutex);
      if (auto* l = std::get_if<core::to_translator::Line>(&*next)) {
        translated->lines.push_back(l->line);
        translated->order.emplace_back(true, l->line.id);
      }
      if (auto* d = std::get_if<core::to_translator::Draft>(&*next))
        translated->order.emplace_back(false, d->id);
      if (std::holds_alternative<core::to_translator::ListeningEnded>(*next)) {
        translated->ended = true;
        return;
      }
    }
  };
  auto config = core::EngineConfig::make(recorded.dir.path(), "/bin/true", "/none.gguf");
  config.pack = *core::pack("en-ko");
  config.restore_language = identify;
  auto samples = read_wav_file(recorded.wav);
  EXPECT_TRUE(samples) << samples.error().message();
  config.input.kind = core::Input::Kind::Recording;
  config.input.samples = std::make_shared<std::vector<float>>(std::move(*samples));
  Run out;
  {
    auto engine = core::Engine::start(std::move(config), with_listening(std::move(services)));
    const auto deadline = std::chrono::steady_clock::now() + lumra::testing::kPatience;
    std::size_t heard = 0;
    while (heard < finals && std::chrono::steady_clock::now() < deadline) {
      auto e = engine->events().recv_timeout(50ms);
      if (!e) continue;
      if (std::holds_alternative<core::event::Heard>(*e)) ++heard;
      out.events.push_back(std::move(*e));
    }
    std::this_thread::sleep_for(300ms);
    for (auto& e : engine->events().drain()) out.events.push_back(std::move(e));
  }
  std::lock_guard lock(translated->mutex);
  out.lines = translated->lines;
  out.order = translated->order;
  out.ended = translated->ended;
  return out;
}

const std::vector<Utterance> kTwoLanguages = {
    {"en-us", "en", "please send me the report before tomorrow morning."},
    {"es", "es", "el tren sale de la estación a las siete."},
    {"en-us", "en", "thank you very much for your help."},
};

TEST(Session, RecordingInTwoLanguagesBecomesRoutedFinalsInOrder) {
  Recorded recorded(kTwoLanguages);
  auto track = std::make_shared<support::Track>(recorded.track);
  auto run = run_session(
      recorded,
      [&] {
        auto [r, script] = asr::FakeRecognizer::make();
        support::answer_by(*script, track);
        return std::make_unique<Following>(std::move(r), recorded);
      },
      3);
  ASSERT_TRUE(run.ended) << "listening always ends by telling the translation side";

  auto heard = support::all_of<core::event::Heard>(run.events);
  ASSERT_EQ(heard.size(), 3u);
  ASSERT_EQ(run.lines.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(heard[k].id, k);
    EXPECT_EQ(run.lines[k].id, k);
    EXPECT_NEAR(heard[k].from, recorded.track.said[k].from / 16000.0, 0.3);
    EXPECT_NEAR(heard[k].to, recorded.track.said[k].to / 16000.0, 0.6);
  }
  EXPECT_EQ(run.lines[0].text, "Please send me the report before tomorrow morning.");
  EXPECT_EQ(run.lines[1].text, "El tren sale de la estación a las siete.");
  EXPECT_EQ(run.lines[2].text, "Thank you very much for your help.");
  // English goes with the session's pair; Spanish with the Spanish-Korean pack.
  EXPECT_EQ(run.lines[0].pair, std::nullopt);
  EXPECT_EQ(run.lines[1].pair, std::optional<std::string>("es-ko"));
  EXPECT_EQ(run.lines[2].pair, std::nullopt);

  // Partials before each final, with the right languages, and nothing dropped.
  std::size_t finals = 0;
  std::vector<std::size_t> partials(3);
  std::vector<std::vector<std::string>> last_lang(3);
  for (const auto& e : run.events) {
    if (std::holds_alternative<core::event::Heard>(e)) ++finals;
    if (auto* p = std::get_if<core::event::Partial>(&e)) {
      ASSERT_LT(finals, 3u);
      EXPECT_EQ(p->id, finals);
      ++partials[finals];
      last_lang[finals] = p->lang;
      // Under a second of audio is too short to identify: the session's language shows.
      if (finals != 1) {
        EXPECT_EQ(p->lang, (std::vector<std::string>{"en", "ko"})) << p->source;
      }
    }
  }
  for (auto n : partials) EXPECT_GT(n, 0u);
  EXPECT_EQ(last_lang[1], (std::vector<std::string>{"es", "ko"}));
  EXPECT_TRUE(support::all_of<core::event::Discard>(run.events).empty());
  // The translation side is asked for drafts of each English line before it is final.
  for (std::uint64_t id : {0u, 2u}) {
    auto draft = std::ranges::find(run.order, std::pair{false, id});
    auto line = std::ranges::find(run.order, std::pair{true, id});
    EXPECT_LT(draft, line) << "line " << id;
  }

  auto states = support::all_of<core::event::State>(run.events);
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states.front().state.kind, core::SessionState::Kind::Loading);
  EXPECT_TRUE(std::ranges::any_of(states, [](const core::event::State& s) {
    return s.state == core::SessionState::listening("recording");
  }));
  EXPECT_FALSE(std::ranges::any_of(states, [](const core::event::State& s) {
    return s.state.kind == core::SessionState::Kind::Failed;
  }));
}

// A scripted Whisper model folder: every stretch reads "hello world".
std::filesystem::path whisper_folder(const testing::TempDir& dir) {
  const auto model = dir / "whisper";
  // Prefix: start, language, transcribe; then <|0.00|> " hello" " world" <|1.00|> end.
  const std::string spec = R"({"out": ")" + model.string() + R"(",
    "texts": [" hello", " world"],
    "script": {"positions": [[2, 320, 10.0], [3, 256, 10.0], [4, 257, 10.0], [5, 370, 10.0],
                             [6, 300, 10.0]], "ids": [], "frames": []}})";
  testing::write_file(dir / "spec.json", spec);
  testing::run_python(
      std::string(LUMRA_TEST_SOURCE_DIR) + "/../lumra-asr/tests/fixtures/whisper_models.py",
      {"folder", (dir / "spec.json").string()});
  return model;
}

TEST(Session, TheRealWhisperRecognizerIsWired) {
  Recorded recorded(kTwoLanguages);
  testing::TempDir models;
  const auto folder = whisper_folder(models);
  auto run = run_session(
      recorded,
      [&]() -> core::RecognizerBox {
        auto loaded =
            core::standard_families()->load(core::Family::Whisper, folder, "en", runtime::Cpu{});
        EXPECT_TRUE(loaded) << loaded.error().message();
        return loaded ? std::move(*loaded) : nullptr;
      },
      3, false);
  ASSERT_TRUE(run.ended);
  auto heard = support::all_of<core::event::Heard>(run.events);
  ASSERT_EQ(heard.size(), 3u);
  ASSERT_EQ(run.lines.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(run.lines[k].id, k);
    // Only a line after a sentence end starts with a capital.
    EXPECT_EQ(run.lines[k].text, k == 0 ? "Hello world" : "hello world");
    EXPECT_NEAR(heard[k].from, recorded.track.said[k].from / 16000.0, 0.3);
  }
}

// English is heard by the Parakeet family (and Korean by Nemotron): the program's own
// families must load them, not only Whisper.
TEST(Session, TheRealParakeetRecognizerIsWired) {
  testing::TempDir models;
  const auto folder = models / "parakeet";
  std::filesystem::create_directories(folder);
  const std::string spec = R"({"out": ")" + folder.string() + R"(", "vocab": 6, "blank": 5,
    "default": {"token": 5, "duration": 1},
    "rows": [{"frame": 0, "k": 0, "token": 0, "duration": 1},
             {"frame": 1, "k": 1, "token": 1, "duration": 1}]})";
  testing::write_file(models / "spec.json", spec);
  testing::run_python(
      std::string(LUMRA_TEST_SOURCE_DIR) + "/../lumra-asr/tests/fixtures/parakeet_models.py",
      {"folder", (models / "spec.json").string()});
  testing::write_file(folder / "vocab.txt", "▁the 0\n▁cat 1\ns 2\n<unk> 3\n▁sat 4\n<blk> 5\n");
  auto loaded =
      core::standard_families()->load(core::Family::Parakeet, folder, "en", runtime::Cpu{});
  ASSERT_TRUE(loaded) << loaded.error().message();
  auto heard = (*loaded)->recognize(std::vector<float>(16000, 0.1f));
  ASSERT_TRUE(heard) << heard.error().message();
  EXPECT_EQ(heard->text(), "the cat");
  // A folder that is not a model is refused with the loader's own error.
  auto refused =
      core::standard_families()->load(core::Family::Nemotron, models.path(), "ko", runtime::Cpu{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().find("not in this build"), std::string::npos);
}

}  // namespace
}  // namespace lumra::engine::listen
