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
constexpr std::size_t kColumns = 32;              // n2: samples in a row; divides the hop
constexpr std::size_t kTaps = kFft / kColumns;    // n1: rows in a frame, and k1
constexpr std::size_t kHigh = kBins / kTaps + 1;  // k2 = 0..16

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
  // Output channel (n2 * 2 + part) * 16 + k1, tap n1; X[k1 + 16 k2] from the 32 columns.
  const auto [first, second] = whisper::two_stage_transform(kFft, kColumns, kHigh, w);
  // Bands by bins, so that the product comes out as bands by frames.
  const std::vector<double> filters = whisper::mel_filters(kBands, kFft);
  std::vector<float> bank(kBins * std::size_t(kBands));
  for (std::size_t k = 0; k < kBins; ++k) {
    for (std::size_t m = 0; m < std::size_t(kBands); ++m) {
      bank[m * kBins + k] = static_cast<float>(filters[k * std::size_t(kBands) + m]);
    }
  }
  const auto columns = std::int64_t{kColumns};
  const auto high = std::int64_t{kHigh};
  f32("first_stage", {columns * 2 * std::int64_t{kTaps}, 1, std::int64_t{kTaps}}, first);
  f32("second_stage", {2 * high, columns * 2}, second);
  f32("mel_bank", {kBands, std::int64_t(kBins)}, bank);
  f32("emphasis", {}, {0.97f});
  f32("tiny", {}, {std::ldexp(1.0f, -24)});
  f32("epsilon", {}, {0.00001f});
  f32("zero", {}, {0.0f});
  f32("one_f", {}, {1.0f});
  i64("zero_i", {0}, true);
  i64("one_i", {1}, true);
  i64("hop", {kHop}, true);
  i64("row_length", {columns});
  i64("rows_shape", {0, -1, columns});
  // [batch, (n2, part, k1), frame] -> [batch, (n2, part), (k1, frame)]
  i64("stage_shape", {0, columns * 2, -1});
  i64("power_shape", {0, high * std::int64_t{kTaps}, -1});
  i64("bins_count", {std::int64_t(kBins)});
  i64("shift_pads", {0, 1, 0, -1});
  i64("edge_pads", {0, 256, 0, 256});
  i64("axis0", {0});
  i64("axis1", {1});
  i64("axis2", {2});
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

  // The 512-point transform in two stages (Cooley-Tukey, n = 32 n1 + n2, k = k1 + 16 k2),
  // which ONNX Runtime runs several times faster than its own STFT. With the padded signal
  // in rows of 32 (row r holds samples 32 r + n2), frame t is rows 5 t ... 5 t + 15, so
  // stage one is a grouped convolution down the rows, one group per n2, with the window
  // and the twiddles folded into its weights; the samples past the last whole row lie
  // beyond the last frame. Stage two sums over n2 and keeps k2 <= 16, which holds the 257
  // one-sided bins; the mel bank then gives the bands by frames.
  g.node("Pad", {"masked", "edge_pads"}, {"padded"}, {{"mode", std::string("constant")}});
  g.node("Shape", {"padded"}, {"padded_length"},
         {{"start", std::int64_t{1}}, {"end", std::int64_t{2}}});
  g.node("Div", {"padded_length", "row_length"}, {"whole_rows"});
  g.node("Mul", {"whole_rows", "row_length"}, {"rows_length"});
  g.node("Slice", {"padded", "axis0", "rows_length", "axis1"}, {"trimmed"});
  g.node("Reshape", {"trimmed", "rows_shape"}, {"rows"});
  g.node("Transpose", {"rows"}, {"columns"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});
  g.node("Conv", {"columns", "first_stage"}, {"stage_one"},
         {{"group", std::int64_t{kColumns}},
          {"kernel_shape", std::vector<std::int64_t>{std::int64_t{kTaps}}},
          {"strides", std::vector<std::int64_t>{kHop / std::int64_t{kColumns}}}});
  g.node("Reshape", {"stage_one", "stage_shape"}, {"stage_one_rows"});
  g.node("MatMul", {"second_stage", "stage_one_rows"}, {"spectrum"});
  g.node("Mul", {"spectrum", "spectrum"}, {"squares"});
  g.node("Split", {"squares"}, {"real_squares", "imaginary_squares"}, {{"axis", std::int64_t{1}}});
  g.node("Add", {"real_squares", "imaginary_squares"}, {"power_flat"});
  g.node("Reshape", {"power_flat", "power_shape"}, {"power_all"});
  g.node("Slice", {"power_all", "axis0", "bins_count", "axis1"}, {"power"});
  g.node("MatMul", {"mel_bank", "power"}, {"mel"});
  g.node("Add", {"mel", "tiny"}, {"mel_floor"});
  g.node("Log", {"mel_floor"}, {"bands"});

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
