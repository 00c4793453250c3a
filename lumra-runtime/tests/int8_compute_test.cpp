#include "lumra/runtime/int8_compute.hpp"

#include <gtest/gtest.h>

#include <random>

#include "fixture_models.hpp"
#include "graph_builder.hpp"
#include "lumra/testing/korean_voice.hpp"
#include "ort_helpers.hpp"

namespace lumra::runtime::int8_compute {
namespace {

using proto::Bytes;
using runtime::testing::ByteList;
using runtime::testing::fields_of;
using runtime::testing::GraphDef;
using runtime::testing::NodeDef;

// The attribute that is added, as a node field.
const ByteList kLevelField = {0x2A, 0x15, 0x0A, 0x0E, 'a', 'c', 'c',  'u',  'r',  'a',  'c', 'y',
                              '_',  'l',  'e',  'v',  'e', 'l', 0x18, 0x04, 0xA0, 0x01, 0x02};

ByteList int_attribute(std::string_view name, std::uint64_t value) {
  ByteList out;
  proto::put_message(out, 1, name);
  proto::put_varint_field(out, 3, value);
  proto::put_varint_field(out, 20, 2);
  return out;
}

NodeDef nbits(std::vector<ByteList> attributes = {int_attribute("bits", 4)}) {
  return NodeDef("MatMulNBits", {"x", "w", "s"}, {"y"}, std::move(attributes));
}

// A model with fields on both sides of its graph.
ByteList model_of(const GraphDef& g) {
  ByteList out;
  proto::put_varint_field(out, 1, 8);
  proto::put_message(out, 2, "producer");
  proto::put_message(out, 7, runtime::testing::graph_proto(g));
  ByteList opset;
  proto::put_varint_field(opset, 2, 17);
  proto::put_message(out, 8, opset);
  proto::put_message(out, 14, "metadata");
  return out;
}

TEST(Int8Compute, AddsTheLevelAsTheLastFieldOfEveryQuantisedNodeWithoutOne) {
  GraphDef g;
  g.nodes = {nbits(), NodeDef("Relu", {"y"}, {"z"}), nbits({int_attribute("accuracy_level", 0)}),
             nbits()};
  const ByteList model = model_of(g);
  auto out = with_int8_compute(model);
  ASSERT_TRUE(out.has_value());
  const auto before = fields_of(model), after = fields_of(out->bytes());
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i].number == 7) continue;
    EXPECT_EQ(ByteList(after[i].raw.begin(), after[i].raw.end()),
              ByteList(before[i].raw.begin(), before[i].raw.end()))
        << "field " << before[i].number;
  }
  const auto old_nodes = runtime::testing::all_of(runtime::testing::graph_of(model), 1);
  const auto new_nodes = runtime::testing::all_of(runtime::testing::graph_of(out->bytes()), 1);
  ASSERT_EQ(new_nodes.size(), 4u);
  for (std::size_t i : {0u, 3u}) {
    ByteList want(old_nodes[i].begin(), old_nodes[i].end());
    want.insert(want.end(), kLevelField.begin(), kLevelField.end());
    EXPECT_EQ(ByteList(new_nodes[i].begin(), new_nodes[i].end()), want) << "node " << i;
  }
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(ByteList(new_nodes[i].begin(), new_nodes[i].end()),
              ByteList(old_nodes[i].begin(), old_nodes[i].end()));
  }
  // Two nodes of 23 more bytes each, in a graph whose length varint does not grow.
  EXPECT_EQ(out->len(), model.size() + 2 * 23);
}

TEST(Int8Compute, GrowingLengthVarintsAreWrittenAnew) {
  // A node of 118 bytes in a graph of 123 gains 23: both lengths take two bytes instead
  // of one.
  GraphDef g;
  g.nodes = {NodeDef("MatMulNBits", {std::string(100, 'x')}, {"y"})};
  const ByteList model = model_of(g);
  auto out = with_int8_compute(model);
  ASSERT_TRUE(out.has_value());
  const Bytes node = runtime::testing::all_of(runtime::testing::graph_of(out->bytes()), 1)[0];
  const Bytes old = runtime::testing::all_of(runtime::testing::graph_of(model), 1)[0];
  ASSERT_LT(old.size(), 128u);
  ASSERT_GE(node.size(), 128u);
  EXPECT_EQ(node.size(), old.size() + 23);
  EXPECT_EQ(out->len(), model.size() + 23 + 2);
}

TEST(Int8Compute, AnswersNothingWhenNothingChangesOrTheModelDoesNotParse) {
  GraphDef plain;
  plain.nodes = {NodeDef("MatMul", {"x", "w"}, {"y"})};
  GraphDef levelled;
  levelled.nodes = {nbits({int_attribute("bits", 4), int_attribute("accuracy_level", 2)})};
  const ByteList good = model_of(GraphDef{{nbits()}, {}, {}, {}, {}});
  ByteList truncated(good.begin(), good.end() - 1);
  ByteList mid_varint = {0x08, 0x80};  // field 1, a varint that never ends
  ByteList group = good;
  group.insert(group.begin(), {0x0B});  // field 1, start group
  ByteList bad_graph;
  proto::put_message(bad_graph, 7, ByteList{0x0A, 0x05, 0x01});
  struct Case {
    const char* name;
    ByteList model;
  };
  const std::vector<Case> cases = {{"no quantised node", model_of(plain)},
                                   {"all levelled", model_of(levelled)},
                                   {"truncated", truncated},
                                   {"varint cut", mid_varint},
                                   {"group at the top", group},
                                   {"graph does not parse", bad_graph},
                                   {"empty", {}}};
  for (const auto& c : cases) EXPECT_FALSE(with_int8_compute(c.model).has_value()) << c.name;
}

TEST(Int8Compute, ANodeOrAttributeThatDoesNotParseIsLeftAlone) {
  ByteList broken_attribute;
  broken_attribute.push_back(0x0A);  // name, with a length past the end
  broken_attribute.push_back(0x7F);
  ByteList graph;
  proto::put_message(graph, 1, runtime::testing::node_proto(nbits({broken_attribute})));
  proto::put_message(graph, 1, ByteList{0x22, 0x40, 'M'});  // op type cut short
  proto::put_message(graph, 1, runtime::testing::node_proto(nbits()));
  ByteList model;
  proto::put_message(model, 7, graph);
  auto out = with_int8_compute(model);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->len(), model.size() + 23);
  const auto nodes = runtime::testing::all_of(runtime::testing::graph_of(out->bytes()), 1);
  const auto old = runtime::testing::all_of(graph, 1);
  for (std::size_t i : {0u, 1u}) EXPECT_TRUE(std::ranges::equal(nodes[i], old[i]));
}

TEST(Int8Compute, TheRewrittenModelRunsAsBefore) {
  runtime::testing::TempDir dir;
  const auto file = lumra::testing::make_quantised_model(dir / "nbits.onnx", {"levels=[null, 0]"});
  const ByteList model = runtime::testing::file_bytes(file);
  auto out = with_int8_compute(model);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->len(), model.size() + 23);
  std::vector<float> x(64);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(float(i));
  auto run = [&](Bytes bytes) {
    Ort::Session s = runtime::testing::load(bytes);
    std::vector<std::pair<std::string, Ort::Value>> in;
    in.emplace_back("x", runtime::testing::tensor<float>(x, {1, 64}));
    auto y = runtime::testing::run(s, std::move(in), {"y"});
    return y.empty() ? std::vector<float>{} : runtime::testing::values<float>(y[0]);
  };
  const auto plain = run(model), rewritten = run(out->bytes());
  ASSERT_EQ(plain.size(), 64u);
  ASSERT_EQ(rewritten.size(), 64u);
  // Int8 activations round; the products stay close.
  for (std::size_t i = 0; i < plain.size(); ++i)
    EXPECT_NEAR(rewritten[i], plain[i], 0.05f + 0.05f * std::abs(plain[i]));
}

TEST(Int8Compute, LargeAndRandomInputsNeverCrash) {
  GraphDef g;
  for (int i = 0; i < 4000; ++i) g.nodes.push_back(i % 3 ? nbits() : NodeDef("Relu", {"a"}, {"b"}));
  const ByteList model = model_of(g);
  ASSERT_GT(model.size(), 100'000u);
  auto out = with_int8_compute(model);
  ASSERT_TRUE(out.has_value());
  // The graph's length takes three bytes before and after.
  EXPECT_EQ(out->len(), model.size() + 2666 * 23);
  std::mt19937 rng(55);
  for (int round = 0; round < 2000; ++round) {
    ByteList b(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(rng() % 600));
    for (int k = 0; k < 3 && !b.empty(); ++k)
      b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
    auto r = with_int8_compute(b);
    if (r) {
      EXPECT_TRUE(proto::fields(r->bytes()).has_value());
    }
  }
}

}  // namespace
}  // namespace lumra::runtime::int8_compute
