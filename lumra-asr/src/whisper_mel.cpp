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

  std::vector<double> hann(kFft);
  for (std::size_t n = 0; n < kFft; ++n) {
    hann[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / kFft);
  }
  const std::vector<double> filters = mel_filters(bands);
  if (wide) {
    g.initializer(tensor("hann", {static_cast<std::int64_t>(kFft)}, onnx::Double, hann));
    g.initializer(tensor("mel_filters", {kBins, b}, onnx::Double, filters));
  } else {
    g.initializer(tensor("hann", {static_cast<std::int64_t>(kFft)}, onnx::Float, cast_all<float>(hann)));
    g.initializer(tensor("mel_filters", {kBins, b}, onnx::Float, cast_all<float>(filters)));
  }
  const auto i64 = [&](std::string_view name, std::vector<std::int64_t> v, bool scalar = false) {
    const std::vector<std::int64_t> dims =
        scalar ? std::vector<std::int64_t>{} : std::vector<std::int64_t>{std::int64_t(v.size())};
    g.initializer(tensor(name, dims, onnx::Int64, v));
  };
  i64("full_length", {kSamples});
  i64("no_pad_start", {0, 0, 0});
  i64("reflect_pads", {0, 200, 0, 200});
  i64("frame_step", {kHop}, true);
  i64("frame_length", {static_cast<std::int64_t>(kFft)}, true);
  i64("last_axis", {3});
  i64("frames_from", {0});
  i64("frames_to", {kFrames});
  i64("frames_axis", {1});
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
  g.node("Unsqueeze", {signal, "last_axis_2"}, {"signal"});
  i64("last_axis_2", {2});
  g.node("STFT", {"signal", "frame_step", "hann", "frame_length"}, {"spectrum"},
         {{"onesided", std::int64_t{1}}});
  g.node("Mul", {"spectrum", "spectrum"}, {"squares"});
  g.node("ReduceSum", {"squares", "last_axis"}, {"power_all"}, {{"keepdims", std::int64_t{0}}});
  g.node("Slice", {"power_all", "frames_from", "frames_to", "frames_axis"}, {"power"});
  g.node("MatMul", {"power", "mel_filters"}, {"mel_real"});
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
  Message one = tensor("one", {1}, onnx::Int64, std::vector<std::int64_t>{1});
  g.node("Shape", {"waveforms_lens"}, {"batch"});
  g.node("ConstantOfShape", {"batch"}, {"features_lens"}, {{"value", one}});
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
