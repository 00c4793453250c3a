// The file run through the real session engine: an espeak-ng recording heard by the
// scripted recogniser folder, kept as subtitles on the recording's own clock.

#include <gtest/gtest.h>

#include <thread>

#include "host/json.hpp"
#include "host_support.hpp"
#include "lumra/testing/speech.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "support.hpp"
#include "viewing/file_captions.hpp"

namespace lumra::viewing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumra::testing::eventually;

class RealEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testing::TempDir("lumra-viewing-engine");
    model_ = testing::scripted_parakeet(folder_->path() / "english", LUMRA_PARAKEET_MODELS, true);
    speech_ = testing::spoken(folder_->path(),
                              {"The first sentence is here.", "Then a second one follows it.",
                               "And the third ends the file."});
    test::ffmpeg({"-i", speech_.wav.string(), "-c:a", "libmp3lame", "-b:a", "96k",
                  (folder_->path() / "talk.mp3").string()});
    // Long enough that progress is told while captions are still being made.
    test::ffmpeg({"-stream_loop", "3", "-i", speech_.wav.string(), "-c:a", "libmp3lame", "-b:a",
                  "96k", (folder_->path() / "longer.mp3").string()});
  }
  static void TearDownTestSuite() { delete folder_; }

  RealEngine() {
    settings::Settings s;
    s.profile = "viewing";
    s.viewing_language = "en";
    s.caption_language = "same";
    s.speakers = false;
    s.asr_model = model_.string();
    host::Neighbours n;
    n.emitter = channels_;
    n.settings = std::make_shared<test::FixedSettings>(s);
    host_ = std::make_unique<host::EngineHost>(host::with_quiet(std::move(n)));
    captions_ = std::make_unique<FileCaptions>(
        *host_, [this](const settings::Settings&) { return notes_.path(); });
  }
  ~RealEngine() override {
    captions_.reset();
    host_.reset();
  }

  fs::path talk() const { return folder_->path() / "talk.mp3"; }
  bool ended() {
    return eventually([&] { return !captions_->busy(); });
  }
  Json status() { return captions_->status(); }
  // Where each sentence's voice begins in the recording.
  static double begins(std::size_t i) { return i == 0 ? 1.0 : speech_.ends[i - 1] + 3.0; }

  static inline testing::TempDir* folder_ = nullptr;
  static inline fs::path model_;
  static inline testing::Recording speech_;
  testing::TempDir notes_;
  std::shared_ptr<test::Channels> channels_ = std::make_shared<test::Channels>();
  std::unique_ptr<host::EngineHost> host_;
  std::unique_ptr<FileCaptions> captions_;
};

TEST_F(RealEngine, EachUtteranceIsOneCueAtItsTimeInTheFile) {
  ASSERT_TRUE(captions_->start(talk(), false));
  ASSERT_TRUE(ended());
  const Json s = status();
  ASSERT_EQ(s["state"], "done") << s.dump();
  EXPECT_EQ(s["cues"], 3);
  EXPECT_NEAR(s["seconds"].get<double>(), speech_.ends.back() + 3, 0.1);
  auto cues = test::read_back(notes_.path() / (s["id"].get<std::string>() + ".srt"));
  ASSERT_EQ(cues.size(), 3u);
  for (std::size_t i = 0; i < cues.size(); ++i) {
    EXPECT_EQ(cues[i].text, "The cat sat.") << i;
    // Within the listener's own margins around the voice.
    EXPECT_NEAR(cues[i].start, begins(i), 0.6) << i;
    EXPECT_NEAR(cues[i].end, speech_.ends[i], 1.2) << i;
  }
  EXPECT_TRUE(channels_->on("engine").empty());
  const auto states = channels_->states();
  EXPECT_EQ(states.front(), "decoding");
  EXPECT_EQ(states.back(), "done");
  EXPECT_NE(std::find(states.begin(), states.end(), "running"), states.end());
  ASSERT_TRUE(captions_->speed());
  EXPECT_GT(*captions_->speed(), 0);
}

TEST_F(RealEngine, APausedRunHoldsItsPlaceAndGoesOnWhenResumed) {
  captions_->pause(false);  // without a run: nothing
  ASSERT_TRUE(captions_->start(talk(), false));
  captions_->pause(true);
  ASSERT_TRUE(eventually([&] { return host_->file_captions(); }));
  // Paused from the start, the engine hears nothing.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(status()["state"], "paused");
  EXPECT_EQ(status()["cues"], 0);
  EXPECT_TRUE(captions_->busy());
  captions_->pause(false);
  ASSERT_TRUE(ended());
  EXPECT_EQ(status()["state"], "done") << status().dump();
  EXPECT_EQ(status()["cues"], 3);
}

TEST_F(RealEngine, ACancelledRunKeepsNothing) {
  channels_->on_emit([&](const std::string& channel, const Json& j) {
    if (channel == "file-captions" && j["cues"] >= 1 &&
        (j["state"] == "running" || j["state"] == "finishing"))
      captions_->cancel();
  });
  ASSERT_TRUE(captions_->start(folder_->path() / "longer.mp3", false));
  ASSERT_TRUE(ended());
  EXPECT_EQ(status()["state"], "cancelled");
  EXPECT_EQ(status()["id"], nullptr);
  EXPECT_TRUE(fs::is_empty(notes_.path()));
  EXPECT_FALSE(host_->file_captions());
}

}  // namespace
}  // namespace lumra::viewing
