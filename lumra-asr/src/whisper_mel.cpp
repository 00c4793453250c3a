#include "whisper_mel.hpp"

#include "onnx_graph.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace lumra::asr::whisper {

namespace {

using onnx::Attr;
using onnx::DataType;
using onnx::Graph;
using onnx::Message;
using onnx::tensor;
using onnx::value_info;

constexpr double kSampleRate = 16000.0;
constexpr std::size_t kFft = 400;
constexpr std::size_t kBins = kFft / 2 + 1;
constexpr std::int64_t kHop = 160;
constexpr std::int64_t kSamples = 480000;
constexpr std::int64_t kFrames = 3000;

double hz_to_mel(double hz) {
  constexpr double kStep = 200.0 / 3.0;
  constexpr double kLogHz = 1000.0;
  const double log_step = std::log(6.4) / 27.0;
  if (hz < kLogHz) return hz / kStep;
  return kLogHz / kStep + std::log(hz / kLogHz) / log_step;
}

double mel_to_hz(double mel) {
  constexpr double kStep = 200.0 / 3.0;
  constexpr double kLogHz = 1000.0;
  constexpr double kLogMel = kLogHz / kStep;
  const double log_step = std::log(6.4) / 27.0;
  if (mel < kLogMel) return mel * kStep;
  return kLogHz * std::exp(log_step * (mel - kLogMel));
}

template <class T>
std::vector<T> cast_all(const std::vector<double>& values) {
  return std::vector<T>(values.begin(), values.end());
}

std::vector<std::uint8_t> build(std::size_t bands) {
  const bool wide = bands == 80;  // the 80-band graph transforms in double precision
  const DataType real = wide ? onnx::Double : onnx::Float;
  const auto b = static_cast<std::int64_t>(bands);
  Graph g;
  g.input(value_info("waveforms", onnx::Float, {std::string("batch"), std::string("samples")}));
  g.input(value_info("waveforms_lens", onnx::Int64, {std::string("batch")}));
  g.output(value_info("features", onnx::Float, {std::string("batch"), b, kFrames}));
  g.output(value_info("features_lens", onnx::Int64, {std::string("batch")}));

  // The transform is one matrix product over framed audio, which ONNX Runtime runs
  // several times faster than its STFT operator: columns 0…200 of `dft` are the
  // Hann-windowed cosines, 201…401 the sines, and the mel bank is stacked twice, so
  // squares × bank sums the squared real and imaginary parts before the bands.
  std::vector<double> dft(kFft * 2 * kBins);
  for (std::size_t n = 0; n < kFft; ++n) {
    const double hann =
        0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / kFft);
    for (std::size_t k = 0; k < kBins; ++k) {
      const double angle = 2.0 * std::numbers::pi * static_cast<double>((n * k) % kFft) / kFft;
      dft[n * 2 * kBins + k] = hann * std::cos(angle);
      dft[n * 2 * kBins + kBins + k] = -hann * std::sin(angle);
    }
  }
  const std::vector<double> filters = mel_filters(bands);
  std::vector<double> stacked(filters);
  stacked.insert(stacked.end(), filters.begin(), filters.end());
  const std::vector<std::int64_t> dft_dims = {static_cast<std::int64_t>(kFft), 2 * kBins};
  const std::vector<std::int64_t> bank_dims = {2 * kBins, b};
  if (wide) {
    g.initializer(tensor("dft", dft_dims, onnx::Double, dft));
    g.initializer(tensor("mel_filters", bank_dims, onnx::Double, stacked));
  } else {
    g.initializer(tensor("dft", dft_dims, onnx::Float, cast_all<float>(dft)));
    g.initializer(tensor("mel_filters", bank_dims, onnx::Float, cast_all<float>(stacked)));
  }
  const auto i64 = [&](std::string_view name, std::vector<std::int64_t> v) {
    g.initializer(tensor(name, {std::int64_t(v.size())}, onnx::Int64, v));
  };
  // Frame k is hops k and k + 1 and half of hop k + 2: 3002 hops of the padded
  // signal give the 3000 frames that are kept (the STFT's last one is dropped).
  constexpr std::int64_t kHops = kFrames + 2;
  i64("full_length", {kSamples});
  i64("no_pad_start", {0, 0, 0});
  i64("reflect_pads", {0, 200, 0, 200});
  i64("zero", {0});
  i64("one", {1});
  i64("axis_1", {1});
  i64("hops_length", {kHops * kHop});
  i64("hop_shape", {0, kHops, kHop});
  i64("frames", {kFrames});
  i64("frames_1", {kFrames + 1});
  i64("tail_from", {2, 0});
  i64("tail_to", {kFrames + 2, static_cast<std::int64_t>(kFft) - 2 * kHop});
  i64("tail_axes", {1, 2});
  g.initializer(tensor("floor", {}, onnx::Float, std::vector<float>{1e-10f}));
  g.initializer(tensor("inv_ln10", {}, onnx::Float, std::vector<float>{float(1.0 / std::log(10.0))}));
  g.initializer(tensor("eight", {}, onnx::Float, std::vector<float>{8.0f}));
  g.initializer(tensor("four", {}, onnx::Float, std::vector<float>{4.0f}));

  // Zeros at the end up to 30 s, then 200 samples reflected at each side.
  g.node("Shape", {"waveforms"}, {"length"},
         {{"start", std::int64_t{1}}, {"end", std::int64_t{2}}});
  g.node("Sub", {"full_length", "length"}, {"pad_length"});
  g.node("Concat", {"no_pad_start", "pad_length"}, {"pads"}, {{"axis", std::int64_t{0}}});
  g.node("Pad", {"waveforms", "pads"}, {"padded"}, {{"mode", std::string("constant")}});
  g.node("Pad", {"padded", "reflect_pads"}, {"reflected"}, {{"mode", std::string("reflect")}});
  std::string signal = "reflected";
  if (wide) {
    g.node("Cast", {"reflected"}, {"reflected_double"}, {{"to", std::int64_t{onnx::Double}}});
    signal = "reflected_double";
  }
  g.node("Slice", {signal, "zero", "hops_length", "axis_1"}, {"whole_hops"});
  g.node("Reshape", {"whole_hops", "hop_shape"}, {"hops"});
  g.node("Slice", {"hops", "zero", "frames", "axis_1"}, {"first_hops"});
  g.node("Slice", {"hops", "one", "frames_1", "axis_1"}, {"second_hops"});
  g.node("Slice", {"hops", "tail_from", "tail_to", "tail_axes"}, {"tail_hops"});
  g.node("Concat", {"first_hops", "second_hops", "tail_hops"}, {"framed"},
         {{"axis", std::int64_t{2}}});
  g.node("MatMul", {"framed", "dft"}, {"spectrum"});
  g.node("Mul", {"spectrum", "spectrum"}, {"squares"});
  g.node("MatMul", {"squares", "mel_filters"}, {"mel_real"});
  std::string mel = "mel_real";
  if (real == onnx::Double) {
    g.node("Cast", {"mel_real"}, {"mel"}, {{"to", std::int64_t{onnx::Float}}});
    mel = "mel";
  }
  g.node("Max", {mel, "floor"}, {"clamped"});
  g.node("Log", {"clamped"}, {"ln"});
  g.node("Mul", {"ln", "inv_ln10"}, {"log10"});
  g.node("ReduceMax", {"log10"}, {"peak"}, {{"keepdims", std::int64_t{0}}});
  g.node("Sub", {"peak", "eight"}, {"lowest"});
  g.node("Max", {"log10", "lowest"}, {"limited"});
  g.node("Add", {"limited", "four"}, {"shifted"});
  g.node("Div", {"shifted", "four"}, {"scaled"});
  g.node("Transpose", {"scaled"}, {"features"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});
  Message one_value = tensor("one_value", {1}, onnx::Int64, std::vector<std::int64_t>{1});
  g.node("Shape", {"waveforms_lens"}, {"batch"});
  g.node("ConstantOfShape", {"batch"}, {"features_lens"}, {{"value", one_value}});
  return g.model(wide ? "whisper_log_mel_80" : "whisper_log_mel_128");
}

}  // namespace

std::vector<double> mel_filters(std::size_t bands, std::size_t fft_size) {
  const std::size_t bins = fft_size / 2 + 1;
  std::vector<double> fft_freqs(bins);
  for (std::size_t k = 0; k < bins; ++k) {
    fft_freqs[k] = static_cast<double>(k) * (kSampleRate / 2.0) / static_cast<double>(bins - 1);
  }
  const double top = hz_to_mel(kSampleRate / 2.0);
  std::vector<double> points(bands + 2);
  for (std::size_t i = 0; i < points.size(); ++i) {
    points[i] = mel_to_hz(top * static_cast<double>(i) / static_cast<double>(bands + 1));
  }
  std::vector<double> out(bins * bands, 0.0);
  for (std::size_t m = 0; m < bands; ++m) {
    const double norm = 2.0 / (points[m + 2] - points[m]);
    for (std::size_t k = 0; k < bins; ++k) {
      const double lower = (fft_freqs[k] - points[m]) / (points[m + 1] - points[m]);
      const double upper = (points[m + 2] - fft_freqs[k]) / (points[m + 2] - points[m + 1]);
      out[k * bands + m] = std::max(0.0, std::min(lower, upper)) * norm;
    }
  }
  return out;
}

std::span<const std::uint8_t> preprocessor_model(std::size_t bands) {
  if (bands == 128) {
    static const std::vector<std::uint8_t> kWide = build(128);
    return kWide;
  }
  static const std::vector<std::uint8_t> kEighty = build(80);
  return kEighty;
}

}  // namespace lumra::asr::whisper
