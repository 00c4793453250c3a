// Cost of one 32 ms frame through the listener with the real voice model on one
// thread, against the same model run from a minimal ONNX Runtime loop in a plain
// session.

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

#include "lumra/runtime/runtime.hpp"
#include "lumra/vad/listener.hpp"
#include "lumra/vad/overlap.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kFrame = 512;
constexpr double kSeconds = 180;

// Three minutes of voice-like bursts (harmonic tones with a moving pitch) between
// pauses, over a faint noise floor.
std::vector<float> audio() {
  const auto n = static_cast<std::size_t>(kSeconds * 16000) / kFrame * kFrame;
  std::vector<float> x(n);
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.0f, 0.002f);
  double phase = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 16000;
    const bool voiced = std::fmod(t, 4.0) < 2.6;
    const double f0 = 140 + 30 * std::sin(2 * std::numbers::pi * 0.7 * t);
    phase += 2 * std::numbers::pi * f0 / 16000;
    double v = 0;
    if (voiced) {
      for (int h = 1; h <= 8; ++h) v += std::sin(h * phase) / h;
      v *= 0.2 * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 4 * t));
    }
    x[i] = static_cast<float>(v) + noise(rng);
  }
  return x;
}

struct Figures {
  double median_us;
  double p99_us;
};

Figures summarise(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

// The model alone: tensors over fixed buffers, one run, the state copied back.
struct Minimal {
  Ort::Session session;
  Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  std::array<float, 576> input{};
  std::array<float, 256> state{};
  std::int64_t sr = 16000;

  float run(const float* frame) {
    std::copy(frame, frame + kFrame, input.begin() + 64);
    const std::int64_t input_shape[] = {1, 576};
    const std::int64_t state_shape[] = {2, 1, 128};
    Ort::Value inputs[] = {
        Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), input_shape, 2),
        Ort::Value::CreateTensor<float>(memory, state.data(), state.size(), state_shape, 3),
        Ort::Value::CreateTensor<std::int64_t>(memory, &sr, 1, nullptr, 0),
    };
    const char* in_names[] = {"input", "state", "sr"};
    const char* out_names[] = {"output", "stateN"};
    auto out = session.Run(Ort::RunOptions{nullptr}, in_names, inputs, 3, out_names, 2);
    std::copy_n(out[1].GetTensorData<float>(), state.size(), state.begin());
    std::copy(input.end() - 64, input.end(), input.begin());
    return out[0].GetTensorData<float>()[0];
  }
};

// The two-voice measure written plainly, one serial sum per lag, as anyone would
// write it from its description: the peer of the measure's own vectorised loop.
struct PlainOverlap {
  static std::pair<std::size_t, float> lag(const float* x, std::size_t width, std::size_t lo,
                                           std::size_t hi) {
    std::pair<std::size_t, float> best{lo, 1e30f};
    float cumulative = 0;
    for (std::size_t k = 1; k <= hi; ++k) {
      float d = 0;
      for (std::size_t m = 0; m < width; ++m) d += (x[m] - x[m + k]) * (x[m] - x[m + k]);
      cumulative += d;
      if (k < lo || !(cumulative > 0)) continue;
      if (d * float(k) / cumulative < best.second) best = {k, d * float(k) / cumulative};
    }
    return best;
  }
  static float power(const float* x) {
    float sum = 0;
    for (std::size_t i = 0; i < 371; ++i) sum += x[i] * x[i];
    return sum / 371;
  }
  static lumra::vad::Overlap of(const std::vector<float>& samples) {
    const std::vector<float> y = lumra::vad::overlap::halve(samples);
    std::vector<float> powers;
    std::vector<bool> two;
    for (std::size_t s = 0; s + 486 <= y.size(); s += 160) {
      const float* x = y.data() + s;
      const float p = power(x);
      if (p <= 0) {
        powers.push_back(0);
        two.push_back(false);
        continue;
      }
      const auto t1 = lag(x, 256, 20, 115);
      std::vector<float> r(486 - t1.first);
      for (std::size_t m = 0; m < r.size(); ++m) r[m] = x[m] - x[m + t1.first];
      const float residual = power(r.data());
      const auto t2 = lag(r.data(), 256, 20, 115);
      const double q = double(std::max(t1.first, t2.first)) / double(std::min(t1.first, t2.first));
      powers.push_back(p);
      two.push_back((residual / p) * 0.5f > 0.1f && t2.second < 0.3f &&
                    std::fabs(q - std::round(q)) >= 0.06);
    }
    float loudest = 0;
    for (float p : powers) loudest = std::fmax(loudest, p);
    lumra::vad::Overlap out;
    for (std::size_t i = 0; i < powers.size(); ++i) {
      if (!(powers[i] > 0.001f * loudest && powers[i] > 0)) continue;
      ++out.counted;
      if (two[i]) ++out.overlapping;
    }
    return out;
  }
};

double micros(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

}  // namespace

int main() {
  using namespace lumra;
  const std::vector<float> x = audio();
  const std::size_t frames = x.size() / kFrame;

  auto listener =
      vad::Listener::create(vad::Thresholds{}, vad::kNormalCloseMs, vad::kLongestUnitMs);
  if (!listener) {
    std::fprintf(stderr, "listener: %s\n", listener.error().message().c_str());
    return 1;
  }
  // The baseline is what anyone would write: a plain session with one intra-op
  // thread, none of our session options.
  Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "baseline");
  Ort::SessionOptions plain;
  plain.SetIntraOpNumThreads(1);
  Minimal minimal{Ort::Session(env, LUMRA_SILERO_VAD_MODEL, plain)};

  std::size_t units = 0;
  auto through_listener = [&](const float* f) {
    auto out = listener->push(std::span(f, kFrame));
    if (out && out->unit) ++units;
  };
  float sink = 0;
  auto through_model = [&](const float* f) { sink += minimal.run(f); };

  // Frame by frame, one after the other, so that machine noise hits both alike.
  std::vector<double> model_us, listener_us;
  for (int pass = 0; pass < 3; ++pass) {
    for (std::size_t i = 0; i + kFrame <= x.size(); i += kFrame) {
      const auto t0 = Clock::now();
      through_model(x.data() + i);
      const auto t1 = Clock::now();
      through_listener(x.data() + i);
      const auto t2 = Clock::now();
      if (pass == 0) continue;  // warm-up
      model_us.push_back(micros(t0, t1));
      listener_us.push_back(micros(t1, t2));
    }
  }
  const Figures lf = summarise(listener_us);
  const Figures mf = summarise(model_us);
  std::printf("audio: %.0f s, %zu frames of 32 ms per pass, 2 timed passes, one intra-op thread\n",
              kSeconds, frames);
  std::printf("listener push:     median %7.1f us   p99 %7.1f us   (%zu units over 3 passes)\n",
              lf.median_us, lf.p99_us, units);
  std::printf("minimal ORT loop:  median %7.1f us   p99 %7.1f us\n", mf.median_us, mf.p99_us);
  std::printf("ratio listener / model: median %.3f   p99 %.3f\n", lf.median_us / mf.median_us,
              lf.p99_us / mf.p99_us);
  std::printf("real-time factor of the listener: %.4f\n", lf.median_us / 32000.0);

  // The two-voice measure over a whole utterance, as a finished line takes it.
  std::printf("\ntwo-voice measure of one utterance (best of 9, interleaved):\n");
  for (const double seconds : {2.5, 12.0}) {
    const std::vector<float> utterance(x.begin(), x.begin() + std::ptrdiff_t(seconds * 16000));
    double ours = 1e30, plain = 1e30;
    vad::Overlap a, b;
    for (int round = 0; round < 9; ++round) {
      const auto t0 = Clock::now();
      a = vad::Overlap::of(utterance);
      const auto t1 = Clock::now();
      b = PlainOverlap::of(utterance);
      const auto t2 = Clock::now();
      ours = std::min(ours, micros(t0, t1));
      plain = std::min(plain, micros(t1, t2));
    }
    std::printf(
        "  %4.1f s: ours %7.2f ms   plain loop %7.2f ms   (%.2fx faster; frames %zu/%zu vs "
        "%zu/%zu)\n",
        seconds, ours / 1000, plain / 1000, plain / ours, a.overlapping, a.counted, b.overlapping,
        b.counted);
  }
  return sink < -1 ? 1 : 0;
}
