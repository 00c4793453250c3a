// The Whisper log-mel preprocessors as the recogniser runs them (their ONNX graphs in
// ONNX Runtime, one thread), against a plain FFT-based log-mel of the same window:
// FFTW's real transform with a reused plan, the same filter bank and the same scaling.

#include <fftw3.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

#include "lumra/runtime/runtime.hpp"
#include "whisper_mel.hpp"

namespace {

using namespace lumra;
constexpr std::size_t kSamples = 480000, kFft = 400, kBins = 201, kHop = 160, kFrames = 3000;

class Reference {
 public:
  explicit Reference(std::size_t bands)
      : bands_(bands), filters_(asr::whisper::mel_filters(bands)) {
    in_ = fftwf_alloc_real(kFft);
    out_ = fftwf_alloc_complex(kBins);
    plan_ = fftwf_plan_dft_r2c_1d(kFft, in_, out_, FFTW_MEASURE);
    for (std::size_t n = 0; n < kFft; ++n)
      window_[n] = float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(n) / kFft));
    for (double f : filters_) filters_f_.push_back(float(f));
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
    std::vector<float> mel(kFrames * bands_);
    std::array<float, kBins> power;
    for (std::size_t t = 0; t < kFrames; ++t) {
      for (std::size_t n = 0; n < kFft; ++n) in_[n] = padded[t * kHop + n] * window_[n];
      fftwf_execute(plan_);
      for (std::size_t k = 0; k < kBins; ++k)
        power[k] = out_[k][0] * out_[k][0] + out_[k][1] * out_[k][1];
      for (std::size_t m = 0; m < bands_; ++m) mel[t * bands_ + m] = 0.0f;
      for (std::size_t k = 0; k < kBins; ++k) {
        const float p = power[k];
        const float* row = filters_f_.data() + k * bands_;
        float* dst = mel.data() + t * bands_;
        for (std::size_t m = 0; m < bands_; ++m) dst[m] += p * row[m];
      }
    }
    float peak = -1e30f;
    for (float& v : mel) {
      v = std::log10(std::max(v, 1e-10f));
      peak = std::max(peak, v);
    }
    std::vector<float> out(mel.size());
    for (std::size_t t = 0; t < kFrames; ++t)
      for (std::size_t m = 0; m < bands_; ++m)
        out[m * kFrames + t] = (std::max(mel[t * bands_ + m], peak - 8.0f) + 4.0f) / 4.0f;
    return out;
  }

 private:
  std::size_t bands_;
  std::vector<double> filters_;
  std::vector<float> filters_f_;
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

double best_ms(const std::function<void()>& f, int rounds = 7) {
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

int main() {
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  fmt::print("Whisper log-mel of one window, one thread: our graph in ONNX Runtime vs FFTW\n");
  fmt::print("{:<10} {:>8} {:>12} {:>12} {:>8} {:>12}\n", "bands", "audio s", "graph ms", "FFTW ms",
             "ratio", "max diff");
  for (std::size_t bands : {80u, 128u}) {
    auto options = runtime::small_cpu_session();
    if (!options) return 1;
    options->SetIntraOpNumThreads(1);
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
      const double a = best_ms([&] { ours = run_graph(*session, wave); });
      const double b = best_ms([&] { theirs = reference.features(wave); });
      float diff = 0;
      for (std::size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
        diff = std::max(diff, std::abs(ours[i] - theirs[i]));
      fmt::print("{:<10} {:>8.0f} {:>12.1f} {:>12.1f} {:>7.2f}x {:>12.2e}\n", bands, seconds, a, b,
                 a / b, diff);
    }
  }
  fmt::print("(ratio = graph time over FFTW time; the window is always padded to 30 s)\n");
  return 0;
}
