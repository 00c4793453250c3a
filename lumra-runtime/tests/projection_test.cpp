#include "lumra/runtime/projection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "fixture_models.hpp"
#include "graph_builder.hpp"
#include "lumra/runtime/buffer.hpp"
#include "ort_helpers.hpp"

namespace lumra::runtime::projection {
namespace {

using proto::Bytes;
using runtime::testing::all_of;
using runtime::testing::ByteList;
using runtime::testing::fields_of;
using runtime::testing::graph_of;
using runtime::testing::TempDir;
using runtime::testing::tensor_named;
using runtime::testing::texts_of;

constexpr std::int64_t kVocab = 40;
constexpr std::int64_t kWidth = 24;
constexpr std::int64_t kTokens = 5;
const std::string kW = "embed_tokens.weight";

Buffer written(const Projected& p) {
  auto out = Buffer::zeroed(p.len());
  EXPECT_TRUE(out);
  auto w = p.write_to(out->bytes_mut());
  EXPECT_TRUE(w) << w.error().message();
  return std::move(*out);
}

std::vector<std::string> op_types(Bytes graph) {
  std::vector<std::string> out;
  for (auto n : all_of(graph, 1)) out.push_back(texts_of(n, 4).at(0));
  return out;
}

template <class T>
std::vector<T> raw_values(Bytes tensor) {
  auto raw = proto::first_bytes(fields_of(tensor), 9).value();
  std::vector<T> out(raw.size() / sizeof(T));
  std::memcpy(out.data(), raw.data(), raw.size());
  return out;
}

// The quantized weight of the model: dequantized rows [vocab][width] and its scale.
struct Quantized {
  std::vector<float> rows;
  float scale = 0;
};

Quantized quantized_weight(Bytes model) {
  const Bytes g = graph_of(model);
  auto q = *tensor_named(g, kW + "_quantized");
  auto zero = *tensor_named(g, kW + "_zero_point");
  const auto data_type = proto::first_varint(fields_of(q), 2).value();
  Quantized out;
  out.scale = raw_values<float>(*tensor_named(g, kW + "_scale")).at(0);
  auto raw = proto::first_bytes(fields_of(q), 9).value();
  auto zraw = proto::first_bytes(fields_of(zero), 9).value();
  const int zp = data_type == 3 ? static_cast<std::int8_t>(zraw[0]) : zraw[0];
  for (std::uint8_t b : raw) {
    const int v = data_type == 3 ? static_cast<std::int8_t>(b) : b;
    out.rows.push_back(static_cast<float>(v - zp) * out.scale);
  }
  return out;
}

struct DecoderRun {
  std::vector<float> logits;
  std::vector<float> embedded;
};

DecoderRun run_decoder(Ort::Session& s, const std::vector<float>& hidden,
                       const std::vector<std::int64_t>& ids, std::optional<bool> use_cache,
                       bool gather) {
  std::vector<std::pair<std::string, Ort::Value>> in;
  in.emplace_back("hidden_states", runtime::testing::tensor<float>(hidden, {1, kTokens, kWidth}));
  if (gather)
    in.emplace_back("input_ids", runtime::testing::tensor<std::int64_t>(ids, {1, kTokens}));
  if (use_cache) in.emplace_back("use_cache", runtime::testing::bool_tensor(*use_cache));
  std::vector<std::string> outs = {"logits"};
  if (gather) outs.push_back("embedded");
  auto out = runtime::testing::run(s, std::move(in), outs);
  DecoderRun r;
  if (out.empty()) return r;
  r.logits = runtime::testing::values<float>(out[0]);
  if (gather) r.embedded = runtime::testing::values<float>(out[1]);
  return r;
}

// Quantising the activations once per run (scale sa) and the weight once at export
// (scale sw) moves each logit by at most sum_k |a_k| sw / 2 + |w_k| sa / 2 + sa sw / 4.
void expect_within_quantisation(const std::vector<float>& a, const Quantized& w,
                                const std::vector<float>& want, const std::vector<float>& got) {
  ASSERT_EQ(got.size(), want.size());
  float lo = 0, hi = 0;
  for (float v : a) lo = std::min(lo, v), hi = std::max(hi, v);
  const float sa = (hi - lo) / 255.0f;
  double worst = 0;
  for (std::int64_t t = 0; t < kTokens; ++t) {
    for (std::int64_t v = 0; v < kVocab; ++v) {
      double bound = 1e-4;
      for (std::int64_t k = 0; k < kWidth; ++k) {
        bound += std::abs(a[t * kWidth + k]) * w.scale / 2 +
                 std::abs(w.rows[v * kWidth + k]) * sa / 2 + sa * w.scale / 4;
      }
      const auto i = static_cast<std::size_t>(t * kVocab + v);
      const double err = std::abs(double(got[i]) - double(want[i]));
      ASSERT_LE(err, bound) << "token " << t << " vocab " << v;
      worst = std::max(worst, err / bound);
    }
  }
  EXPECT_GT(worst, 0.0);  // the integer path really ran
}

class Decoder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    using runtime::testing::make_model;
    make_model(*dir_, "float.onnx", "decoder");
    make_model(*dir_, "float_alone.onnx", "decoder", {"gather=false"});
    make_model(*dir_, "quantized.onnx", "decoder", {"form=\"quantized\""});
    make_model(*dir_, "int8.onnx", "decoder", {"form=\"quantized\"", "int8=true"});
    make_model(*dir_, "branches.onnx", "decoder", {"branches=true"});
    make_model(*dir_, "branches_q.onnx", "decoder",
               {"branches=true", "form=\"quantized\"", "gather=false"});
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::vector<std::uint8_t> bytes(const std::string& name) {
    return runtime::testing::file_bytes(*dir_ / name);
  }

  // Runs the original and the projected model on the same inputs and compares.
  static void expect_same_logits(const std::vector<std::uint8_t>& model, const Buffer& out,
                                 bool gather, bool branches) {
    // ONNX Runtime's own weight rewrite cannot find a DequantizeLinear scale that lives
    // outside the branch; the original is run without it.
    Ort::Session original = runtime::testing::load(model, branches);
    Ort::Session projected = runtime::testing::load(out.bytes());
    std::mt19937 gen(11);
    std::normal_distribution<float> dist(0.0f, 1.0f);
    std::vector<float> hidden(kTokens * kWidth);
    for (auto& h : hidden) h = dist(gen);
    const std::vector<std::int64_t> ids = {0, 3, 39, 7, 3};
    const Quantized w = quantized_weight(model);
    for (std::optional<bool> use_cache : branches
                                             ? std::vector<std::optional<bool>>{true, false}
                                             : std::vector<std::optional<bool>>{std::nullopt}) {
      SCOPED_TRACE(use_cache.value_or(true) ? "then" : "else");
      auto want = run_decoder(original, hidden, ids, use_cache, gather);
      auto got = run_decoder(projected, hidden, ids, use_cache, gather);
      ASSERT_EQ(want.logits.size(), static_cast<std::size_t>(kTokens * kVocab));
      EXPECT_EQ(got.embedded, want.embedded);
      std::vector<float> a = hidden;
      for (std::size_t i = 0; i < a.size() && gather; ++i) a[i] += want.embedded[i];
      if (use_cache == false) {
        for (auto& v : a) v = -v;
      }
      expect_within_quantisation(a, w, want.logits, got.logits);
    }
  }

  static TempDir* dir_;
};
TempDir* Decoder::dir_ = nullptr;

TEST_F(Decoder, FloatProjectionBecomesAnIntegerProduct) {
  const auto model = bytes("float.onnx");
  auto p = once(model);
  ASSERT_TRUE(p);
  Buffer out = written(*p);
  const Bytes g = graph_of(out.bytes());
  EXPECT_EQ(op_types(g), (std::vector<std::string>{"Gather", "Add", "DynamicQuantizeLinear",
                                                   "MatMulInteger", "Cast", "Mul", "Mul"}));
  const auto nodes = all_of(g, 1);
  for (std::size_t i = 2; i < nodes.size(); ++i) {
    EXPECT_TRUE(all_of(nodes[i], 3).empty()) << "new nodes carry no name";
  }
  EXPECT_EQ(
      texts_of(nodes[3], 1),
      (std::vector<std::string>{"logits_x_quantized", kW + "_quantized_transposed",
                                "logits_x_zero_point", kW + "_quantized_transposed_zero_point"}));
  EXPECT_EQ(texts_of(nodes.back(), 2), std::vector<std::string>{"logits"});

  auto transposed = tensor_named(g, kW + "_quantized_transposed");
  ASSERT_TRUE(transposed);
  auto stored = Stored::read(*transposed).value();
  EXPECT_EQ(stored.dims, (std::vector<std::uint64_t>{kWidth, kVocab}));
  EXPECT_EQ(stored.data_type, 2u);
  ASSERT_TRUE(tensor_named(g, kW + "_quantized_transposed_zero_point"));
  EXPECT_TRUE(tensor_named(g, kW));  // the Gather still reads it
  // The shape annotation of the Transpose output is gone with it.
  for (auto v : all_of(g, 13)) EXPECT_NE(name_of(v), "weight_t");
  expect_same_logits(model, out, true, false);
}

TEST_F(Decoder, UnreadFloatWeightIsDropped) {
  const auto model = bytes("float_alone.onnx");
  auto p = once(model);
  ASSERT_TRUE(p);
  Buffer out = written(*p);
  EXPECT_FALSE(tensor_named(graph_of(out.bytes()), kW));
  EXPECT_LT(out.len(), model.size());
  expect_same_logits(model, out, false, false);
}

TEST_F(Decoder, QuantizedProjection) {
  for (const char* name : {"quantized.onnx", "int8.onnx"}) {
    SCOPED_TRACE(name);
    const auto model = bytes(name);
    ASSERT_FALSE(all_of(graph_of(model), 13).empty());
    auto p = once(model);
    ASSERT_TRUE(p);
    Buffer out = written(*p);
    const Bytes g = graph_of(out.bytes());
    EXPECT_EQ(std::ranges::count(op_types(g), "Transpose"), 0);
    EXPECT_EQ(std::ranges::count(op_types(g), "DequantizeLinear"), 0);
    for (auto v : all_of(g, 13)) {
      EXPECT_NE(name_of(v), "weight_t");
      EXPECT_NE(name_of(v), "weight_qt");
    }
    expect_same_logits(model, out, true, false);
  }
}

TEST_F(Decoder, BothBranchesOfAnIfAreRewritten) {
  for (const char* name : {"branches.onnx", "branches_q.onnx"}) {
    SCOPED_TRACE(name);
    const auto model = bytes(name);
    auto p = once(model);
    ASSERT_TRUE(p);
    Buffer out = written(*p);
    const Bytes g = graph_of(out.bytes());
    std::size_t transposed = 0;
    for (auto t : all_of(g, 5)) {
      if (Stored::read(t)->name == kW + "_quantized_transposed") ++transposed;
    }
    EXPECT_EQ(transposed, 1u);
    std::set<std::string> read;
    ASSERT_TRUE(reads(all_of(g, 1).back(), MessageKind::Node, read));
    EXPECT_TRUE(read.contains(kW + "_quantized_transposed"));
    EXPECT_FALSE(read.contains("then_weight_t"));
    EXPECT_FALSE(read.contains("else_weight_t"));
    const bool gather = std::string(name) == "branches.onnx";
    EXPECT_EQ(tensor_named(g, kW).has_value(), gather);
    expect_same_logits(model, out, gather, true);
  }
}

TEST_F(Decoder, LenIsExactAndShortSinksFail) {
  const auto model = bytes("float.onnx");
  auto p = once(model);
  ASSERT_TRUE(p);
  std::vector<std::uint8_t> exact(p->len());
  EXPECT_TRUE(p->write_to(exact));
  std::vector<std::uint8_t> small(p->len() - 1);
  EXPECT_FALSE(p->write_to(small));
}

TEST_F(Decoder, DamagedModelsNeverCrash) {
  const auto model = bytes("branches.onnx");
  for (std::size_t n = 0; n < model.size(); n += 7) {
    std::vector<std::uint8_t> cut(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(n));
    if (auto p = once(cut)) {
      std::vector<std::uint8_t> out(p->len());
      EXPECT_TRUE(p->write_to(out));
    }
  }
  std::mt19937 gen(3);
  for (int i = 0; i < 500; ++i) {
    auto bad = model;
    for (int k = 0; k < 3; ++k) bad[gen() % bad.size()] = static_cast<std::uint8_t>(gen());
    if (auto p = once(bad)) {
      std::vector<std::uint8_t> out(p->len());
      EXPECT_TRUE(p->write_to(out));
    }
  }
}

// --- wire-level cases ----------------------------------------------------------------

using runtime::testing::GraphDef;
using runtime::testing::NodeDef;
using runtime::testing::TensorDef;

ByteList f32(std::size_t n) { return ByteList(n * 4, 0); }

// W [rows, cols] float with its quantized matrix, scale and zero point, read by
// Transpose(perm) -> MatMul.
GraphDef float_projection(std::uint64_t rows, std::uint64_t cols, ByteList quantized,
                          std::vector<std::uint64_t> perm = {1, 0}) {
  GraphDef g;
  g.initializers = {
      {"W", {rows, cols}, 1, f32(rows * cols)},
      {"W_quantized", {rows, cols}, 2, std::move(quantized)},
      {"W_scale", {}, 1, f32(1)},
      {"W_zero_point", {}, 2, ByteList{128}},
  };
  g.nodes = {
      {"Transpose", {"W"}, {"Wt"}, {runtime::testing::ints_attribute("perm", perm)}},
      {"MatMul", {"A", "Wt"}, {"Y"}},
  };
  g.inputs = {"A"};
  g.outputs = {"Y"};
  return g;
}

std::optional<Projected> project(const GraphDef& g, std::vector<std::uint8_t>& keep) {
  keep = runtime::testing::model_proto(runtime::testing::graph_proto(g));
  return once(keep);
}

TEST(Projection, TransposesTheQuantizedMatrix) {
  ByteList keep;
  auto p = project(float_projection(3, 2, {1, 2, 3, 4, 5, 6}), keep);
  ASSERT_TRUE(p);
  std::vector<std::uint8_t> out(p->len());
  ASSERT_TRUE(p->write_to(out));
  auto t = tensor_named(graph_of(out), "W_quantized_transposed").value();
  auto s = Stored::read(t).value();
  EXPECT_EQ(s.dims, (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(std::vector<std::uint8_t>(s.raw_data->begin(), s.raw_data->end()),
            (std::vector<std::uint8_t>{1, 3, 5, 2, 4, 6}));
  // Nothing reads W any more; the new zero point keeps the old one's other fields.
  EXPECT_FALSE(tensor_named(graph_of(out), "W"));
  auto z = Stored::read(tensor_named(graph_of(out), "W_quantized_transposed_zero_point").value());
  EXPECT_EQ(z->data_type, 2u);
  EXPECT_EQ(std::vector<std::uint8_t>(z->raw_data->begin(), z->raw_data->end()), ByteList{128});

  // Matrices larger than one block and not a multiple of it.
  const std::uint64_t rows = 130, cols = 67;
  ByteList big(rows * cols);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 31 + i / 7);
  p = project(float_projection(rows, cols, big), keep);
  ASSERT_TRUE(p);
  out.assign(p->len(), 0);
  ASSERT_TRUE(p->write_to(out));
  auto bs = Stored::read(tensor_named(graph_of(out), "W_quantized_transposed").value()).value();
  for (std::uint64_t r = 0; r < rows; ++r) {
    for (std::uint64_t c = 0; c < cols; ++c) {
      ASSERT_EQ((*bs.raw_data)[c * rows + r], big[r * cols + c]) << r << "," << c;
    }
  }
}

TEST(Projection, FormsThatAreLeftAlone) {
  ByteList keep;
  EXPECT_TRUE(project(float_projection(3, 2, ByteList(6)), keep));
  EXPECT_FALSE(project(float_projection(3, 2, ByteList(6), {0, 1}), keep));
  EXPECT_FALSE(project(float_projection(3, 2, ByteList(6), {0, 2, 1}), keep));
  EXPECT_FALSE(project(float_projection(3, 2, ByteList(5)), keep));  // R x C bytes needed

  auto shared = float_projection(3, 2, ByteList(6));
  shared.nodes.push_back({"Relu", {"Wt"}, {"R"}});  // the Transpose output is read twice
  EXPECT_FALSE(project(shared, keep));

  auto no_zero_point = float_projection(3, 2, ByteList(6));
  no_zero_point.initializers.pop_back();
  EXPECT_FALSE(project(no_zero_point, keep));

  auto other_dims = float_projection(3, 2, ByteList(6));
  other_dims.initializers[1].dims = {2, 3};
  EXPECT_FALSE(project(other_dims, keep));

  auto signed_zero_point = float_projection(3, 2, ByteList(6));
  signed_zero_point.initializers[3].data_type = 3;  // int8 beside a uint8 matrix
  EXPECT_FALSE(project(signed_zero_point, keep));

  GraphDef plain;
  plain.nodes = {{"MatMul", {"A", "B"}, {"Y"}}};
  plain.initializers = {{"B", {2, 2}, 1, f32(4)}};
  EXPECT_FALSE(project(plain, keep));
}

GraphDef quantized_projection(std::string scale) {
  GraphDef g;
  g.initializers = {
      {"E_quantized", {3, 2}, 3, ByteList(6)},
      {"E_scale", {}, 1, f32(1)},
      {"E_other_scale", {}, 1, f32(1)},
      {"E_zero_point", {}, 3, ByteList{0}},
  };
  g.nodes = {
      {"Transpose", {"E_quantized"}, {"T"}},
      {"DequantizeLinear", {"T", scale, "E_zero_point"}, {"B"}},
      {"MatMul", {"A", "B"}, {"Y"}},
  };
  g.value_infos = {"T", "B", "Y"};
  g.outputs = {"Y"};
  return g;
}

TEST(Projection, QuantizedFormNeedsItsOwnScale) {
  ByteList keep;
  auto p = project(quantized_projection("E_scale"), keep);
  ASSERT_TRUE(p);
  std::vector<std::uint8_t> out(p->len());
  ASSERT_TRUE(p->write_to(out));
  std::vector<std::string> annotated;
  for (auto v : all_of(graph_of(out), 13)) annotated.push_back(*name_of(v));
  EXPECT_EQ(annotated, std::vector<std::string>{"Y"});
  EXPECT_EQ(Stored::read(*tensor_named(graph_of(out), "E_quantized_transposed"))->data_type, 3u);
  EXPECT_FALSE(project(quantized_projection("E_other_scale"), keep));
  // A zero point of another element type than the matrix is not this form.
  auto mixed = quantized_projection("E_scale");
  mixed.initializers[3].data_type = 2;
  EXPECT_FALSE(project(mixed, keep));
}

TEST(Projection, TransposeOutsideTheBranchIsNotMatched) {
  GraphDef branch;
  branch.nodes = {{"MatMul", {"A", "Wt"}, {"Y"}}};
  branch.outputs = {"Y"};
  auto g = float_projection(3, 2, ByteList(6));
  g.nodes.pop_back();
  g.nodes.push_back(
      {"If",
       {"c"},
       {"Z"},
       {runtime::testing::graph_attribute("then_branch", runtime::testing::graph_proto(branch))}});
  ByteList keep;
  EXPECT_FALSE(project(g, keep));
}

TEST(Projection, DeeplyNestedBranchesAreRefused) {
  auto g = float_projection(3, 2, ByteList(6));
  GraphDef branch;
  branch.nodes = g.nodes;
  branch.outputs = {"Y"};
  g.nodes.clear();
  const ByteList inner = runtime::testing::graph_proto(branch);
  auto nested = [&](int depth) {
    ByteList top = runtime::testing::nested_in_ifs(inner, depth);
    for (const auto& t : g.initializers)
      proto::put_message(top, 5, runtime::testing::tensor_proto(t));
    const ByteList model = runtime::testing::model_proto(top);
    auto p = once(model);
    if (p) {
      std::vector<std::uint8_t> out(p->len());
      EXPECT_TRUE(p->write_to(out));
    }
    return p.has_value();
  };
  EXPECT_TRUE(nested(2));
  EXPECT_TRUE(nested(64));
  EXPECT_FALSE(nested(65));
  // This deep, walking the branches overflowed the stack.
  EXPECT_FALSE(nested(4000));
}

TEST(Projection, ProductNodeBytes) {
  EXPECT_EQ(product("Cast", {"a"}, {"b"}, true),
            (ByteList{0x0A, 0x01, 'a',  0x12, 0x01, 'b',  0x22, 0x04, 'C',  'a',  's', 't',
                      0x2A, 0x09, 0x0A, 0x02, 0x74, 0x6F, 0x18, 0x01, 0xA0, 0x01, 0x02}));
}

TEST(Projection, StoredTensors) {
  TensorDef t{"x", {2, 3}, 3, ByteList(6)};
  auto s = Stored::read(runtime::testing::tensor_proto(t));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "x");
  EXPECT_EQ(s->dims, (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(s->data_type, 3u);
  t.external = true;
  EXPECT_FALSE(Stored::read(runtime::testing::tensor_proto(t)));
  ByteList packed_dims = {0x0A, 0x02, 0x02, 0x03, 0x10, 0x01};
  EXPECT_EQ(Stored::read(packed_dims)->dims, (std::vector<std::uint64_t>{2, 3}));
  ByteList bad_dims = {0x0A, 0x01, 0x80};
  EXPECT_FALSE(Stored::read(bad_dims));
  ByteList bad_name = {0x42, 0x01, 0xFF};
  EXPECT_FALSE(Stored::read(bad_name));
}

}  // namespace
}  // namespace lumra::runtime::projection
