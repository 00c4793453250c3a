// The session core's own overhead with a scripted recogniser: from Engine::start to
// the first frame the listening loop sees, from the drop to every thread joined, and
// the cost per frame of the lent microphone's hand-over while another engine asks.
// Baselines: the same threads, queue and hand-over written with plain std::thread,
// mutex and condition variable.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "lumra/testing/asr/fake.hpp"
#include "lumra/engine/core/engine.hpp"

using namespace lumra::engine::core;
using Clock = std::chrono::steady_clock;

namespace {

class Fakes final : public Families {
 public:
  std::expected<RecognizerBox, lumra::asr::Error> load(Family, const std::filesystem::path&,
                                                       std::string_view,
                                                       const Accelerator&) override {
    return lumra::asr::FakeRecognizer::make().first;
  }
  std::uint64_t gpu_memory_needed(Family, const std::filesystem::path&) override { return 0; }
  lumra::asr::Speed speed(Family, const std::filesystem::path&, const Accelerator&) override {
    return lumra::asr::Speed::RealTime;
  }
  bool parakeet_has_int8(const std::filesystem::path&) override { return false; }
  std::expected<RecognizerBox, lumra::asr::Error> load_parakeet_int8(
      const std::filesystem::path& f, const Accelerator& a) override {
    return load(Family::Parakeet, f, "en", a);
  }
};

class OneFrame final : public Audio {
 public:
  Batch frames() override {
    Batch b;
    b.frames.emplace_back(512, 0.0f);
    return b;
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct StartStop {
  double start_ms;
  double stop_ms;
};

StartStop measure_ours() {
  std::mutex m;
  std::condition_variable cv;
  bool seen = false;
  Clock::time_point first;
  Services s;
  s.families = std::make_shared<Fakes>();
  s.open_audio = [](const Input&, std::uint8_t) -> AudioBox {
    return std::make_unique<OneFrame>();
  };
  s.hear = [&](HearArgs& args) -> std::expected<void, Error> {
    if (args.hand_over && args.hand_over->held.empty()) (void)args.hand_over->audio->frames();
    {
      std::lock_guard lock(m);
      first = Clock::now();
      seen = true;
    }
    cv.notify_all();
    while (!args.stop->load()) std::this_thread::sleep_for(std::chrono::microseconds(20));
    return {};
  };
  auto services = complete(std::move(s));
  auto config = EngineConfig::make("/m", "/s", "/t");
  config.input.kind = Input::Kind::Samples;  // no holding thread: the frame goes straight in
  auto t0 = Clock::now();
  auto engine = Engine::start(std::move(config), services);
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return seen; });
  }
  auto t1 = Clock::now();
  engine.reset();
  auto t2 = Clock::now();
  return {std::chrono::duration<double, std::milli>(first - t0).count(),
          std::chrono::duration<double, std::milli>(t2 - t1).count()};
}

// Three threads, one queue, a recogniser "loaded" on the listening thread, one frame.
StartStop measure_plain() {
  std::mutex m;
  std::condition_variable cv;
  std::deque<int> queue;
  bool stop = false, seen = false;
  Clock::time_point first;
  auto t0 = Clock::now();
  std::thread speakers([&] {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return stop; });
  });
  std::thread translation([&] {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return stop || !queue.empty(); });
  });
  std::thread listening([&] {
    auto recognizer = lumra::asr::FakeRecognizer::make().first;
    (void)recognizer->check();
    std::vector<float> frame(512, 0.0f);
    {
      std::lock_guard lock(m);
      first = Clock::now();
      seen = true;
    }
    cv.notify_all();
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return stop; });
    queue.push_back(1);
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return seen; });
  }
  auto t1 = Clock::now();
  {
    std::lock_guard lock(m);
    stop = true;
  }
  cv.notify_all();
  listening.join();
  translation.join();
  speakers.join();
  auto t2 = Clock::now();
  return {std::chrono::duration<double, std::milli>(first - t0).count(),
          std::chrono::duration<double, std::milli>(t2 - t1).count()};
}

struct PerFrame {
  double mean_ns;
  double p50_ns;
  double p99_ns;
};

PerFrame summary(std::vector<double> each, double total_ns) {
  std::sort(each.begin(), each.end());
  return {total_ns / static_cast<double>(each.size()), each[each.size() / 2],
          each[each.size() * 99 / 100]};
}

// Another engine checks a language every 10 ms; each check takes the recogniser
// between two of the lender's frames.
constexpr auto kEvery = std::chrono::milliseconds(10);

template <class Ask, class Frame>
PerFrame frames_beside_checks(int frames, Ask ask, Frame frame) {
  std::atomic<bool> done{false};
  std::thread asking([&] {
    while (!done) {
      ask();
      std::this_thread::sleep_for(kEvery);
    }
  });
  std::vector<double> each;
  each.reserve(frames);
  auto t0 = Clock::now();
  for (int i = 0; i < frames; ++i) {
    auto a = Clock::now();
    frame();
    each.push_back(std::chrono::duration<double, std::nano>(Clock::now() - a).count());
  }
  auto total = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
  done = true;
  asking.join();
  return summary(std::move(each), total);
}

PerFrame lent_per_frame(int frames) {
  auto microphone = SharedMicrophone::make();
  auto asker = microphone;
  asker.lends = false;
  auto [recognizer, script] = lumra::asr::FakeRecognizer::make();
  script->identify_answer(std::optional(lumra::asr::LanguageGuess{"en", 0.9f}));
  auto lent = microphone.lend(std::move(recognizer));
  microphone.set_on(true);
  std::vector<float> audio(16000), frame(512);
  return frames_beside_checks(
      frames, [&] { (void)asker.hear(audio, "en", std::chrono::milliseconds(50), true); },
      [&] { (void)lent->recognize(frame); });
}

PerFrame plain_per_frame(int frames) {
  auto [recognizer, script] = lumra::asr::FakeRecognizer::make();
  script->identify_answer(std::optional(lumra::asr::LanguageGuess{"en", 0.9f}));
  std::mutex m;
  std::vector<float> audio(16000), frame(512);
  return frames_beside_checks(
      frames,
      [&] {
        std::lock_guard lock(m);
        (void)recognizer->identify(audio);
      },
      [&] {
        std::lock_guard lock(m);
        (void)recognizer->recognize(frame);
      });
}

}  // namespace

int main() {
  std::vector<double> start, stop, plain_start, plain_stop;
  for (int i = 0; i < 15; ++i) {
    auto o = measure_ours();
    start.push_back(o.start_ms);
    stop.push_back(o.stop_ms);
    auto p = measure_plain();
    plain_start.push_back(p.start_ms);
    plain_stop.push_back(p.stop_ms);
  }
  double s = median(start), t = median(stop), ps = median(plain_start), pt = median(plain_stop);
  std::printf("start to first listening frame: %.3f ms (plain threads %.3f ms, ratio %.1f)\n", s,
              ps, s / ps);
  std::printf("stop to all threads joined:     %.3f ms (plain threads %.3f ms, ratio %.1f)\n", t,
              pt, t / pt);
  const int frames = 200000;
  auto lent = lent_per_frame(frames);
  auto plain = plain_per_frame(frames);
  std::printf(
      "lent hand-over per frame, a check every 10 ms: mean %.0f ns, p50 %.0f ns, p99 %.0f ns "
      "(plain mutex: mean %.0f ns, p50 %.0f ns, p99 %.0f ns; mean ratio %.1f)\n",
      lent.mean_ns, lent.p50_ns, lent.p99_ns, plain.mean_ns, plain.p50_ns, plain.p99_ns,
      lent.mean_ns / plain.mean_ns);
  return 0;
}
