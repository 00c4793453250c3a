// Captions of a media file from the captions page's file card: subtitle files whose cues
// sit where the speech is, as another program (ffprobe) reads them, and a cancelled run
// that keeps nothing.

#include <cmath>

#include "e2e/live.hpp"

namespace lumra::e2e {
namespace {

class FileCaptions : public Live {
 protected:
  void SetUp() override {
    settle(LUMRA_FAKE_LLAMA_SERVER);
    Json s = settings();
    s["profile"] = "viewing";
    s["viewing_language"] = "en";
    s["caption_language"] = "same";
    s["notes_dir"] = notes_.string();
    testing::write_file(settings_file(), s.dump());
  }

  // The media `made` from the speech by ffmpeg with `codec` arguments.
  fs::path media(const fs::path& speech, const std::string& name, std::vector<std::string> codec) {
    const fs::path out = dir_ / name;
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-nostdin", "-y"};
    argv.insert(argv.end(), codec.begin(), codec.end());
    for (auto& a : argv)
      if (a == "SPEECH") a = speech.string();
    argv.push_back(out.string());
    testing::RunOptions o;
    o.timeout = 2min;
    auto made = testing::run(argv, o);
    EXPECT_TRUE(made.ok()) << made.err;
    return out;
  }

  // The run's progress, asked from the page as its file card asks.
  Json status() {
    const std::string page = "app/index.html";
    if (look(page,
             "(window.__fc = null, window.__LUMRA__.invoke('file_captions_status', {}).then(s => "
             "window.__fc = JSON.stringify(s)), true)") != true)
      return nullptr;
    Json v;
    eventually([&] { return (v = look(page, "window.__fc")).is_string() || !lumra_.running(); },
               60s);
    return v.is_string() ? Json::parse(v.get<std::string>(), nullptr, false) : Json();
  }
  std::string state() {
    Json s = status();
    return s.is_object() ? s.value("state", "") : "";
  }
  void caption(const fs::path& file) {
    ASSERT_TRUE(invoke("app/index.html", "file_captions_start",
                       "{path: " + Json(file.string()).dump() + ", original: false}"))
        << log();
  }
  std::vector<fs::path> kept(const std::string& ext) const {
    std::vector<fs::path> out;
    if (fs::is_directory(notes_))
      for (const auto& e : fs::directory_iterator(notes_))
        if (e.path().extension() == ext) out.push_back(e.path());
    return out;
  }

  const fs::path notes_ = dir_ / "notes";
};

// The cues' start times as ffprobe reads the subtitle file.
std::vector<double> cue_starts(const fs::path& file) {
  testing::RunOptions o;
  o.timeout = 60s;
  auto r = testing::run(
      {"ffprobe", "-v", "error", "-of", "json", "-show_entries", "packet=pts_time", file.string()},
      o);
  EXPECT_TRUE(r.ok()) << file << ": " << r.err;
  std::vector<double> out;
  Json j = Json::parse(r.out, nullptr, false);
  for (const auto& p : j.value("packets", Json::array()))
    out.push_back(std::stod(p.value("pts_time", "nan")));
  return out;
}

TEST_F(FileCaptions, AnMp4AndAnMp3BecomeSubtitlesTimedToTheirSpeechAndACancelKeepsNothing) {
  if (!testing::PulseDaemon::available()) GTEST_SKIP() << "no pulseaudio program on PATH";
  const double lead = 2, pause = 3;
  const std::vector<std::string> sentences{
      "The first sentence is here.", "Then a second one follows it.",
      "A third comes after a while.", "And the fourth one ends it all."};
  const auto speech = testing::spoken(dir_.path(), sentences, lead, pause);
  // Each utterance begins where the quiet before it ends.
  std::vector<double> begins{lead};
  for (std::size_t i = 0; i + 1 < speech.ends.size(); ++i) begins.push_back(speech.ends[i] + pause);
  const fs::path mp4 = media(speech.wav, "film.mp4",
                             {"-f", "lavfi", "-i", "color=c=black:s=64x48:r=5", "-i", "SPEECH",
                              "-shortest", "-c:v", "mpeg4", "-c:a", "aac", "-b:a", "64k"});
  const fs::path mp3 = media(speech.wav, "talk.mp3", {"-i", "SPEECH", "-c:a", "libmp3lame"});
  // Long enough for a run to be caught half way, also where every core is busy and each
  // look at the page takes long.
  const fs::path looped =
      media(speech.wav, "long.mp3", {"-stream_loop", "60", "-i", "SPEECH", "-c:a", "libmp3lame"});
  start_settled({});
  ASSERT_TRUE(eventually([&] { return look("start", "1") == 1 || !lumra_.running(); })) << log();
  ASSERT_TRUE(invoke("start", "open_window", "{label: 'captions'}")) << log();
  ASSERT_TRUE(eventually([&] {
    return look("app/index.html", "!!window.__LUMRA__") == true || !lumra_.running();
  })) << log();

  for (const fs::path& file : {mp4, mp3}) {
    SCOPED_TRACE(file.filename().string());
    ASSERT_NO_FATAL_FAILURE(caption(file));
    ASSERT_TRUE(eventually(
        [&] {
          auto s = state();
          return s == "done" || s == "failed" || !lumra_.running();
        },
        180s))
        << log() << status().dump();
    ASSERT_EQ(state(), "done") << status().dump();
    for (const char* ext : {".srt", ".vtt"}) {
      auto files = kept(ext);
      ASSERT_EQ(files.size(), 1u) << ext;
      auto starts = cue_starts(files[0]);
      ASSERT_EQ(starts.size(), begins.size()) << testing::read_file(files[0]);
      for (std::size_t i = 0; i < starts.size(); ++i)
        EXPECT_NEAR(starts[i], begins[i], 0.5) << ext << " cue " << i;
    }
    // Out of the way of the next run's files.
    fs::rename(notes_, dir_.path() / file.stem());
  }

  // Cancelled half way, while paused there: nothing is kept.
  ASSERT_NO_FATAL_FAILURE(caption(looped));
  ASSERT_TRUE(eventually([&] {
    Json s = status();
    return (s.is_object() && s.value("state", "") == "running" && s.value("done", 0.0) > 0) ||
           !lumra_.running();
  })) << log();
  ASSERT_TRUE(invoke("app/index.html", "file_captions_pause", "{on: true}"));
  ASSERT_TRUE(eventually([&] {
    auto s = state();
    return s == "paused" || s == "done" || !lumra_.running();
  })) << status().dump();
  Json paused = status();
  ASSERT_EQ(paused.value("state", ""), "paused") << "the run ended before it could be paused";
  EXPECT_LT(paused.value("done", 0.0), paused.value("seconds", 0.0));
  ASSERT_TRUE(invoke("app/index.html", "file_captions_cancel", "{}"));
  ASSERT_TRUE(eventually([&] { return state() == "cancelled" || !lumra_.running(); }))
      << status().dump();
  std::this_thread::sleep_for(2s);
  for (const char* ext : {".srt", ".vtt", ".json"}) EXPECT_TRUE(kept(ext).empty()) << ext;
  quit();
}

}  // namespace
}  // namespace lumra::e2e
