#include "lumra/runtime/int8.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <utility>

#include "fixture_models.hpp"
#include "graph_builder.hpp"
#include "ort_helpers.hpp"

namespace lumra::runtime::int8 {
namespace {

using proto::Bytes;
using runtime::testing::ByteList;
using runtime::testing::fields_of;
using runtime::testing::graph_of;
using runtime::testing::GraphDef;
using runtime::testing::NodeDef;
using runtime::testing::TempDir;
using runtime::testing::tensor_named;
using runtime::testing::TensorDef;

std::uint64_t data_type_of(Bytes graph, std::string_view name) {
  return proto::first_varint(fields_of(*tensor_named(graph, name)), 2).value();
}

ByteList raw_of(Bytes graph, std::string_view name) {
  auto raw = proto::first_bytes(fields_of(*tensor_named(graph, name)), 9).value();
  return {raw.begin(), raw.end()};
}

// Runs the model on x (uint8) and, when given, the If flag; returns y (int32).
std::vector<std::int32_t> run_integer(Bytes model, const std::vector<std::uint8_t>& x,
                                      const std::vector<std::int64_t>& shape,
                                      std::optional<bool> flag) {
  Ort::Session s = runtime::testing::load(model);
  std::vector<std::pair<std::string, Ort::Value>> in;
  in.emplace_back("x", runtime::testing::tensor<std::uint8_t>(x, shape));
  if (flag) in.emplace_back("flag", runtime::testing::bool_tensor(*flag));
  auto out = runtime::testing::run(s, std::move(in), {"y"});
  return out.empty() ? std::vector<std::int32_t>{} : runtime::testing::values<std::int32_t>(out[0]);
}

class Integer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    using runtime::testing::make_model;
    make_model(*dir_, "matmul.onnx", "integer");
    make_model(*dir_, "matmul_int32.onnx", "integer", {"zero_point_storage=\"int32_data\""});
    make_model(*dir_, "conv.onnx", "integer", {"op=\"ConvInteger\""});
    make_model(*dir_, "branches.onnx", "integer", {"branches=true"});
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::vector<std::uint8_t> bytes(const std::string& name) {
    return runtime::testing::file_bytes(*dir_ / name);
  }
  static TempDir* dir_;
};
TempDir* Integer::dir_ = nullptr;

std::vector<std::uint8_t> every_byte(std::size_t n) {
  std::vector<std::uint8_t> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<std::uint8_t>(i * 53 + 255 * (i % 2));
  return x;
}

// The fixture's zero points: every product is (x - 7) * (w + 3).
constexpr std::int64_t kInputZero = 7;
constexpr std::int64_t kWeightZero = -3;

std::vector<std::int8_t> int8_weight(Bytes graph, std::string_view name) {
  const ByteList raw = raw_of(graph, name);
  return {raw.begin(), raw.end()};
}

// The branch graph an If node (the graph's first node) holds under `attribute`.
Bytes branch_of(Bytes graph, std::string_view attribute) {
  const auto nodes = runtime::testing::all_of(graph, 1);
  for (auto a : runtime::testing::all_of(nodes.at(0), 5)) {
    const auto f = fields_of(a);
    if (proto::as_chars(proto::first_bytes(f, 1).value()) == attribute) {
      return proto::first_bytes(f, 6).value();
    }
  }
  ADD_FAILURE() << "no branch " << attribute;
  return {};
}

// Every output is the sum over the rows of (x - 7) * (w + 3), in 64-bit integers so that
// nothing can saturate; `at(o, i, r)` gives the input and the weight that row r pairs
// for output [o][i].
template <class At>
std::vector<std::int32_t> exact(std::size_t outer, std::size_t inner, std::size_t rows, At at) {
  std::vector<std::int32_t> y;
  for (std::size_t o = 0; o < outer; ++o) {
    for (std::size_t i = 0; i < inner; ++i) {
      std::int64_t sum = 0;
      for (std::size_t r = 0; r < rows; ++r) {
        const auto [x, w] = at(o, i, r);
        sum += (x - kInputZero) * (w - kWeightZero);
      }
      y.push_back(static_cast<std::int32_t>(sum));
    }
  }
  return y;
}

// x [batch, rows] times w [rows, cols].
std::vector<std::int32_t> exact_matmul(const std::vector<std::uint8_t>& x,
                                       const std::vector<std::int8_t>& w, std::size_t rows) {
  const std::size_t cols = w.size() / rows;
  return exact(x.size() / rows, cols, rows, [&](std::size_t b, std::size_t c, std::size_t r) {
    return std::pair<std::int64_t, std::int64_t>(x[b * rows + r], w[r * cols + c]);
  });
}

// x [1, rows, length] through a width-1 convolution w [cols, rows, 1].
std::vector<std::int32_t> exact_conv(const std::vector<std::uint8_t>& x,
                                     const std::vector<std::int8_t>& w, std::size_t rows) {
  const std::size_t length = x.size() / rows;
  return exact(w.size() / rows, length, rows, [&](std::size_t c, std::size_t l, std::size_t r) {
    return std::pair<std::int64_t, std::int64_t>(x[r * length + l], w[c * rows + r]);
  });
}

TEST_F(Integer, MatMulResultsAreExactlyTheSame) {
  for (const char* name : {"matmul.onnx", "matmul_int32.onnx"}) {
    SCOPED_TRACE(name);
    const auto model = bytes(name);
    auto out = unsaturated(model);
    ASSERT_TRUE(out);
    const Bytes g = graph_of(out->bytes());
    EXPECT_EQ(data_type_of(g, "w"), 2u);
    EXPECT_EQ(data_type_of(g, "w_zero_point"), 2u);
    EXPECT_EQ(data_type_of(g, "x_zero_point"), 2u);  // was uint8 already, untouched
    const auto x = every_byte(4 * 6);
    const auto want = exact_matmul(x, int8_weight(graph_of(model), "w"), 6);
    ASSERT_EQ(want.size(), 4u * 5);
    EXPECT_EQ(run_integer(out->bytes(), x, {4, 6}, std::nullopt), want);
  }
}

TEST_F(Integer, ConvResultsAreExactlyTheSame) {
  const auto model = bytes("conv.onnx");
  auto out = unsaturated(model);
  ASSERT_TRUE(out);
  EXPECT_EQ(data_type_of(graph_of(out->bytes()), "w"), 2u);
  const auto x = every_byte(6 * 9);
  const auto want = exact_conv(x, int8_weight(graph_of(model), "w"), 6);
  ASSERT_EQ(want.size(), 5u * 9);
  EXPECT_EQ(run_integer(out->bytes(), x, {1, 6, 9}, std::nullopt), want);
}

TEST_F(Integer, WeightsInsideBranchesAreConverted) {
  const auto model = bytes("branches.onnx");
  auto out = unsaturated(model);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->len(), model.size());  // same bytes count: only types and values moved
  const auto x = every_byte(3 * 6);
  for (bool flag : {true, false}) {
    SCOPED_TRACE(flag);
    const Bytes branch = branch_of(graph_of(model), flag ? "then_branch" : "else_branch");
    const auto want = exact_matmul(x, int8_weight(branch, flag ? "then_w" : "else_w"), 6);
    ASSERT_EQ(want.size(), 3u * 5);
    EXPECT_EQ(run_integer(out->bytes(), x, {3, 6}, flag), want);
  }
}

// Processors with AVX2 but without VNNI add pairs of uint8 x int8 products in 16 bits,
// which saturate for inputs near 255 against large weights of one sign.
TEST_F(Integer, TheRewriteRemovesTheSaturationWhereTheProcessorSaturates) {
  const auto model = bytes("matmul.onnx");
  auto out = unsaturated(model);
  ASSERT_TRUE(out);
  const std::vector<std::uint8_t> x(4 * 6, 255);
  const auto want = exact_matmul(x, int8_weight(graph_of(model), "w"), 6);
  EXPECT_EQ(run_integer(out->bytes(), x, {4, 6}, std::nullopt), want);
  if (run_integer(model, x, {4, 6}, std::nullopt) == want) {
    std::printf(
        "[   NOTE   ] this processor computes the original int8 product exactly: "
        "no saturation to remove here\n");
  } else {
    std::printf("[   NOTE   ] the original int8 product saturates here; the rewrite's is exact\n");
  }
}

TEST_F(Integer, DamagedModelsNeverCrash) {
  const auto model = bytes("branches.onnx");
  for (std::size_t n = 0; n < model.size(); ++n) {
    std::vector<std::uint8_t> cut(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(n));
    (void)unsaturated(cut);
  }
  std::mt19937 gen(5);
  for (int i = 0; i < 1000; ++i) {
    auto bad = model;
    for (int k = 0; k < 3; ++k) bad[gen() % bad.size()] = static_cast<std::uint8_t>(gen());
    (void)unsaturated(bad);
  }
}

// --- wire-level cases ----------------------------------------------------------------

TensorDef int8_raw(std::string name, ByteList raw) {
  return TensorDef(std::move(name), {raw.size()}, 3, std::move(raw));
}

TensorDef int8_values(std::string name, std::vector<std::int64_t> values, bool packed) {
  TensorDef t(std::move(name), {}, 3);
  if (packed) {
    t.int32_data = std::move(values);
  } else {
    t.int32_value = values.at(0);
  }
  return t;
}

std::optional<Buffer> convert(const GraphDef& g) {
  return unsaturated(runtime::testing::model_proto(runtime::testing::graph_proto(g)));
}

GraphDef one_product(TensorDef w, TensorDef z) {
  GraphDef g;
  g.initializers = {std::move(w), std::move(z)};
  g.nodes = {NodeDef("MatMulInteger", {"a", "W", "a_zero", "Z"}, {"y"})};
  return g;
}

TEST(Int8, ShiftsWeightAndZeroPointBy128) {
  auto out = convert(one_product(int8_raw("W", {0x80, 0xFF, 0x00, 0x7F}), int8_raw("Z", {0x00})));
  ASSERT_TRUE(out);
  const Bytes g = graph_of(out->bytes());
  EXPECT_EQ(raw_of(g, "W"), (ByteList{0x00, 0x7F, 0x80, 0xFF}));
  EXPECT_EQ(raw_of(g, "Z"), ByteList{0x80});
  EXPECT_EQ(data_type_of(g, "W"), 2u);
  EXPECT_EQ(data_type_of(g, "Z"), 2u);
}

TEST(Int8, Int32DataValues) {
  for (bool packed : {false, true}) {
    SCOPED_TRACE(packed);
    auto out = convert(one_product(int8_raw("W", {0x01}), int8_values("Z", {-3}, packed)));
    ASSERT_TRUE(out);
    auto z = fields_of(*tensor_named(graph_of(out->bytes()), "Z"));
    if (packed) {
      EXPECT_EQ(proto::packed_varints(*proto::first_bytes(z, 5)), std::vector<std::uint64_t>{125});
    } else {
      EXPECT_EQ(proto::first_varint(z, 5), 125u);
    }
    EXPECT_FALSE(convert(one_product(int8_raw("W", {0x01}), int8_values("Z", {128}, packed))));
    EXPECT_FALSE(convert(one_product(int8_raw("W", {0x01}), int8_values("Z", {200}, packed))));
    EXPECT_FALSE(convert(one_product(int8_raw("W", {0x01}), int8_values("Z", {-129}, packed))));
  }
  // Packed lists of several values, the extremes included.
  auto out = convert(one_product(int8_raw("W", {0x01}), int8_values("Z", {-128, 0, 127}, true)));
  ASSERT_TRUE(out);
  auto z = fields_of(*tensor_named(graph_of(out->bytes()), "Z"));
  EXPECT_EQ(proto::packed_varints(*proto::first_bytes(z, 5)),
            (std::vector<std::uint64_t>{0, 128, 255}));
}

TEST(Int8, WeightWithoutZeroPointStays) {
  GraphDef g;
  g.initializers = {int8_raw("W", {0x01}), int8_raw("V", {0x02}), int8_raw("Z", {0x00})};
  g.nodes = {NodeDef("MatMulInteger", {"a", "W", "a_zero", ""}, {"y"})};
  EXPECT_FALSE(convert(g));
  g.nodes = {NodeDef("MatMulInteger", {"a", "W"}, {"y"})};
  EXPECT_FALSE(convert(g));
  // Another product that qualifies is converted; W keeps its type.
  g.nodes.emplace_back("MatMulInteger", std::vector<std::string>{"a", "V", "a_zero", "Z"},
                       std::vector<std::string>{"y2"});
  auto out = convert(g);
  ASSERT_TRUE(out);
  EXPECT_EQ(data_type_of(graph_of(out->bytes()), "W"), 3u);
  EXPECT_EQ(data_type_of(graph_of(out->bytes()), "V"), 2u);
}

TEST(Int8, SharedZeroPointFollowsItsWeights) {
  GraphDef g;
  g.initializers = {int8_raw("W1", {0x01}), int8_raw("W2", {0x02}), int8_raw("Z", {0x00})};
  g.nodes = {
      NodeDef("MatMulInteger", {"a", "W1", "a_zero", "Z"}, {"y1"}),
      NodeDef("MatMulInteger", {"a", "W2", "a_zero", "Z"}, {"y2"}),
  };
  auto both = convert(g);
  ASSERT_TRUE(both);
  EXPECT_EQ(data_type_of(graph_of(both->bytes()), "W1"), 2u);
  EXPECT_EQ(data_type_of(graph_of(both->bytes()), "W2"), 2u);
  // A Gather also reads W2: Z cannot move, and then W1 cannot either.
  g.nodes.emplace_back("Gather", std::vector<std::string>{"W2", "ids"},
                       std::vector<std::string>{"g"});
  EXPECT_FALSE(convert(g));
}

TEST(Int8, NothingToConvert) {
  auto external = one_product(int8_raw("W", {0x01}), int8_raw("Z", {0x00}));
  external.initializers[0].external = true;
  EXPECT_FALSE(convert(external));

  GraphDef floats;
  floats.initializers = {TensorDef("W", {1}, 1, ByteList(4)), TensorDef("Z", {}, 1, ByteList(4))};
  floats.nodes = {NodeDef("MatMul", {"a", "W"}, {"y"})};
  EXPECT_FALSE(convert(floats));

  GraphDef too_few;
  too_few.nodes = {NodeDef("ConvInteger", {"x"}, {"y"})};
  EXPECT_FALSE(convert(too_few));

  auto nameless = one_product(int8_raw("W", {0x01}), int8_raw("Z", {0x00}));
  nameless.initializers.push_back(int8_raw("", {0x01}));
  EXPECT_TRUE(convert(nameless));  // an empty name is still a name
  const ByteList bad_utf8 = {0x3A, 0x07, 0x0A, 0x05, 0x0A, 0x01, 0xFF, 0x22, 0x00};
  EXPECT_FALSE(unsaturated(bad_utf8));
  EXPECT_FALSE(unsaturated({}));
}

TEST(Int8, DeeplyNestedBranchesAreRefused) {
  const ByteList product =
      runtime::testing::graph_proto(one_product(int8_raw("W", {0x01}), int8_raw("Z", {0x00})));
  auto nested = [&](int depth) {
    return unsaturated(
        runtime::testing::model_proto(runtime::testing::nested_in_ifs(product, depth)));
  };
  EXPECT_TRUE(nested(3));
  EXPECT_TRUE(nested(64));
  EXPECT_FALSE(nested(65));
  // Walking this deep took minutes: every level measured everything below it again.
  EXPECT_FALSE(nested(4000));
  // The walk and the writer each keep the limit of their own.
  for (int depth : {64, 65}) {
    const ByteList model =
        runtime::testing::model_proto(runtime::testing::nested_in_ifs(product, depth));
    Seen seen;
    EXPECT_EQ(walk(model, MessageKind::Model, seen), depth == 64) << depth;
    EXPECT_EQ(rewrite(model, MessageKind::Model, {"W", "Z"}).has_value(), depth == 64) << depth;
  }
}

TEST(Int8, UntouchedFieldsKeepTheirBytes) {
  auto g = one_product(int8_raw("W", {0x05, 0x06}), int8_raw("Z", {0x00}));
  g.initializers.push_back(TensorDef("F", {2}, 1, ByteList{1, 2, 3, 4, 5, 6, 7, 8}));
  const ByteList model = runtime::testing::model_proto(runtime::testing::graph_proto(g));
  auto out = unsaturated(model);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->len(), model.size());
  const Bytes before = graph_of(model), after = graph_of(out->bytes());
  EXPECT_TRUE(std::ranges::equal(*tensor_named(before, "F"), *tensor_named(after, "F")));
  EXPECT_TRUE(std::ranges::equal(runtime::testing::all_of(before, 1),
                                 runtime::testing::all_of(after, 1),
                                 [](Bytes a, Bytes b) { return std::ranges::equal(a, b); }));
}

}  // namespace
}  // namespace lumra::runtime::int8
