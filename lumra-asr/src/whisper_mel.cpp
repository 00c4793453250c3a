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

double turn(std::size_t num, std::size_t den) {
  return 2.0 * std::numbers::pi * static_cast<double>(num % den) / static_cast<double>(den);
}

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

std::vector<std::uint8_t> build(std::size_t bands) {
  const auto b = static_cast<std::int64_t>(bands);
  Graph g;
  g.input(value_info("waveforms", onnx::Float, {std::string("batch"), std::string("samples")}));
  g.input(value_info("waveforms_lens", onnx::Int64, {std::string("batch")}));
  g.output(value_info("features", onnx::Float, {std::string("batch"), b, kFrames}));
  g.output(value_info("features_lens", onnx::Int64, {std::string("batch")}));

  // The 400-point transform in two 20-point stages (Cooley-Tukey, n = 20 n1 + n2,
  // k = k1 + 20 k2), which ONNX Runtime runs several times faster than one 400 x 402
  // product per frame. With the signal in rows of 20 (row r holds samples 20 r + n2),
  // frame t is rows 8 t … 8 t + 19, so stage one is a grouped convolution down the
  // rows, one group per n2, with the window and the twiddles folded into its weights.
  // Stage two sums over n2 and keeps only k2 <= 10, the 201 one-sided bins; the mel
  // bank then gives the features already laid out as bands by frames.
  constexpr std::size_t kSplit = 20;
  constexpr std::size_t kHigh = kBins / kSplit + 1;  // k2 = 0..10
  constexpr std::size_t kRows = (kFrames - 1) * (kHop / kSplit) + kSplit;
  std::vector<double> hann(kFft);
  for (std::size_t n = 0; n < kFft; ++n) hann[n] = 0.5 - 0.5 * std::cos(turn(n, kFft));
  const auto [first, second] = two_stage_transform(kFft, kSplit, kHigh, hann);
  // The bank is nearly all zeros (each bin feeds at most two bands), so the bands go in
  // groups of ten, each multiplied with only the bins its filters cover.
  const std::vector<double> filters = mel_filters(bands);
  constexpr std::size_t kGroup = 10;
  struct BandGroup {
    std::size_t first_band, bands, first_bin, bins;
  };
  std::vector<BandGroup> groups;
  for (std::size_t m0 = 0; m0 < bands; m0 += kGroup) {
    BandGroup group{m0, std::min(kGroup, bands - m0), kBins, 0};
    std::size_t last = 0;
    for (std::size_t m = m0; m < m0 + group.bands; ++m) {
      for (std::size_t k = 0; k < kBins; ++k) {
        if (filters[k * bands + m] == 0.0) continue;
        group.first_bin = std::min(group.first_bin, k);
        last = std::max(last, k);
      }
    }
    if (group.first_bin == kBins) group.first_bin = last = 0;  // a bank with empty filters
    group.bins = last - group.first_bin + 1;
    groups.push_back(group);
  }
  const auto split = static_cast<std::int64_t>(kSplit);
  const auto high = static_cast<std::int64_t>(kHigh);
  g.initializer(tensor("first_stage", {split * 2 * split, 1, split}, onnx::Float, first));
  g.initializer(tensor("second_stage", {2 * high, split * 2}, onnx::Float, second));
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const BandGroup& group = groups[i];
    std::vector<float> part(group.bands * group.bins);
    for (std::size_t m = 0; m < group.bands; ++m) {
      for (std::size_t k = 0; k < group.bins; ++k) {
        part[m * group.bins + k] =
            static_cast<float>(filters[(group.first_bin + k) * bands + group.first_band + m]);
      }
    }
    const std::string n = std::to_string(i);
    g.initializer(
        tensor("mel_filters_" + n,
               {static_cast<std::int64_t>(group.bands), static_cast<std::int64_t>(group.bins)},
               onnx::Float, part));
    g.initializer(tensor("bins_from_" + n, {1}, onnx::Int64,
                         std::vector<std::int64_t>{static_cast<std::int64_t>(group.first_bin)}));
    g.initializer(
        tensor("bins_to_" + n, {1}, onnx::Int64,
               std::vector<std::int64_t>{static_cast<std::int64_t>(group.first_bin + group.bins)}));
  }
  const auto i64 = [&](std::string_view name, std::vector<std::int64_t> v) {
    g.initializer(tensor(name, {std::int64_t(v.size())}, onnx::Int64, v));
  };
  i64("full_length", {kSamples});
  i64("no_pad_start", {0, 0, 0});
  // Only the first 40 of the 200 samples reflected at the end are ever framed.
  i64("reflect_pads", {0, 200, 0, static_cast<std::int64_t>(kRows * kSplit) - kSamples - 200});
  i64("axis_1", {1});
  i64("rows_shape", {0, static_cast<std::int64_t>(kRows), split});
  // [batch, n2, part, k1, frame] -> [batch, (n2, part), (k1, frame)]
  i64("stage_shape", {0, split * 2, split * kFrames});
  i64("power_shape", {0, high * split, kFrames});
  g.initializer(tensor("floor", {}, onnx::Float, std::vector<float>{1e-10f}));
  g.initializer(
      tensor("inv_ln10", {}, onnx::Float, std::vector<float>{float(1.0 / std::log(10.0))}));
  g.initializer(tensor("eight", {}, onnx::Float, std::vector<float>{8.0f}));
  g.initializer(tensor("four", {}, onnx::Float, std::vector<float>{4.0f}));

  // Zeros at the end up to 30 s, then 200 samples reflected at each side.
  g.node("Shape", {"waveforms"}, {"length"},
         {{"start", std::int64_t{1}}, {"end", std::int64_t{2}}});
  g.node("Sub", {"full_length", "length"}, {"pad_length"});
  g.node("Concat", {"no_pad_start", "pad_length"}, {"pads"}, {{"axis", std::int64_t{0}}});
  g.node("Pad", {"waveforms", "pads"}, {"padded"}, {{"mode", std::string("constant")}});
  g.node("Pad", {"padded", "reflect_pads"}, {"reflected"}, {{"mode", std::string("reflect")}});
  g.node("Reshape", {"reflected", "rows_shape"}, {"rows"});
  g.node("Transpose", {"rows"}, {"columns"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});
  g.node("Conv", {"columns", "first_stage"}, {"stage_one"},
         {{"group", split},
          {"kernel_shape", std::vector<std::int64_t>{split}},
          {"strides", std::vector<std::int64_t>{static_cast<std::int64_t>(kHop / kSplit)}}});
  g.node("Reshape", {"stage_one", "stage_shape"}, {"stage_one_rows"});
  g.node("MatMul", {"second_stage", "stage_one_rows"}, {"spectrum"});
  g.node("Mul", {"spectrum", "spectrum"}, {"squares"});
  g.node("Split", {"squares"}, {"real_squares", "imaginary_squares"}, {{"axis", std::int64_t{1}}});
  g.node("Add", {"real_squares", "imaginary_squares"}, {"power_flat"});
  g.node("Reshape", {"power_flat", "power_shape"}, {"power"});
  std::vector<std::string> group_mels;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const std::string n = std::to_string(i);
    g.node("Slice", {"power", "bins_from_" + n, "bins_to_" + n, "axis_1"}, {"group_power_" + n});
    g.node("MatMul", {"mel_filters_" + n, "group_power_" + n}, {"group_mel_" + n});
    group_mels.push_back("group_mel_" + n);
  }
  g.node("Concat", group_mels, {"mel"}, {{"axis", std::int64_t{1}}});
  g.node("Max", {"mel", "floor"}, {"clamped"});
  g.node("Log", {"clamped"}, {"ln"});
  g.node("Mul", {"ln", "inv_ln10"}, {"log10"});
  g.node("ReduceMax", {"log10"}, {"peak"}, {{"keepdims", std::int64_t{0}}});
  g.node("Sub", {"peak", "eight"}, {"lowest"});
  g.node("Max", {"log10", "lowest"}, {"limited"});
  g.node("Add", {"limited", "four"}, {"shifted"});
  g.node("Div", {"shifted", "four"}, {"features"});
  Message one_value = tensor("one_value", {1}, onnx::Int64, std::vector<std::int64_t>{1});
  g.node("Shape", {"waveforms_lens"}, {"batch"});
  g.node("ConstantOfShape", {"batch"}, {"features_lens"}, {{"value", one_value}});
  return g.model(bands == 80 ? "whisper_log_mel_80" : "whisper_log_mel_128");
}

}  // namespace

TwoStages two_stage_transform(std::size_t fft, std::size_t columns, std::size_t high,
                              const std::vector<double>& window) {
  const std::size_t taps = fft / columns;
  TwoStages out;
  out.first.resize(columns * 2 * taps * taps);
  for (std::size_t n2 = 0; n2 < columns; ++n2) {
    for (std::size_t k1 = 0; k1 < taps; ++k1) {
      for (std::size_t n1 = 0; n1 < taps; ++n1) {
        const std::size_t n = columns * n1 + n2;
        const double angle = turn(n * k1, fft);
        out.first[((n2 * 2 + 0) * taps + k1) * taps + n1] =
            static_cast<float>(window[n] * std::cos(angle));
        out.first[((n2 * 2 + 1) * taps + k1) * taps + n1] =
            static_cast<float>(-window[n] * std::sin(angle));
      }
    }
  }
  // X[k1 + taps k2] = sum over n2 of Z[n2, k1] e^(-2 pi i n2 k2 / columns).
  out.second.resize(2 * high * columns * 2);
  for (std::size_t k2 = 0; k2 < high; ++k2) {
    for (std::size_t n2 = 0; n2 < columns; ++n2) {
      const double c = std::cos(turn(n2 * k2, columns));
      const double s = std::sin(turn(n2 * k2, columns));
      float* re_row = &out.second[k2 * columns * 2 + n2 * 2];
      float* im_row = &out.second[(high + k2) * columns * 2 + n2 * 2];
      re_row[0] = static_cast<float>(c);
      re_row[1] = static_cast<float>(s);
      im_row[0] = static_cast<float>(-s);
      im_row[1] = static_cast<float>(c);
    }
  }
  return out;
}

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
