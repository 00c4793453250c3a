// Reading aloud, from a caption handed to the service to its first sample on the sink's
// monitor (median and 95th percentile over 30 captions), against what a user would do
// by hand: `espeak-ng --stdout | paplay` on the same sink, in the same run, with the same
// voice and rate. Then the CPU the service uses while it waits for captions, against the
// same process without it. Everything runs on a private PulseAudio daemon's null sink.

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lumra/platform/audio.hpp"
#include "lumra/speech/whisper.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/pulse.hpp"

namespace {

namespace pa = lumra::platform::audio;
namespace speech = lumra::speech;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kCaptions = 30;
constexpr auto kIdle = 10s;
constexpr float kHeard = 0.01f;

const char* const kTexts[] = {
    "The budget grew by twelve percent this year.",
    "Could you walk us through the quarterly forecast?",
    "We will send the updated slides before the meeting.",
    "The servers were overloaded on Friday afternoon.",
    "Mina said the second plan works better for us.",
    "Our roadmap covers the mobile app and the website.",
};

// Notes when the first sample above a whisper reaches the sink's monitor after `arm`.
class Ear {
 public:
  explicit Ear(pa::Host& host) {
    auto devices = host.devices();
    if (!devices) throw std::runtime_error(devices.error().message);
    for (const auto& d : *devices) {
      if (d.id != "phones") continue;
      auto s = host.build_input_stream(
          d, true, pa::StreamConfig{1, 48000, pa::SampleFormat::F32},
          [this](const pa::Samples& x) {
            const auto* f = static_cast<const float*>(x.data);
            const bool loud =
                std::any_of(f, f + x.count, [](float v) { return std::abs(v) > kHeard; });
            if (loud) last_loud_ = Clock::now().time_since_epoch().count();
            if (loud && armed_.exchange(false)) heard_ = Clock::now().time_since_epoch().count();
          },
          [](const pa::AudioError&) {});
      if (!s || !(*s)->play()) throw std::runtime_error("cannot record the sink's monitor");
      stream_ = std::move(*s);
      return;
    }
    throw std::runtime_error("no sink to record");
  }

  void arm() {
    heard_ = 0;
    armed_ = true;
  }
  // Milliseconds from `start` to the first loud sample; none within 30 s.
  std::optional<double> wait(Clock::time_point start) {
    for (auto until = Clock::now() + 30s; Clock::now() < until; std::this_thread::sleep_for(1ms)) {
      if (auto at = heard_.load())
        return std::chrono::duration<double, std::milli>(Clock::duration(at) -
                                                         start.time_since_epoch())
            .count();
    }
    return std::nullopt;
  }
  // Waits until nothing was heard for 300 ms.
  void quiet() {
    while (Clock::now() - Clock::time_point(Clock::duration(last_loud_.load())) < 300ms)
      std::this_thread::sleep_for(10ms);
  }

 private:
  std::atomic<bool> armed_{false};
  std::atomic<Clock::rep> heard_{0};
  std::atomic<Clock::rep> last_loud_{0};
  std::unique_ptr<pa::Stream> stream_;
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(std::ceil(p * double(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Share of one core this process uses over `span`.
double idle_percent(std::chrono::seconds span) {
  const double before = cpu_seconds();
  std::this_thread::sleep_for(span);
  return 100 * (cpu_seconds() - before) / double(span.count());
}

void report(const char* what, const std::vector<double>& ms) {
  fmt::print("{:<34} median {:7.1f} ms   p95 {:7.1f} ms   ({} captions)\n", what,
             percentile(ms, 0.5), percentile(ms, 0.95), ms.size());
}

}  // namespace

int main() {
  for (const char* tool : {"pulseaudio", "espeak-ng", "paplay"}) {
    if (lumra::testing::find_program(tool).empty()) {
      fmt::print(stderr, "speech bench: {} is not installed\n", tool);
      return 1;
    }
  }
  lumra::testing::PulseDaemon daemon(
      "load-module module-null-sink sink_name=phones rate=48000 channels=2 format=float32le "
      "sink_properties=device.description=Earphones\nset-default-sink phones\n");
  ::setenv("PULSE_SERVER", daemon.server().c_str(), 1);
  auto host = pa::make_pulse_host();

  lumra::testing::ChildOptions options;
  options.env = {"PULSE_SERVER=" + daemon.server()};
  std::vector<double> ours, theirs;
  {
    speech::WhisperConfig config;
    config.language = "en";
    config.device = "Earphones";
    auto whisper = speech::Whisper::start(config, {}, host);
    if (!whisper) {
      fmt::print(stderr, "speech bench: {}\n", whisper.error().message());
      return 1;
    }
    Ear ear(*host);
    // One caption first, so that both sides start with eSpeak NG's data in the page cache.
    (*whisper)->say(kTexts[0], "en");
    std::this_thread::sleep_for(3s);
    for (int i = 0; i < kCaptions; ++i) {
      const char* text = kTexts[i % std::size(kTexts)];
      ear.quiet();
      ear.arm();
      const auto start = Clock::now();
      (*whisper)->say(text, "en");
      if (auto ms = ear.wait(start)) ours.push_back(*ms);

      ear.quiet();
      ear.arm();
      const auto started = Clock::now();
      auto child = lumra::testing::Child::start(
          {"/bin/sh", "-c", "espeak-ng --stdout -- \"$1\" | paplay --device=phones", "sh", text},
          options);
      if (auto ms = ear.wait(started)) theirs.push_back(*ms);
      (void)child.wait_for(30s);
    }
    ear.quiet();
  }

  if (ours.empty() || theirs.empty()) {
    fmt::print(stderr, "speech bench: nothing reached the sink\n");
    return 1;
  }
  fmt::print("caption handed over → first sample on the sink's monitor\n");
  report("ours (reading-aloud service)", ours);
  report("espeak-ng --stdout | paplay", theirs);

  double with_service = 0;
  {
    speech::WhisperConfig config;
    config.language = "en";
    auto whisper = speech::Whisper::start(config, {}, host);
    if (!whisper) return 1;
    (*whisper)->say("Ready.", "en");
    std::this_thread::sleep_for(2s);
    with_service = idle_percent(kIdle);
  }
  const double without = idle_percent(kIdle);
  fmt::print(
      "CPU while idle, share of one core over {} s: with the service {:.2f} %, the same "
      "process without it {:.2f} %\n",
      kIdle.count(), with_service, without);
  return 0;
}
