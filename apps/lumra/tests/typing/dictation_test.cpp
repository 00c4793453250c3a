#include "typing/dictation.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fakes.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::typing {
namespace {

using namespace std::chrono_literals;
using Json = base::Json;
using engine::core::EngineConfig;
using engine::core::NoRoomAlongside;
using testing::eventually;

// What a run sent its sink, read from the test's thread.
struct Heard {
  std::mutex mutex;
  std::vector<Json> events;
  int ended = 0;

  EngineSink sink() {
    return {.event =
                [this](Json e) {
                  std::lock_guard lk(mutex);
                  events.push_back(std::move(e));
                },
            .ended =
                [this] {
                  std::lock_guard lk(mutex);
                  ++ended;
                }};
  }
  std::size_t count() {
    std::lock_guard lk(mutex);
    return events.size();
  }
  int ends() {
    std::lock_guard lk(mutex);
    return ended;
  }
};

// My speech with models on disk, no meeting and nothing refused; what the dictation asked
// of it is recorded.
struct Rig {
  testing::TempDir dir{"lumra-dictation"};
  bool preview = false;
  std::vector<myspeech::ScriptStep> script;
  bool microphone_denied = false;
  std::filesystem::path translation_model = dir / "model.gguf";
  bool meeting = false;
  bool speech = false;
  std::optional<NoRoomAlongside> no_room;
  std::vector<std::string> asked;
  std::optional<EngineConfig> started;

  struct Around final : QuietSpeech {
    explicit Around(Rig& r) : rig(r) {}
    settings::Settings settings() override {
      settings::Settings s;
      s.models_dir = (rig.dir / "models").string();
      s.asr_model = "";
      s.llama_server = (rig.dir / "llama-server").string();
      s.translation_model = rig.translation_model.string();
      return s;
    }
    bool preview() override { return rig.preview; }
    std::vector<myspeech::ScriptStep> script() override { return rig.script; }
    bool meeting_running() override { return rig.meeting; }
    void release(bool m) override { rig.asked.push_back(m ? "release beside meeting" : "release"); }
    std::expected<void, NoRoomAlongside> room(const EngineConfig& c) override {
      rig.asked.push_back("room " + c.pack.name);
      if (rig.no_room) return std::unexpected(*rig.no_room);
      return {};
    }
    bool microphone_denied() override { return rig.microphone_denied; }
    void restrict(EngineConfig&) override { rig.asked.push_back("restrict"); }
    std::unique_ptr<engine::core::Engine> start_engine(EngineConfig c) override {
      rig.started = std::move(c);
      return nullptr;
    }
    Rig& rig;
  };

  Rig() {
    std::filesystem::create_directories(dir / "models" / "whisper-large-v3-turbo");
    for (const char* f : {"llama-server", "model.gguf"}) std::ofstream(dir / f) << "stands in";
  }
  SpeechDictation dictation() {
    return SpeechDictation(std::make_shared<Around>(*this), [this] { return speech; });
  }
};

TEST(SpeechDictation, PreviewPlaysTheScriptInOrderAndEndsOnlyWhenStopped) {
  Rig rig;
  rig.preview = true;
  rig.script = {
      {Json{{"kind", "state"}, {"state", "listening"}}, 0},
      {Json{{"kind", "line"}, {"id", 1}}, 40},
  };
  Heard heard;
  auto run = rig.dictation().start("en", Tone::Casual, heard.sink());
  ASSERT_TRUE(run);
  ASSERT_TRUE(eventually([&] { return heard.count() == 2; }));
  EXPECT_EQ(heard.events[0]["state"], "listening");
  EXPECT_EQ(heard.events[1]["id"], 1);
  EXPECT_FALSE((*run)->ended());
  EXPECT_FALSE((*run)->set_tone(Tone::Polite, {1}));  // no engine to take it
  EXPECT_FALSE(rig.started);
  (*run)->stop();
  ASSERT_TRUE(eventually([&] { return (*run)->ended(); }));
  run->reset();
  EXPECT_EQ(heard.ends(), 1);
}

TEST(SpeechDictation, DroppingAPreviewRunMidScriptStopsItAtOnce) {
  Rig rig;
  rig.preview = true;
  rig.script = {{Json::object(), 3'600'000}};
  Heard heard;
  auto run = rig.dictation().start("en", Tone::Polite, heard.sink());
  ASSERT_TRUE(run);
  run->reset();  // joins: an hour's delay must not hold it
  EXPECT_EQ(heard.count(), 0u);
  EXPECT_EQ(heard.ends(), 1);
}

TEST(SpeechDictation, TheEngineIsStartedForTheLanguageAfterTheLimitsAndTheRelease) {
  Rig rig;
  Heard heard;
  auto run = rig.dictation().start("ja", Tone::Polite, heard.sink());
  ASSERT_TRUE(run) << run.error().code;
  ASSERT_TRUE(eventually([&] { return heard.ends() == 1; }));  // the fake engine never starts
  ASSERT_TRUE(rig.started);
  EXPECT_EQ(rig.started->pack.name, "ko-ja");
  // Nothing runs beside it, so no room is asked for.
  EXPECT_EQ(rig.asked, (std::vector<std::string>{"restrict", "release"}));
  EXPECT_TRUE((*run)->ended());
}

TEST(SpeechDictation, BesideAMeetingOrMySpeechTheEngineMustFit) {
  struct Case {
    bool meeting, speech;
    std::optional<NoRoomAlongside> no_room;
    bool refused;
  };
  for (const Case c : {
           Case{true, false, NoRoomAlongside{120, 900}, true},
           Case{false, true, NoRoomAlongside{120, 900}, true},
           Case{false, true, std::nullopt, false},
           // The card's memory could not be read: no shortfall reported.
           Case{true, false, NoRoomAlongside{std::nullopt, 900}, false},
       }) {
    SCOPED_TRACE(::testing::Message() << c.meeting << c.speech << c.refused);
    Rig rig;
    rig.meeting = c.meeting;
    rig.speech = c.speech;
    rig.no_room = c.no_room;
    Heard heard;
    auto run = rig.dictation().start("en", Tone::Polite, heard.sink());
    EXPECT_EQ(rig.asked.back(), "room ko-en");
    EXPECT_EQ(rig.asked[1], c.meeting ? "release beside meeting" : "release");
    if (c.refused) {
      ASSERT_FALSE(run);
      EXPECT_EQ(run.error().code, "no-room");
      EXPECT_EQ(run.error().detail, (Json{{"free_mb", 120}, {"needed_mb", 900}}));
      EXPECT_FALSE(rig.started);
    } else {
      ASSERT_TRUE(run);
      run->reset();
    }
  }
}

TEST(SpeechDictation, MissingModelsAreRefusedWithTheirCodeAndNothingStarts) {
  Rig rig;
  rig.translation_model = "/nowhere/model.gguf";
  Heard heard;
  auto run = rig.dictation().start("en", Tone::Polite, heard.sink());
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().code, "models-missing");
  EXPECT_EQ(run.error().detail, (Json{{"error", "translation_model not found"}}));
  EXPECT_TRUE(rig.asked.empty());
  EXPECT_EQ(heard.ends(), 0);
}

TEST(SpeechDictation, ADeniedMicrophoneIsReportedWithoutStartingTheEngine) {
  Rig rig;
  rig.microphone_denied = true;
  Heard heard;
  auto run = rig.dictation().start("en", Tone::Polite, heard.sink());
  ASSERT_TRUE(run);
  ASSERT_TRUE(eventually([&] { return heard.ends() == 1; }));
  ASSERT_EQ(heard.count(), 1u);
  EXPECT_EQ(heard.events[0]["state"], "permission");
  EXPECT_EQ(heard.events[0]["denied"], true);
  EXPECT_FALSE(rig.started);
}

}  // namespace
}  // namespace lumra::typing
