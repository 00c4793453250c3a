#include "parakeet_mel.hpp"

#include <cmath>
#include <numbers>
#include <string>

#include "onnx_graph.hpp"
#include "whisper_mel.hpp"

namespace lumra::asr::parakeet {

namespace {

using onnx::Graph;
using onnx::tensor;
using onnx::value_info;

constexpr std::size_t kFft = 512;
constexpr std::size_t kBins = kFft / 2 + 1;
constexpr std::int64_t kBands = 128;
constexpr std::int64_t kHop = 160;
constexpr std::size_t kHann = 400;

std::vector<std::uint8_t> build() {
  Graph g;
  g.input(value_info("waveforms", onnx::Float, {std::string("batch"), std::string("samples")}));
  g.input(value_info("waveforms_lens", onnx::Int64, {std::string("batch")}));
  g.output(
      value_info("features", onnx::Float, {std::string("batch"), kBands, std::string("frames")}));
  g.output(value_info("features_lens", onnx::Int64, {std::string("batch")}));

  const auto f32 = [&](std::string name, std::vector<std::int64_t> dims, std::vector<float> v) {
    g.initializer(tensor(name, dims, onnx::Float, v));
  };
  const auto i64 = [&](std::string name, std::vector<std::int64_t> v, bool scalar = false) {
    const std::vector<std::int64_t> dims =
        scalar ? std::vector<std::int64_t>{} : std::vector<std::int64_t>{std::int64_t(v.size())};
    g.initializer(tensor(name, dims, onnx::Int64, v));
  };
  const std::vector<double> w = window();
  const std::vector<double> filters = whisper::mel_filters(kBands, kFft);
  f32("window", {std::int64_t(kFft)}, std::vector<float>(w.begin(), w.end()));
  f32("mel_filters", {std::int64_t(kBins), kBands},
      std::vector<float>(filters.begin(), filters.end()));
  f32("emphasis", {}, {0.97f});
  f32("tiny", {}, {std::ldexp(1.0f, -24)});
  f32("epsilon", {}, {0.00001f});
  f32("zero", {}, {0.0f});
  f32("one_f", {}, {1.0f});
  i64("zero_i", {0}, true);
  i64("one_i", {1}, true);
  i64("hop", {kHop}, true);
  i64("frame_length", {std::int64_t(kFft)}, true);
  i64("shift_pads", {0, 1, 0, -1});
  i64("edge_pads", {0, 256, 0, 256});
  i64("axis0", {0});
  i64("axis1", {1});
  i64("axis2", {2});
  i64("axis3", {3});
  i64("axes12", {1, 2});

  // Pre-emphasis, then zeros from each row's length on.
  g.node("Pad", {"waveforms", "shift_pads"}, {"previous"}, {{"mode", std::string("constant")}});
  g.node("Mul", {"previous", "emphasis"}, {"scaled_previous"});
  g.node("Sub", {"waveforms", "scaled_previous"}, {"emphasised"});
  g.node("Shape", {"waveforms"}, {"n_1d"}, {{"start", std::int64_t{1}}, {"end", std::int64_t{2}}});
  g.node("Squeeze", {"n_1d", "axis0"}, {"n"});
  g.node("Range", {"zero_i", "n", "one_i"}, {"positions"});
  g.node("Unsqueeze", {"waveforms_lens", "axis1"}, {"lens_column"});
  g.node("Less", {"positions", "lens_column"}, {"in_row"});
  g.node("Where", {"in_row", "emphasised", "zero"}, {"masked"});

  g.node("Pad", {"masked", "edge_pads"}, {"padded"}, {{"mode", std::string("constant")}});
  g.node("Unsqueeze", {"padded", "axis2"}, {"signal"});
  g.node("STFT", {"signal", "hop", "window", "frame_length"}, {"spectrum"},
         {{"onesided", std::int64_t{1}}});
  g.node("Mul", {"spectrum", "spectrum"}, {"squares"});
  g.node("ReduceSum", {"squares", "axis3"}, {"power"}, {{"keepdims", std::int64_t{0}}});
  g.node("MatMul", {"power", "mel_filters"}, {"mel"});
  g.node("Add", {"mel", "tiny"}, {"mel_floor"});
  g.node("Log", {"mel_floor"}, {"log_mel"});
  g.node("Transpose", {"log_mel"}, {"bands"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});

  // Each band normalised over the frames below features_lens; the rest are zeros.
  g.node("Div", {"waveforms_lens", "hop"}, {"features_lens"});
  g.node("Shape", {"bands"}, {"t_1d"}, {{"start", std::int64_t{2}}, {"end", std::int64_t{3}}});
  g.node("Squeeze", {"t_1d", "axis0"}, {"t"});
  g.node("Range", {"zero_i", "t", "one_i"}, {"frames"});
  g.node("Unsqueeze", {"features_lens", "axes12"}, {"lens_cube"});
  g.node("Less", {"frames", "lens_cube"}, {"valid"});
  g.node("Cast", {"lens_cube"}, {"count"}, {{"to", std::int64_t{onnx::Float}}});
  g.node("Where", {"valid", "bands", "zero"}, {"valid_bands"});
  g.node("ReduceSum", {"valid_bands", "axis2"}, {"sums"}, {{"keepdims", std::int64_t{1}}});
  g.node("Div", {"sums", "count"}, {"mean"});
  g.node("Sub", {"bands", "mean"}, {"centred"});
  g.node("Where", {"valid", "centred", "zero"}, {"valid_centred"});
  g.node("Mul", {"valid_centred", "valid_centred"}, {"deviations"});
  g.node("ReduceSum", {"deviations", "axis2"}, {"deviation_sums"}, {{"keepdims", std::int64_t{1}}});
  g.node("Sub", {"count", "one_f"}, {"count_less_one"});
  g.node("Div", {"deviation_sums", "count_less_one"}, {"variance"});
  g.node("Sqrt", {"variance"}, {"deviation"});
  g.node("Add", {"deviation", "epsilon"}, {"divisor"});
  g.node("Div", {"centred", "divisor"}, {"normalised"});
  g.node("Where", {"valid", "normalised", "zero"}, {"features"});
  return g.model("parakeet_log_mel_128");
}

}  // namespace

std::vector<double> window() {
  std::vector<double> out(kFft, 0.0);
  const std::size_t lead = (kFft - kHann) / 2;
  for (std::size_t i = 0; i < kHann; ++i) {
    out[lead + i] =
        0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / (kHann - 1));
  }
  return out;
}

std::span<const std::uint8_t> preprocessor_model() {
  static const std::vector<std::uint8_t> kModel = build();
  return kModel;
}

}  // namespace lumra::asr::parakeet
