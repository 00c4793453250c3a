// Media viewing's costs, each against a baseline measured in the same run:
//   decoding a 60-minute MP3 to 16 kHz mono, against the ffmpeg program doing the same
//   (`ffmpeg -i … -ac 1 -ar 16000 -f f32le`);
//   file captions' speed in media seconds per second (the whole run: decoding, the
//   session engine, the subtitle files), against the bare listener and recogniser called
//   directly on the same samples, with the scripted recogniser folder.
//
//   lumra_viewing_bench [MINUTES]   (60 by default)

#include <sys/resource.h>

#include <fmt/format.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "host/host.hpp"
#include "lumra/asr/family.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/speech.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "lumra/vad/listener.hpp"
#include "viewing/file_captions.hpp"
#include "viewing/media.hpp"

using namespace lumra;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

void fail(const std::string& what) {
  std::fprintf(stderr, "viewing bench: %s\n", what.c_str());
  std::exit(1);
}

void run(const std::vector<std::string>& argv) {
  testing::RunOptions o;
  o.timeout = std::chrono::minutes(20);
  auto r = testing::run(argv, o);
  if (!r.ok()) fail(argv[0] + ": " + r.err);
}

double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

long peak_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

void decoding(const testing::TempDir& dir, int minutes) {
  const fs::path mp3 = dir / "long.mp3";
  std::fprintf(stderr, "writing a %d-minute MP3...\n", minutes);
  run({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
       "sine=f=220:sample_rate=44100:d=" + std::to_string(minutes * 60), "-ac", "2", "-c:a",
       "libmp3lame", "-b:a", "128k", mp3.string()});
  auto t0 = Clock::now();
  run({"sh", "-c",
       "ffmpeg -v error -nostdin -i " + mp3.string() + " -ac 1 -ar 16000 -f f32le - > /dev/null"});
  const double baseline = since(t0);
  const std::atomic<bool> go_on{false};
  t0 = Clock::now();
  auto samples = viewing::decode(mp3, go_on, {});
  const double ours = since(t0);
  if (!samples) fail("decoding: " + samples.error());
  const double seconds = static_cast<double>(samples->size()) / viewing::kRate;
  std::printf("decoding %d min of MP3 to 16 kHz mono:\n", minutes);
  std::printf("  viewing::decode   %7.2f s  (%6.0fx real time, %zu samples, peak %ld MB)\n", ours,
              seconds / ours, samples->size(), peak_mb());
  std::printf("  ffmpeg program    %7.2f s  (%6.0fx real time)   ours / baseline %.2f\n", baseline,
              seconds / baseline, ours / baseline);
}

class Quiet final : public host::Emitter {
 public:
  void emit(std::string_view, const host::Json&) override {}
};

class Fixed final : public host::SettingsSource {
 public:
  explicit Fixed(settings::Settings s) : s_(std::move(s)) {}
  settings::Settings settings() override { return s_; }

 private:
  settings::Settings s_;
};

// The same samples through the listener and the recogniser, nothing between them.
double bare(const fs::path& model, const std::vector<float>& samples, std::size_t& lines) {
  auto recognizer = asr::family::load(asr::Family::Parakeet, model, "en", runtime::Cpu{});
  if (!recognizer) fail(recognizer.error().message());
  auto listener = vad::Listener::create(vad::Thresholds{0.5f, 300, 100}, vad::kNormalCloseMs,
                                        vad::kLongestUnitMs);
  if (!listener) fail(listener.error().message());
  const auto t0 = Clock::now();
  std::vector<float> frame(512, 0.0f);
  for (std::size_t at = 0; at < samples.size() + 64 * 512; at += 512) {
    for (std::size_t i = 0; i < 512; ++i)
      frame[i] = at + i < samples.size() ? samples[at + i] : 0.0f;
    auto outcome = listener->push(frame);
    if (!outcome) fail(outcome.error().message());
    if (!outcome->unit) continue;
    auto heard = (*recognizer)->recognize(outcome->unit->samples);
    if (!heard) fail(heard.error().message());
    lines += !heard->text().empty();
  }
  return since(t0);
}

void captions(const testing::TempDir& dir) {
  const fs::path model = testing::scripted_parakeet(dir / "english", LUMRA_PARAKEET_MODELS, true);
  std::vector<std::string> sentences;
  for (int i = 0; i < 24; ++i)
    sentences.push_back(i % 2 ? "The meeting moves on to the next question."
                              : "Here is one more sentence for the captions.");
  auto speech = testing::spoken(dir.path(), sentences, 1, 2);
  const fs::path file = dir / "talk.wav";
  fs::rename(speech.wav, file);

  const std::atomic<bool> go_on{false};
  auto samples = viewing::decode(file, go_on, {});
  if (!samples) fail("decoding: " + samples.error());
  const double seconds = static_cast<double>(samples->size()) / viewing::kRate;
  std::size_t lines = 0;
  const double baseline = bare(model, *samples, lines);

  settings::Settings s;
  s.profile = "viewing";
  s.viewing_language = "en";
  s.caption_language = "same";
  s.speakers = false;
  s.asr_model = model.string();
  host::Neighbours n;
  n.emitter = std::make_shared<Quiet>();
  n.settings = std::make_shared<Fixed>(s);
  host::EngineHost host(host::with_quiet(std::move(n)));
  viewing::FileCaptions run(host, [&](const settings::Settings&) { return dir / "notes"; });
  const auto t0 = Clock::now();
  if (auto started = run.start(file, false); !started) fail(started.error());
  // How long the engine took to load, seen as the first "running".
  std::optional<double> loaded, finishing;
  while (run.busy()) {
    const auto state = run.status()["state"];
    if (!loaded && state == "running") loaded = since(t0);
    if (!finishing && state == "finishing") finishing = since(t0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double ours = since(t0);
  const auto status = run.status();
  if (status["state"] != "done") fail("the file run ended " + status.dump());
  std::printf("file captions of %.0f s of speech (%zu sentences):\n", seconds, sentences.size());
  std::printf(
      "  FileCaptions run  %7.2f s  (%6.1f media s per s, %d cues; running after %.2f s, "
      "all heard after %.2f s)\n",
      ours, seconds / ours, status["cues"].get<int>(), loaded.value_or(0), finishing.value_or(0));
  std::printf(
      "  listener+recogniser %5.2f s  (%6.1f media s per s, %zu lines)   ours / baseline %.2f\n",
      baseline, seconds / baseline, lines, ours / baseline);
}

}  // namespace

int main(int argc, char** argv) {
  const int minutes = argc > 1 ? std::atoi(argv[1]) : 60;
  if (minutes <= 0 || minutes > 120) fail("usage: lumra_viewing_bench [MINUTES up to 120]");
  testing::TempDir dir("lumra-viewing-bench");
  captions(dir);
  decoding(dir, minutes);
  return 0;
}
