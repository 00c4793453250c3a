// The file run on scripted sessions: what it asks of the engine, the states it shows,
// pausing, cancelling, the engine's failures and a full disk.

#include "viewing/file_captions.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "host/session.hpp"
#include "host_support.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "support.hpp"

namespace lumra::viewing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumra::testing::eventually;

constexpr std::string_view kEnd = "end of the recording";

settings::Settings viewing_settings(const fs::path& models) {
  settings::Settings s;
  s.profile = "viewing";
  s.viewing_language = "en";
  s.caption_language = "same";
  s.asr_model = models.string();
  return s;
}

class FileRun : public ::testing::Test {
 protected:
  explicit FileRun(std::shared_ptr<host::Sessions> sessions = nullptr)
      : sessions_(std::move(sessions)) {
    fs::create_directories(dir_ / "model");
    settings_ = std::make_shared<test::FixedSettings>(viewing_settings(dir_ / "model"));
    host::Neighbours n;
    n.emitter = channels_;
    n.settings = settings_;
    n.viewing = live_;
    n.sessions = sessions_;
    host_ = std::make_unique<host::EngineHost>(host::with_quiet(std::move(n)));
    captions_ = std::make_unique<FileCaptions>(
        *host_, [this](const settings::Settings&) { return dir_ / "notes"; });
  }
  ~FileRun() override {
    captions_.reset();
    host_.reset();
  }

  fs::path tone(double seconds) {
    const fs::path path = dir_ / "tone.wav";
    test::ffmpeg({"-f", "lavfi", "-i", "sine=sample_rate=16000:d=" + std::to_string(seconds),
                  path.string()});
    return path;
  }
  bool ended() {
    return eventually([&] { return !captions_->busy(); });
  }
  Json status() { return captions_->status(); }
  std::vector<std::string> notes() {
    return fs::exists(dir_ / "notes") ? test::names_in(dir_ / "notes") : std::vector<std::string>{};
  }

  testing::TempDir dir_;
  std::shared_ptr<test::Channels> channels_ = std::make_shared<test::Channels>();
  std::shared_ptr<test::FixedSettings> settings_;
  std::shared_ptr<test::LiveKeeping> live_ = std::make_shared<test::LiveKeeping>();
  std::shared_ptr<host::Sessions> sessions_;
  std::unique_ptr<host::EngineHost> host_;
  std::unique_ptr<FileCaptions> captions_;
};

class ScriptedRun : public FileRun {
 protected:
  ScriptedRun() : FileRun(std::make_shared<test::ScriptedSessions>()) {}
  test::ScriptedSessions& sessions() { return static_cast<test::ScriptedSessions&>(*sessions_); }

  // A live session in its meeting, as the start command leaves it.
  std::shared_ptr<test::Scripted> live() {
    auto config = host::meeting_config(*host_->neighbours(), settings_->settings());
    EXPECT_TRUE(config) << config.error().message();
    host_->start_run(std::move(config->config), std::nullopt, false, false, false);
    auto s = sessions().session(0);
    s->state(test::core::SessionState::listening("default"));
    EXPECT_TRUE(eventually([&] { return host_->is_running(); }));
    return s;
  }
};

TEST_F(ScriptedRun, AFileIsCaptionedIntoSubtitlesOnItsOwnClock) {
  ASSERT_TRUE(captions_->start(tone(4), false));
  auto engine = sessions().session(0);
  ASSERT_TRUE(engine);
  EXPECT_TRUE(host_->file_captions()) << "the start hold";
  const auto& input = engine->config.input;
  EXPECT_EQ(input.kind, test::core::Input::Kind::Samples);
  EXPECT_FALSE(input.paced);
  ASSERT_TRUE(input.samples);
  EXPECT_EQ(input.samples->size(), 64'000u);
  EXPECT_TRUE(engine->config.viewing_profile);
  EXPECT_FALSE(engine->config.drafts);

  engine->state(test::core::SessionState::listening("recording"));
  engine->heard(1, 0.5, 1.5);
  engine->line(1, "the cat sat");
  engine->heard(2, 1.9, 2.1);
  engine->heard(3, 2.2, 3.2);
  engine->send(test::core::event::Discard{2});  // joined into the next line
  engine->line(3, "on the mat");
  engine->state(test::core::SessionState::waiting(std::string(kEnd)));
  ASSERT_TRUE(ended());

  const Json s = status();
  EXPECT_EQ(s["state"], "done");
  EXPECT_EQ(s["cues"], 2);
  EXPECT_EQ(s["seconds"], 4.0);
  EXPECT_EQ(s["done"], 4.0);
  EXPECT_EQ(s["left"], 0.0);
  EXPECT_EQ(s["error"], nullptr);
  EXPECT_EQ(s["busy"], false);
  ASSERT_TRUE(s["id"].is_string());
  EXPECT_EQ(channels_->states(),
            (std::vector<std::string>{"decoding", "loading", "running", "finishing", "done"}));
  EXPECT_TRUE(channels_->on("engine").empty()) << "the file run's engine reached the windows";
  EXPECT_FALSE(host_->file_captions());
  EXPECT_TRUE(engine->dropped);

  auto cues = test::read_back(dir_ / "notes" / (s["id"].get<std::string>() + ".srt"));
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_DOUBLE_EQ(cues[0].start, 0.5);
  EXPECT_DOUBLE_EQ(cues[0].end, 1.5);
  EXPECT_EQ(cues[0].text, "the cat sat");
  EXPECT_DOUBLE_EQ(cues[1].start, 2.2);
  EXPECT_DOUBLE_EQ(cues[1].end, 3.2);
  // The measured speed feeds the next estimate.
  ASSERT_TRUE(captions_->speed());
  EXPECT_NEAR(*captions_->speed(), s["elapsed"].get<double>() / 4.0, 0.05);
}

TEST_F(ScriptedRun, OutsideViewingNothingStarts) {
  settings_->change([](settings::Settings& s) { s.profile = "meeting"; });
  auto refused = captions_->start(dir_ / "any.mp3", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "not-viewing");
  EXPECT_FALSE(captions_->busy());
  EXPECT_EQ(status()["state"], "idle");
}

TEST_F(ScriptedRun, ASecondStartIsBusyAndAPauseBeforeTheEngineStartsItPaused) {
  sessions().open(false);
  const fs::path file = tone(2);
  ASSERT_TRUE(captions_->start(file, false));
  auto second = captions_->start(file, false);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "busy");
  captions_->pause(true);
  EXPECT_EQ(status()["state"], "paused");
  EXPECT_EQ(status()["busy"], true);
  // Decoding goes on while paused; the state stays.
  ASSERT_TRUE(eventually([&] { return host_->file_captions(); }));
  EXPECT_EQ(status()["state"], "paused");

  sessions().open(true);
  auto engine = sessions().session(0);
  ASSERT_TRUE(engine);
  ASSERT_TRUE(eventually([&] { return engine->controls.paused->load(); }));
  engine->state(test::core::SessionState::listening("recording"));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(status()["state"], "paused");

  captions_->pause(false);
  EXPECT_FALSE(engine->controls.paused->load());
  EXPECT_EQ(status()["state"], "running");
  engine->heard(1, 0, 1);
  engine->line(1, "one");
  engine->state(test::core::SessionState::waiting(std::string(kEnd)));
  ASSERT_TRUE(ended());
  EXPECT_EQ(status()["state"], "done");
  EXPECT_EQ(sessions().started(), 1u);
}

TEST_F(ScriptedRun, CancellingWhileDecodingLeavesTheLiveSessionAlone) {
  auto running = live();
  channels_->on_emit([&](const std::string& channel, const Json& j) {
    // The worker's first report, once it knows the file's length.
    if (channel == "file-captions" && j["state"] == "decoding" && j["seconds"].is_number())
      captions_->cancel();
  });
  ASSERT_TRUE(captions_->start(tone(30), false));
  ASSERT_TRUE(ended());
  EXPECT_EQ(status()["state"], "cancelled");
  EXPECT_TRUE(host_->is_running());
  EXPECT_FALSE(running->dropped);
  EXPECT_EQ(live_->ends, 0);
  EXPECT_FALSE(host_->file_captions());
  EXPECT_TRUE(notes().empty());
}

TEST_F(ScriptedRun, TheEngineOfARunStopsTheLiveOneAndACancelKeepsNothing) {
  auto running = live();
  ASSERT_TRUE(captions_->start(tone(2), true));
  auto engine = sessions().session(1);
  ASSERT_TRUE(engine);
  EXPECT_TRUE(running->dropped);
  EXPECT_FALSE(host_->is_running());
  EXPECT_GE(live_->ends, 1);
  auto stopped = channels_->on("engine");
  ASSERT_FALSE(stopped.empty());
  EXPECT_EQ(stopped.back(), (Json{{"kind", "state"}, {"state", "stopped"}}));

  engine->state(test::core::SessionState::listening("recording"));
  engine->heard(1, 0, 1);
  engine->line(1, "one");
  ASSERT_TRUE(eventually([&] { return status()["cues"] == 1 && notes().size() == 3; }));
  captions_->cancel();
  ASSERT_TRUE(ended());
  EXPECT_EQ(status()["state"], "cancelled");
  EXPECT_EQ(status()["id"], nullptr);
  EXPECT_TRUE(notes().empty());
  EXPECT_FALSE(host_->file_captions());
}

TEST_F(ScriptedRun, HowTheEngineEndsDecidesWhatIsKept) {
  struct Case {
    const char* what;
    bool caption;
    std::function<void(test::Scripted&)> end;
    const char* error;
  };
  const Case cases[] = {
      {"failed before a caption", false,
       [](test::Scripted& e) { e.state(test::core::SessionState::failed("model broke")); },
       "model broke"},
      {"failed after a caption", true,
       [](test::Scripted& e) { e.state(test::core::SessionState::failed("model broke")); },
       "model broke"},
      {"its queue closed", true, [](test::Scripted& e) { e.close(); }, "the engine stopped"},
  };
  std::size_t i = 0;
  for (const auto& c : cases) {
    fs::remove_all(dir_ / "notes");
    ASSERT_TRUE(captions_->start(tone(2), false)) << c.what;
    auto engine = sessions().session(i++);
    ASSERT_TRUE(engine) << c.what;
    engine->state(test::core::SessionState::listening("recording"));
    if (c.caption) {
      engine->heard(1, 0, 1);
      engine->line(1, "one");
      ASSERT_TRUE(eventually([&] { return status()["cues"] == 1; })) << c.what;
    }
    c.end(*engine);
    ASSERT_TRUE(ended()) << c.what;
    const Json s = status();
    EXPECT_EQ(s["state"], "failed") << c.what;
    EXPECT_EQ(s["error"], c.error) << c.what;
    EXPECT_EQ(notes().size(), c.caption ? 3u : 0u) << c.what;
    EXPECT_EQ(s["id"].is_string(), c.caption) << c.what;
  }
}

TEST_F(ScriptedRun, AFullDiskEndsTheRunAndLeavesTheFilesWhole) {
  test::SmallDisk disk(dir_ / "notes", "256k");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  ASSERT_TRUE(captions_->start(tone(2), false));
  auto engine = sessions().session(0);
  ASSERT_TRUE(engine);
  engine->state(test::core::SessionState::listening("recording"));
  engine->heard(1, 0, 1);
  engine->line(1, "the first line");
  ASSERT_TRUE(eventually([&] { return status()["cues"] == 1; }));
  const std::string id = status()["id"];
  const fs::path vtt = dir_ / "notes" / (id + ".vtt");
  ASSERT_TRUE(eventually([&] {
    return fs::exists(vtt) && testing::read_file(vtt).find("the first line") != std::string::npos;
  }));
  const std::string before = testing::read_file(vtt);
  engine->heard(2, 1, 2);
  engine->line(2, std::string(160'000, 'a'));
  ASSERT_TRUE(ended());
  EXPECT_EQ(status()["state"], "failed");
  EXPECT_EQ(status()["error"], "disk-full");
  EXPECT_EQ(testing::read_file(vtt), before);
  auto cues = test::read_back(dir_ / "notes" / (id + ".srt"));
  ASSERT_FALSE(cues.empty());
  EXPECT_EQ(cues[0].text, "the first line");
  EXPECT_EQ(notes(), (std::vector<std::string>{id + ".json", id + ".srt", id + ".vtt"}));
}

TEST_F(ScriptedRun, ProgressIsToldAtMostFourTimesASecondAndAtEveryChangeOfState) {
  ASSERT_TRUE(captions_->start(tone(60), false));
  auto engine = sessions().session(0);
  ASSERT_TRUE(engine);
  const auto began = std::chrono::steady_clock::now();
  const std::size_t before = channels_->on("file-captions").size();
  engine->state(test::core::SessionState::listening("recording"));
  for (std::uint64_t id = 1; id <= 3000; ++id) {
    engine->heard(id, static_cast<double>(id) / 100, static_cast<double>(id) / 100 + 0.005);
    engine->line(id, "line " + std::to_string(id));
  }
  engine->state(test::core::SessionState::paused());
  engine->state(test::core::SessionState::listening("recording"));
  engine->state(test::core::SessionState::waiting(std::string(kEnd)));
  ASSERT_TRUE(ended());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const std::size_t told = channels_->on("file-captions").size() - before;
  // Four a second, the four changes of state and the end of the run.
  EXPECT_LE(static_cast<double>(told), 4 * seconds + 4 + 1 + 2) << seconds << " s";
  EXPECT_EQ(status()["cues"], 3000);
  EXPECT_EQ(status()["state"], "done");
}

// A run that reported finishing waits at most a minute for lines still owed.
TEST(FileRunClock, FinishingEndsAfterAMinuteWithoutEvents) {
  testing::TempDir dir;
  fs::create_directories(dir / "model");
  auto clock = std::make_shared<base::ManualClock>();
  auto channels = std::make_shared<test::Channels>();
  auto sessions = std::make_shared<test::ScriptedSessions>();
  host::Neighbours n;
  n.emitter = channels;
  n.settings = std::make_shared<test::FixedSettings>(viewing_settings(dir / "model"));
  n.sessions = sessions;
  host::EngineHost host(host::with_quiet(std::move(n)), clock);
  FileCaptions captions(host, [&](const settings::Settings&) { return dir / "notes"; });
  std::jthread ticker([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      clock->advance(20ms);
      std::this_thread::sleep_for(1ms);
    }
  });
  test::ffmpeg({"-f", "lavfi", "-i", "sine=sample_rate=16000:d=2", (dir / "t.wav").string()});
  ASSERT_TRUE(captions.start(dir / "t.wav", false));
  auto engine = sessions->session(0);
  ASSERT_TRUE(engine);
  engine->state(test::core::SessionState::listening("recording"));
  engine->heard(1, 0, 1);
  engine->line(1, "one");
  engine->heard(2, 1, 2);  // its line never comes
  engine->state(test::core::SessionState::waiting(std::string(kEnd)));
  const auto waited = clock->now();
  ASSERT_TRUE(eventually([&] { return !captions.busy(); }));
  EXPECT_GE(clock->now() - waited, 60s);
  EXPECT_EQ(captions.status()["state"], "done");
  EXPECT_EQ(captions.status()["cues"], 1);
}

}  // namespace
}  // namespace lumra::viewing
