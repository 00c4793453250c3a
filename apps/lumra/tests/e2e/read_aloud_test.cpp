// Reading aloud in a live meeting: every final line spoken once, in order, on the output
// the user named, a second sink beside the room, read back from that sink's monitor.

#include <cstdint>
#include <cstring>
#include <functional>

#include "e2e/live.hpp"

namespace lumra::e2e {
namespace {

constexpr int kRate = 22050;
// Quieter than this is the null sink's silence; longer quiet than kGap ends a stretch
// (eSpeak NG's pauses inside one line are shorter).
constexpr int kLoud = 200;
constexpr double kGap = 0.7;

// The spans of sound in 16-bit mono samples, in seconds: [start, end).
std::vector<std::pair<double, double>> stretches(const std::vector<std::int16_t>& samples,
                                                 int rate) {
  std::vector<std::pair<double, double>> out;
  std::optional<std::size_t> first, last;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(samples[i]) < kLoud) continue;
    if (last && double(i - *last) / rate > kGap) {
      out.emplace_back(double(*first) / rate, double(*last + 1) / rate);
      first.reset();
    }
    if (!first) first = i;
    last = i;
  }
  if (first) out.emplace_back(double(*first) / rate, double(*last + 1) / rate);
  return out;
}

std::vector<std::int16_t> samples_of(const std::string& bytes) {
  std::vector<std::int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// How long eSpeak NG's own rendering of `text` sounds, at its usual rate.
double rendered(const std::string& text, const std::string& language) {
  testing::RunOptions o;
  o.timeout = 60s;
  auto r = testing::run({"espeak-ng", "-v", language, "-s", "175", "--stdout", text}, o);
  EXPECT_TRUE(r.ok()) << r.err;
  const std::string& wav = r.out;
  auto data = wav.find("data");
  if (data == std::string::npos || wav.size() < 28) return 0;
  std::uint32_t rate = 0;
  std::memcpy(&rate, wav.data() + 24, 4);
  auto spans = stretches(samples_of(wav.substr(data + 8)), static_cast<int>(rate));
  return spans.empty() ? 0 : spans.back().second - spans.front().first;
}

class ReadAloud : public Live {
 protected:
  ReadAloud()
      : Live(std::string(testing::kRoomMicrophone) +
             "load-module module-null-sink sink_name=speaker rate=22050 channels=1 "
             "sink_properties=device.description=Speaker\n") {}
  ~ReadAloud() override { recorder_.stop(5s); }

  // What the speaker sink plays from now on, into `file`.
  void record(const std::string& file) {
    recorder_.stop(5s);
    testing::ChildOptions o;
    o.env = {"PULSE_SERVER=" + pulse_.server()};
    o.stdout_path = dir_ / file;
    o.stderr_path = dir_ / "recorder.log";
    recorder_ = testing::Child::start(
        {"parec", "--device=speaker.monitor", "--raw", "--format=s16le",
         "--rate=" + std::to_string(kRate), "--channels=1", "--latency-msec=50"},
        o);
  }
  std::vector<std::pair<double, double>> heard_on_speaker(const std::string& file) const {
    if (!fs::exists(dir_ / file)) return {};
    return stretches(samples_of(testing::read_file(dir_ / file)), kRate);
  }

  // The lines the program speaks, as the page shows them: the translation, in the
  // meeting's target language.
  std::vector<std::pair<std::string, std::string>> spoken_lines() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : heard_rows()) out.emplace_back(r.target, "es");
    return out;
  }

  std::string speaker_module() {
    testing::RunOptions o;
    o.env = {"PULSE_SERVER=" + pulse_.server()};
    auto r = testing::run({"pactl", "list", "short", "modules"}, o);
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
      if (line.find("sink_name=speaker") != std::string::npos)
        return line.substr(0, line.find('\t'));
    return "";
  }

  // What the reading voice counted (given, read, skipped, failed), and what the speaker
  // played: the two sides of a reading that went wrong.
  std::string reading(const std::string& file) {
    std::ostringstream out;
    const std::string page = "app/index.html";
    Json counts;
    if (look(page,
             "(window.__wc = null, window.__LUMRA__.invoke('whisper_counts', {}).then(c => "
             "window.__wc = JSON.stringify(c)), true)") == true)
      (void)eventually(
          [&] { return (counts = look(page, "window.__wc")).is_string() || !lumra_.running(); },
          60s);
    out << "reading counts " << (counts.is_string() ? counts.get<std::string>() : "unknown")
        << "; heard on the speaker:";
    for (const auto& [from, to] : heard_on_speaker(file)) out << " [" << from << ", " << to << ")";
    return out.str();
  }

  testing::Child recorder_;
};

// Each stretch on the speaker is as long as eSpeak NG's rendering of its line, within a
// fifth and a little for the stream's edges.
void expect_spoken(const std::vector<std::pair<double, double>>& got,
                   const std::vector<std::pair<std::string, std::string>>& lines,
                   const std::function<std::string()>& about) {
  ASSERT_EQ(got.size(), lines.size()) << about();
  for (std::size_t i = 0; i < got.size(); ++i) {
    const double want = rendered(lines[i].first, lines[i].second);
    const double length = got[i].second - got[i].first;
    EXPECT_NEAR(length, want, 0.2 * want + 0.15)
        << "line " << i << " \"" << lines[i].first << "\" (" << lines[i].second << "); " << about();
  }
}

TEST_F(ReadAloud, EachFinalLineIsSpokenOnceInOrderOnTheNamedOutputAndWaitsForItToReturn) {
  if (!testing::PulseDaemon::available()) GTEST_SKIP() << "no pulseaudio program on PATH";
  settle(testing::llama_server_with_threads(LUMRA_LLAMA_SERVER));
  Json s = settings();
  s["whisper"] = true;
  s["whisper_device"] = "Speaker";
  s["whisper_rate"] = 1.0;
  testing::write_file(settings_file(), s.dump());
  // Far enough apart for each line to be spoken before the next is heard.
  fs::create_directories(dir_ / "three");
  const fs::path three =
      testing::spoken(dir_ / "three",
                      {"We need more time for the plan.", "The meeting moves to Friday.",
                       "Please send the notes today."},
                      1, 5)
          .wav;
  const fs::path one = said("one", {"See you all tomorrow morning."});
  start_settled({});
  ASSERT_NO_FATAL_FAILURE(start_listening());
  // Speech heard before the translator is ready may come as one line: the lines are
  // counted as the page shows them, the sentences in them as said.
  ASSERT_NO_FATAL_FAILURE(wait_for_translator());
  record("speaker-1.raw");
  ASSERT_TRUE(play_until(three, 3,
                         [&] {
                           return sentences(heard_rows()) >= 3 && !player_.running() &&
                                  heard_on_speaker("speaker-1.raw").size() >= spoken_lines().size();
                         }))
      << log() << trace() << latest().dump();
  // Whatever was still to come has had its time.
  std::this_thread::sleep_for(5s);
  ASSERT_LE(sentences(heard_rows()), said_) << "speech leaked into the room: " << latest().dump();
  expect_spoken(heard_on_speaker("speaker-1.raw"), spoken_lines(),
                [&] { return reading("speaker-1.raw"); });

  // The speaker goes: a line finished meanwhile is spoken nowhere, the room included.
  const std::string module = speaker_module();
  ASSERT_FALSE(module.empty());
  recorder_.stop(5s);
  ASSERT_TRUE(pactl({"unload-module", module}));
  std::size_t so_far = sentences(heard_rows());
  ASSERT_TRUE(play_until(one, 1, [&] { return sentences(heard_rows()) > so_far; }))
      << log() << trace();
  std::this_thread::sleep_for(5s);
  ASSERT_TRUE(lumra_.running()) << log();
  EXPECT_LE(sentences(heard_rows()), said_) << "speech leaked into the room: " << latest().dump();
  const std::size_t before = spoken_lines().size();

  // It is back: speech goes on there.
  ASSERT_TRUE(pactl({"load-module", "module-null-sink", "sink_name=speaker", "rate=22050",
                     "channels=1", "sink_properties=device.description=Speaker"}));
  record("speaker-2.raw");
  std::this_thread::sleep_for(3s);
  // The line finished while it was gone is spoken now or never, and only once.
  const auto held = heard_on_speaker("speaker-2.raw");
  ASSERT_LE(held.size(), 1u);
  so_far = sentences(heard_rows());
  ASSERT_TRUE(play_until(one, 1,
                         [&] {
                           return sentences(heard_rows()) > so_far && !player_.running() &&
                                  heard_on_speaker("speaker-2.raw").size() > held.size();
                         }))
      << log() << trace();
  std::this_thread::sleep_for(3s);
  auto lines = spoken_lines();
  ASSERT_GT(lines.size(), before);
  std::vector<std::pair<std::string, std::string>> after(
      lines.begin() + static_cast<std::ptrdiff_t>(before - held.size()), lines.end());
  expect_spoken(heard_on_speaker("speaker-2.raw"), after, [&] { return reading("speaker-2.raw"); });
  quit();
}

}  // namespace
}  // namespace lumra::e2e
