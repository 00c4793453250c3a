// The Whisper log-mel preprocessors as the recogniser runs them (their ONNX graphs in
// ONNX Runtime, one thread), against a plain FFT-based log-mel of the same window:
// FFTW's real transform over all 3000 frames with one batched plan, each mel filter
// applied over its nonzero bins only, and the same scaling. Then the Parakeet preprocessor's
// graph alone, over units of a few lengths.

#include <fftw3.h>
#include <fmt/format.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <random>
#include <string_view>
#include <vector>

#include "lumra/runtime/runtime.hpp"
#include "parakeet_mel.hpp"
#include "whisper_mel.hpp"

namespace {

using namespace lumra;
constexpr std::size_t kSamples = 480000, kFft = 400, kBins = 201, kHop = 160, kFrames = 3000;

class Reference {
 public:
  explicit Reference(std::size_t bands) : bands_(bands) {
    const std::vector<double> filters = asr::whisper::mel_filters(bands);
    for (std::size_t m = 0; m < bands; ++m) {
      Filter f;
      for (std::size_t k = 0; k < kBins; ++k) {
        const double w = filters[k * bands + m];
        if (w == 0.0) continue;
        if (f.weights.empty()) f.first = k;
        f.weights.resize(k - f.first + 1, 0.0f);
        f.weights[k - f.first] = float(w);
      }
      filters_.push_back(std::move(f));
    }
    in_ = fftwf_alloc_real(kFrames * kFft);
    out_ = fftwf_alloc_complex(kFrames * kBins);
    const int n = int(kFft);
    plan_ = fftwf_plan_many_dft_r2c(1, &n, int(kFrames), in_, nullptr, 1, int(kFft), out_, nullptr,
                                    1, int(kBins), FFTW_MEASURE);
    for (std::size_t i = 0; i < kFft; ++i)
      window_[i] = float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / kFft));
  }
  ~Reference() {
    fftwf_destroy_plan(plan_);
    fftwf_free(in_);
    fftwf_free(out_);
  }

  std::vector<float> features(const std::vector<float>& wave) {
    std::vector<float> padded(kSamples + kFft, 0.0f);
    std::copy(wave.begin(), wave.end(), padded.begin() + kFft / 2);
    for (std::size_t i = 1; i <= kFft / 2; ++i) {
      padded[kFft / 2 - i] = padded[kFft / 2 + i];
      padded[kFft / 2 + kSamples - 1 + i] = padded[kFft / 2 + kSamples - 1 - i];
    }
    for (std::size_t t = 0; t < kFrames; ++t)
      for (std::size_t n = 0; n < kFft; ++n) in_[t * kFft + n] = padded[t * kHop + n] * window_[n];
    fftwf_execute(plan_);
    std::vector<float> mel(kFrames * bands_);
    std::array<float, kBins> power;
    float peak = -1e30f;
    for (std::size_t t = 0; t < kFrames; ++t) {
      const fftwf_complex* bins = out_ + t * kBins;
      for (std::size_t k = 0; k < kBins; ++k)
        power[k] = bins[k][0] * bins[k][0] + bins[k][1] * bins[k][1];
      for (std::size_t m = 0; m < bands_; ++m) {
        const Filter& f = filters_[m];
        float sum = 0.0f;
        for (std::size_t i = 0; i < f.weights.size(); ++i) sum += power[f.first + i] * f.weights[i];
        const float v = std::log10(std::max(sum, 1e-10f));
        mel[t * bands_ + m] = v;
        peak = std::max(peak, v);
      }
    }
    std::vector<float> out(mel.size());
    for (std::size_t t = 0; t < kFrames; ++t)
      for (std::size_t m = 0; m < bands_; ++m)
        out[m * kFrames + t] = (std::max(mel[t * bands_ + m], peak - 8.0f) + 4.0f) / 4.0f;
    return out;
  }

 private:
  struct Filter {
    std::size_t first = 0;
    std::vector<float> weights;
  };
  std::size_t bands_;
  std::vector<Filter> filters_;
  std::array<float, kFft> window_{};
  float* in_;
  fftwf_complex* out_;
  fftwf_plan plan_;
};

std::vector<float> run_graph(Ort::Session& s, std::vector<float> wave) {
  const Ort::MemoryInfo cpu = Ort::MemoryInfo("Cpu", OrtDeviceAllocator, 0, OrtMemTypeDefault);
  std::int64_t n = std::int64_t(wave.size());
  const std::array<std::int64_t, 2> shape = {1, n};
  const std::array<std::int64_t, 1> one = {1};
  std::array<Ort::Value, 2> in = {
      Ort::Value::CreateTensor<float>(cpu, wave.data(), wave.size(), shape.data(), 2),
      Ort::Value::CreateTensor<std::int64_t>(cpu, &n, 1, one.data(), 1)};
  const std::array<const char*, 2> names = {"waveforms", "waveforms_lens"};
  const char* out_name = "features";
  auto out = s.Run(Ort::RunOptions{nullptr}, names.data(), in.data(), 2, &out_name, 1);
  const float* p = out[0].GetTensorData<float>();
  return {p, p + out[0].GetTensorTypeAndShapeInfo().GetElementCount()};
}

double best_ms(const std::function<void()>& f, int rounds) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(
        best,
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // --once: one pass of each side per band count, each in a callgrind dump of its own,
  // for an instruction count that a busy machine cannot disturb:
  //   valgrind --tool=callgrind --collect-atstart=no lumra_mel_bench --once
  const bool once = argc > 1 && std::string_view(argv[1]) == "--once";
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  fmt::print("Whisper log-mel of one window, one thread: our graph in ONNX Runtime vs FFTW\n");
  fmt::print("{:<10} {:>8} {:>12} {:>12} {:>8} {:>12}\n", "bands", "audio s", "graph ms", "FFTW ms",
             "ratio", "max diff");
  for (std::size_t bands : {80u, 128u}) {
    auto options = runtime::small_cpu_session();
    if (!options) return 1;
    options->SetIntraOpNumThreads(1);
    if (std::getenv("MEL_PROFILE")) options->EnableProfiling("/tmp/melprof");
    auto session = runtime::commit_bytes(*options, asr::whisper::preprocessor_model(bands));
    if (!session) {
      fmt::print("cannot load the {}-band graph: {}\n", bands, session.error().message());
      return 1;
    }
    Reference reference(bands);
    for (double seconds : {3.0, 30.0}) {
      std::vector<float> wave(std::size_t(seconds * 16000));
      for (auto& x : wave) x = noise(rng);
      std::vector<float> ours, theirs;
      if (once) {
        ours = run_graph(*session, wave);
        theirs = reference.features(wave);
        CALLGRIND_START_INSTRUMENTATION;
        CALLGRIND_ZERO_STATS;
        ours = run_graph(*session, wave);
        CALLGRIND_DUMP_STATS_AT(fmt::format("graph {} {}", bands, seconds).c_str());
        theirs = reference.features(wave);
        CALLGRIND_DUMP_STATS_AT(fmt::format("fftw {} {}", bands, seconds).c_str());
        CALLGRIND_STOP_INSTRUMENTATION;
        continue;
      }
      // Interleaved, so that a busy moment of the machine costs both sides alike.
      double a = 1e30, b = 1e30;
      for (int round = 0; round < 15; ++round) {
        a = std::min(a, best_ms([&] { ours = run_graph(*session, wave); }, 1));
        b = std::min(b, best_ms([&] { theirs = reference.features(wave); }, 1));
      }
      float diff = 0;
      for (std::size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
        diff = std::max(diff, std::abs(ours[i] - theirs[i]));
      fmt::print("{:<10} {:>8.0f} {:>12.1f} {:>12.1f} {:>7.2f}x {:>12.2e}\n", bands, seconds, a, b,
                 a / b, diff);
    }
  }
  fmt::print("(ratio = graph time over FFTW time; the window is always padded to 30 s)\n");
  if (once) return 0;

  // The Parakeet preprocessor runs over the whole open unit at every partial recognition.
  fmt::print("\nParakeet log-mel of one unit, one thread: our graph in ONNX Runtime\n");
  fmt::print("{:<10} {:>12}\n", "audio s", "graph ms");
  auto options = runtime::small_cpu_session();
  if (!options) return 1;
  options->SetIntraOpNumThreads(1);
  auto session = runtime::commit_bytes(*options, asr::parakeet::preprocessor_model());
  if (!session) {
    fmt::print("cannot load the Parakeet graph: {}\n", session.error().message());
    return 1;
  }
  for (double seconds : {2.0, 5.0, 10.0}) {
    std::vector<float> wave(std::size_t(seconds * 16000) + 123);
    for (auto& x : wave) x = noise(rng);
    double best = 1e30;
    for (int round = 0; round < 15; ++round)
      best = std::min(best, best_ms([&] { (void)run_graph(*session, wave); }, 1));
    fmt::print("{:<10.0f} {:>12.2f}\n", seconds, best);
  }
  return 0;
}
