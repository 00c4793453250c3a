// The listening pipeline's own cost per second of audio with a recogniser that answers
// at once and a voice scorer that costs nothing (everything but recognition and the
// models), against a hand-written frame loop with an energy gate that closes units
// after the same second of quiet; and the delay from the end of an utterance in a
// paced recording to its final line, beside the one second of quiet the close rule waits.
// Run it from a release build: the per-line overlap measure dominates and is slow unoptimised.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <numbers>
#include <vector>

#include "lumra/testing/asr/fake.hpp"
#include "lumra/engine/core/loading.hpp"
#include "lumra/engine/listen/hear.hpp"

using namespace lumra::engine;
using Wall = std::chrono::steady_clock;

namespace {

constexpr std::size_t kFrame = 512;

class Loud final : public lumra::vad::FrameScorer {
 public:
  std::expected<float, lumra::vad::Error> probability(std::span<const float> f) override {
    float peak = 0;
    for (float s : f) peak = std::max(peak, std::fabs(s));
    return peak > 0.01f ? 0.95f : 0.02f;
  }
  void clear() override {}
};

struct Said {
  std::size_t from, to;
};

// Voice-like bursts of `on` seconds between pauses of `off` seconds.
std::vector<float> bursts(double seconds, double on, double off, std::vector<Said>& said) {
  const auto n = static_cast<std::size_t>(seconds * 16000) / kFrame * kFrame;
  std::vector<float> x(n);
  double phase = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 16000;
    const double in = std::fmod(t, on + off);
    phase += 2 * std::numbers::pi * 160 / 16000;
    if (in < on) x[i] = static_cast<float>(0.3 * std::sin(phase) + 0.1 * std::sin(3 * phase));
  }
  const auto period = static_cast<std::size_t>((on + off) * 16000);
  for (std::size_t from = 0; from + static_cast<std::size_t>(on * 16000) <= n; from += period)
    said.push_back({from, from + static_cast<std::size_t>(on * 16000)});
  return x;
}

// Recognition that costs nothing: the same short answer at once.
class Instant final : public lumra::asr::Recognizer {
 public:
  std::string debug_text() const override { return "instant"; }
  std::expected<lumra::asr::Transcript, lumra::asr::Error> recognize(std::span<const float>) override {
    return lumra::asr::fake_transcript("a word said.");
  }
  bool repeats() const override { return true; }
};

struct Session {
  std::pair<lumra::base::Sender<core::Event>, lumra::base::Receiver<core::Event>> events =
      lumra::base::unbounded<core::Event>();
  std::pair<lumra::base::Sender<core::ToTranslator>, lumra::base::Receiver<core::ToTranslator>>
      lines = lumra::base::unbounded<core::ToTranslator>();
  core::ListenContext context;
  core::Flag stop = std::make_shared<std::atomic<bool>>(false);
  core::Recognizers recognizers;
  core::EngineConfig config = core::EngineConfig::make("/m", "/s", "/t");

  explicit Session(std::shared_ptr<const std::vector<float>> audio, bool paced) {
    context.events = events.first;
    context.to_translator = lines.first;
    context.profile = std::make_shared<std::atomic<std::uint8_t>>(0);
    context.pack = std::make_shared<core::PackSlot>();
    context.finishing = std::make_shared<std::atomic<bool>>(false);
    context.paused = std::make_shared<std::atomic<bool>>(false);
    context.guess = std::make_shared<core::SpeakerGuess>();
    recognizers.main = std::make_unique<Instant>();
    config.pack = *core::pack("en-ko");
    config.restore_language = false;
    config.input.kind = paced ? core::Input::Kind::Recording : core::Input::Kind::Samples;
    config.input.paced = paced;
    config.input.samples = std::move(audio);
  }
  std::future<std::expected<void, core::Error>> start() {
    return std::async(std::launch::async, [this] {
      listen::HearEnv env;
      env.listener = [] {
        return lumra::vad::Listener::with_scorer(std::make_unique<Loud>(),
                                                 lumra::vad::Thresholds{0.5f, 300, 100}, 1000,
                                                 12000);
      };
      core::HearArgs args{config, context, nullptr, stop, recognizers, {}, std::nullopt};
      return listen::hear(args, env);
    });
  }
};

bool end_of_recording(const core::Event& e) {
  auto* s = std::get_if<core::event::State>(&e);
  return s && s->state.kind == core::SessionState::Kind::Waiting &&
         s->state.text == "end of the recording";
}

// Ours: the whole listening loop over unpaced samples, until the recording's end.
double ours(const std::shared_ptr<const std::vector<float>>& audio, std::size_t& finals) {
  Session s(audio, false);
  const auto t0 = Wall::now();
  auto done = s.start();
  while (true) {
    auto e = s.events.second.recv();
    if (!e) break;
    if (std::holds_alternative<core::event::Heard>(*e)) ++finals;
    if (end_of_recording(*e)) break;
  }
  const double took = std::chrono::duration<double>(Wall::now() - t0).count();
  s.context.finishing->store(true);
  (void)done.get();
  return took;
}

// Baseline: frames, a peak gate, units closed after a second of quiet, one line each.
double baseline(const std::vector<float>& audio, std::size_t& finals) {
  const auto t0 = Wall::now();
  std::vector<float> open;
  std::vector<std::vector<float>> units;
  std::size_t quiet = 0;
  for (std::size_t i = 0; i + kFrame <= audio.size(); i += kFrame) {
    float peak = 0;
    for (std::size_t k = 0; k < kFrame; ++k) peak = std::max(peak, std::fabs(audio[i + k]));
    const bool voiced = peak > 0.01f;
    if (voiced || !open.empty()) open.insert(open.end(), audio.begin() + i, audio.begin() + i + kFrame);
    quiet = voiced ? 0 : quiet + 1;
    if (!open.empty() && quiet * kFrame >= 16000) {
      units.push_back(std::move(open));
      open.clear();
    }
  }
  finals = units.size();
  return std::chrono::duration<double>(Wall::now() - t0).count();
}

}  // namespace

int main() {
  constexpr double kSeconds = 600;
  std::vector<Said> said;
  auto audio = std::make_shared<const std::vector<float>>(bursts(kSeconds, 2.5, 1.5, said));
  std::size_t our_finals = 0, base_finals = 0;
  const double a = ours(audio, our_finals);
  const double b = baseline(*audio, base_finals);
  std::printf("audio: %.0f s, %zu utterances\n", kSeconds, said.size());
  std::printf("listening pipeline: %.1f us per audio second (%zu finals)\n", a / kSeconds * 1e6,
              our_finals);
  std::printf("baseline frame loop: %.1f us per audio second (%zu units)\n", b / kSeconds * 1e6,
              base_finals);
  std::printf("ratio ours/baseline: %.1f\n", a / b);

  // Delay: a paced recording, the arrival of each final against the end of its utterance.
  std::vector<Said> short_said;
  auto paced = std::make_shared<const std::vector<float>>(bursts(16, 2.0, 2.0, short_said));
  Session s(paced, true);
  const auto t0 = Wall::now();
  auto done = s.start();
  std::vector<double> delays;
  while (delays.size() < short_said.size()) {
    auto e = s.events.second.recv_timeout(std::chrono::seconds(10));
    if (!e) break;
    if (std::holds_alternative<core::event::Heard>(*e)) {
      const double at = std::chrono::duration<double>(Wall::now() - t0).count();
      delays.push_back(at - static_cast<double>(short_said[delays.size()].to) / 16000);
    }
  }
  s.stop->store(true);
  (void)done.get();
  double worst = 0, sum = 0;
  for (double d : delays) {
    worst = std::max(worst, d);
    sum += d;
  }
  const double mean = delays.empty() ? 0 : sum / static_cast<double>(delays.size());
  std::printf("end of utterance to final: mean %.0f ms, worst %.0f ms over %zu utterances\n",
              mean * 1000, worst * 1000, delays.size());
  std::printf("rule: units close after 1000 ms of quiet; beyond it: mean %.0f ms "
              "(frames are 32 ms)\n",
              (mean - 1.0) * 1000);
  return 0;
}
