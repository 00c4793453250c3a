#include "typing/dictation.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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

// My speech's wiring with models on disk, no meeting and nothing refused; what the
// dictation asked of it is recorded.
struct Rig {
  testing::TempDir dir{"lumra-dictation"};
  myspeech::MySpeech::Wiring w;
  bool meeting = false;
  bool speech = false;
  std::optional<NoRoomAlongside> no_room;
  std::vector<std::string> asked;
  std::optional<EngineConfig> started;

  Rig() {
    std::filesystem::create_directories(dir / "models" / "whisper-large-v3-turbo");
    for (const char* f : {"llama-server", "model.gguf"}) std::ofstream(dir / f) << "stands in";
    w.settings = [this] {
      settings::Settings s;
      s.models_dir = (dir / "models").string();
      s.asr_model = "";
      s.llama_server = (dir / "llama-server").string();
      s.translation_model = (dir / "model.gguf").string();
      return s;
    };
    w.preview = [] { return false; };
    w.meeting_running = [this] { return meeting; };
    w.release = [this](bool m) { asked.push_back(m ? "release beside meeting" : "release"); };
    w.room = [this](const EngineConfig& c) -> std::expected<void, NoRoomAlongside> {
      asked.push_back("room " + c.pack.name);
      if (no_room) return std::unexpected(*no_room);
      return {};
    };
    w.microphone_denied = [] { return false; };
    w.restrict = [this](EngineConfig&) { asked.push_back("restrict"); };
    w.start_engine = [this](EngineConfig c) -> std::unique_ptr<engine::core::Engine> {
      started = std::move(c);
      return nullptr;
    };
  }
  SpeechDictation dictation() {
    return SpeechDictation(w, [this] { return speech; });
  }
};

TEST(SpeechDictation, PreviewPlaysTheScriptInOrderAndEndsOnlyWhenStopped) {
  Rig rig;
  rig.w.preview = [] { return true; };
  rig.w.script = [] {
    return std::vector<myspeech::ScriptStep>{
        {Json{{"kind", "state"}, {"state", "listening"}}, 0},
        {Json{{"kind", "line"}, {"id", 1}}, 40},
    };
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
  rig.w.preview = [] { return true; };
  rig.w.script = [] { return std::vector<myspeech::ScriptStep>{{Json::object(), 3'600'000}}; };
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
  auto base = rig.w.settings;
  rig.w.settings = [base] {
    auto s = base();
    s.translation_model = "/nowhere/model.gguf";
    return s;
  };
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
  rig.w.microphone_denied = [] { return true; };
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
