// Media viewing through the commands and the engine host: a recording captioned into
// subtitle files by the real engine, the live start held off meanwhile, the captions of
// a live run kept, and the screen text reader started on a private display.

#include <gtest/gtest.h>

#include "../viewing/support.hpp"
#include "app/viewing.hpp"
#include "host/host.hpp"
#include "lumra/testing/speech.hpp"
#include "lumra/testing/xvfb.hpp"
#include "support.hpp"

namespace lumra::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::no;
using test::World;
using test::yes;

class Viewing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testing::TempDir("lumra-commands-viewing");
    model_ = testing::scripted_parakeet(folder_->path() / "english", LUMRA_PARAKEET_MODELS, true);
    speech_ = testing::spoken(folder_->path(),
                              {"The first sentence is here.", "Then a second one follows it."});
    viewing::test::ffmpeg(
        {"-i", speech_.wav.string(), "-c:a", "libmp3lame", "-b:a", "96k", talk().string()});
  }
  static void TearDownTestSuite() { delete folder_; }

  static fs::path talk() { return folder_->path() / "talk.mp3"; }
  Settings viewing_settings() const {
    Settings s;
    s.profile = "viewing";
    s.viewing_language = "en";
    s.caption_language = "same";
    s.speakers = false;
    s.asr_model = model_.string();
    s.notes_dir = notes_.path().string();
    return s;
  }
  static bool ended(World& w) {
    return test::eventually([&] { return w.call("file_captions_status").value["busy"] == false; });
  }

  static inline testing::TempDir* folder_ = nullptr;
  static inline fs::path model_;
  static inline testing::Recording speech_;
  testing::TempDir notes_{"lumra-notes"};
};

TEST_F(Viewing, AFileIsCaptionedThroughTheCommandsIntoSubtitleFiles) {
  World w(viewing_settings(), false, true);
  const Json path = {{"path", talk().string()}};
  auto probe = w.call("file_captions_probe", path);
  ASSERT_TRUE(probe.ok) << probe.value.dump();
  EXPECT_NEAR(probe.value["seconds"].get<double>(), speech_.ends.back() + 3, 0.2);
  EXPECT_EQ(probe.value["dir"], notes_.path().string());
  EXPECT_EQ(w.call("file_captions_probe", {{"path", (folder_->path() / "none.mp3").string()}}),
            no("unreadable"));

  const Json start = {{"path", talk().string()}, {"original", false}};
  ASSERT_EQ(w.call("file_captions_start", start), yes());
  EXPECT_EQ(w.call("file_captions_start", start), no("busy")) << "the first run goes on";
  ASSERT_TRUE(ended(w));
  const Json status = w.call("file_captions_status").value;
  ASSERT_EQ(status["state"], "done") << status.dump();
  EXPECT_EQ(status["cues"], 2);
  EXPECT_EQ(w.events("file-captions").back()["state"], "done");

  const Json list = w.call("saved_subtitles_list").value;
  EXPECT_EQ(list["dir"], notes_.path().string());
  ASSERT_EQ(list["sessions"].size(), 1u) << list.dump();
  const Json kept = list["sessions"][0];
  EXPECT_EQ(kept["id"], status["id"]);
  for (const char* file : {"srt", "vtt"}) {
    auto cues = viewing::test::read_back(kept[file].get<std::string>());
    ASSERT_EQ(cues.size(), 2u) << file;
    for (const auto& cue : cues) EXPECT_EQ(cue.text, "The cat sat.") << file;
    EXPECT_NEAR(cues[1].start, speech_.ends[0] + 3, 0.6) << file;
  }

  // The speed the run measured is the next estimate's.
  auto speed = w.state->file_captions->speed();
  ASSERT_TRUE(speed);
  const double seconds = probe.value["seconds"].get<double>();
  EXPECT_DOUBLE_EQ(w.call("file_captions_probe", path).value["estimate"].get<double>(),
                   std::max(seconds * *speed, 1.0));

  EXPECT_EQ(w.call("saved_subtitles_delete", {{"id", "lumra-subtitles-12a"}}),
            no("not a saved session: lumra-subtitles-12a"));
  EXPECT_EQ(w.call("saved_subtitles_delete", {{"id", kept["id"]}}), yes());
  EXPECT_TRUE(fs::is_empty(notes_.path()));
}

TEST_F(Viewing, TheLiveStartWaitsWhileAFileIsCaptionedAndACancelledRunKeepsNothing) {
  World w(viewing_settings(), false, true);
  ASSERT_EQ(w.call("file_captions_start", {{"path", talk().string()}, {"original", true}}), yes());
  ASSERT_EQ(w.call("file_captions_pause", {{"on", true}}), yes());
  ASSERT_TRUE(test::eventually([&] { return w.engine_host->engine()->file_captions(); }));
  EXPECT_EQ(w.call("file_captions_status").value["state"], "paused");

  ASSERT_EQ(w.call("start"), yes());
  auto engine = w.events("engine");
  ASSERT_FALSE(engine.empty());
  EXPECT_EQ(engine.back(), (Json{{"kind", "notice"}, {"notice", "file-captions-busy"}}));
  EXPECT_FALSE(w.engine_host->is_running());

  ASSERT_EQ(w.call("file_captions_cancel"), yes());
  ASSERT_TRUE(ended(w));
  EXPECT_EQ(w.call("file_captions_status").value["state"], "cancelled");
  EXPECT_FALSE(w.engine_host->engine()->file_captions());
  EXPECT_TRUE(fs::is_empty(notes_.path()));
}

// The captions of a live run (the preview's scripted one) reach the files while keeping
// is on, and stay when the run ends.
TEST_F(Viewing, TheLinesOfALiveRunAreKept) {
  World w(viewing_settings(), false, true);
  testing::ScopedEnv preview("LUMRA_PREVIEW", "1");  // after the world, which clears it
  ASSERT_EQ(w.call("start"), yes());
  const Json on = {{"on", true}, {"original", false}};
  ASSERT_TRUE(test::eventually([&] { return w.call("subtitles_set", on).ok; }));
  EXPECT_TRUE(w.events("subtitles-keeping").back()["on"]);
  ASSERT_TRUE(test::eventually([&] { return w.call("subtitles_status").value["cues"] == 2; }));

  const Json list = w.call("saved_subtitles_list").value;
  ASSERT_EQ(list["sessions"].size(), 1u) << list.dump();
  const std::string srt = list["sessions"][0]["srt"];
  ASSERT_TRUE(test::eventually([&] {
    auto cues = viewing::test::try_read_back(srt);
    return cues && cues->size() == 2;
  }));
  w.engine_host->engine()->stop();
  ASSERT_TRUE(test::eventually([&] { return w.call("subtitles_status").value["on"] == false; }));
  EXPECT_EQ(viewing::test::read_back(srt).size(), 2u);
}

// What the engine host hands on: lines kept only from a session in the viewing profile,
// whatever the settings say by then, and a write that fails told to the pages.
TEST_F(Viewing, TheHostsEventsFeedTheKeepingAndAFailedWriteIsTold) {
  World w(viewing_settings(), false, true);
  w.open("settings");
  host::Viewing& fed = *w.engine_host->engine()->neighbours()->viewing;
  auto say = [&](std::uint64_t id, const char* text, bool viewing = true) {
    fed.subtitles_feed(Json{{"kind", "heard"}, {"id", id}, {"from", id}, {"to", id + 0.5}},
                       viewing);
    fed.subtitles_feed(Json{{"kind", "line"}, {"id", id}, {"source", text}, {"target", text}},
                       viewing);
  };
  fed.subtitles_begin(555);
  ASSERT_TRUE(app::keeping(w.h).subtitles().set(notes_.path(), true, false));
  say(1, "kept");
  say(2, "not viewing", false);
  Settings meeting = viewing_settings();
  meeting.profile = "meeting";
  w.set(meeting);
  say(3, "heard while watching, told after the switch");
  EXPECT_EQ(app::keeping(w.h).subtitles().cue_count(), 2u);
  w.set(viewing_settings());

  const fs::path srt = notes_.path() / "lumra-subtitles-555.srt";
  EXPECT_EQ(app::keeping(w.h).subtitles().flush(), std::nullopt);
  fs::remove(srt);
  fs::create_directories(srt / "in the way");
  say(4, "cannot be written");
  ASSERT_TRUE(test::eventually([&] {
    auto told = w.events("subtitles-keeping");
    return !told.empty() && told.back()["error"].is_string();
  }));
  EXPECT_TRUE(w.events("subtitles-keeping").back()["on"]) << "keeping stays on";
  fed.subtitles_end();
  EXPECT_EQ(w.events("subtitles-keeping").back()["on"], false);
}

TEST_F(Viewing, TheScreenReaderStartsOnThePrivateDisplayOrTellsWhyNot) {
  testing::XDisplay display(640, 480);
  testing::ScopedEnv shown("DISPLAY", display.name().c_str());
  World w;
  auto viewing = app::host_viewing(w.h);
  host::ScreenConfig config;
  config.period = 100ms;
  std::atomic<int> texts{0};
  {
    auto reader = viewing->start_screen_reader(config, [&](const std::string&) { ++texts; });
    ASSERT_TRUE(reader) << reader.error().message();
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_EQ(texts, 0) << "an empty screen says nothing";
  config.language = "nl-NL";
  auto refused = viewing->start_screen_reader(config, [](const std::string&) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "the system's text recognition does not read nl-NL");
}

}  // namespace
}  // namespace lumra::commands
