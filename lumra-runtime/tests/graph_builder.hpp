#pragma once

// Small ONNX graphs written with the wire writer, for the cases that need exact bytes
// or forms no exporter makes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumra/runtime/proto.hpp"

namespace lumra::runtime::testing {

using ByteList = std::vector<std::uint8_t>;

struct TensorDef {
  TensorDef(std::string n, std::vector<std::uint64_t> d, std::uint64_t type,
            std::optional<ByteList> raw = std::nullopt)
      : name(std::move(n)), dims(std::move(d)), data_type(type), raw_data(std::move(raw)) {}
  std::string name;
  std::vector<std::uint64_t> dims;
  std::uint64_t data_type = 1;
  std::optional<ByteList> raw_data;
  std::vector<std::int64_t> int32_data;     // packed
  std::optional<std::int64_t> int32_value;  // one unpacked varint field
  bool external = false;                    // data_location = EXTERNAL
};

inline ByteList tensor_proto(const TensorDef& t) {
  ByteList out;
  for (auto d : t.dims) proto::put_varint_field(out, 1, d);
  proto::put_varint_field(out, 2, t.data_type);
  if (!t.int32_data.empty()) {
    ByteList packed;
    for (auto v : t.int32_data) proto::put_varint(packed, static_cast<std::uint64_t>(v));
    proto::put_message(out, 5, packed);
  }
  if (t.int32_value) proto::put_varint_field(out, 5, static_cast<std::uint64_t>(*t.int32_value));
  proto::put_message(out, 8, t.name);
  if (t.raw_data) proto::put_message(out, 9, *t.raw_data);
  if (t.external) proto::put_varint_field(out, 14, 1);
  return out;
}

// AttributeProto of ints.
inline ByteList ints_attribute(std::string_view name, const std::vector<std::uint64_t>& ints) {
  ByteList out;
  proto::put_message(out, 1, name);
  for (auto v : ints) proto::put_varint_field(out, 8, v);
  proto::put_varint_field(out, 20, 7);  // INTS
  return out;
}

// AttributeProto of one graph.
inline ByteList graph_attribute(std::string_view name, const ByteList& graph) {
  ByteList out;
  proto::put_message(out, 1, name);
  proto::put_message(out, 6, graph);
  proto::put_varint_field(out, 20, 5);  // GRAPH
  return out;
}

struct NodeDef {
  NodeDef(std::string op, std::vector<std::string> in, std::vector<std::string> out,
          std::vector<ByteList> attrs = {})
      : op_type(std::move(op)),
        inputs(std::move(in)),
        outputs(std::move(out)),
        attributes(std::move(attrs)) {}
  std::string op_type;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::vector<ByteList> attributes;
};

inline ByteList node_proto(const NodeDef& n) {
  ByteList out;
  for (const auto& i : n.inputs) proto::put_message(out, 1, i);
  for (const auto& o : n.outputs) proto::put_message(out, 2, o);
  proto::put_message(out, 4, n.op_type);
  for (const auto& a : n.attributes) proto::put_message(out, 5, a);
  return out;
}

inline ByteList value_info_named(std::string_view name) {
  ByteList out;
  proto::put_message(out, 1, name);
  return out;
}

struct GraphDef {
  std::vector<NodeDef> nodes;
  std::vector<TensorDef> initializers;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::vector<std::string> value_infos;
};

inline ByteList graph_proto(const GraphDef& g) {
  ByteList out;
  for (const auto& n : g.nodes) proto::put_message(out, 1, node_proto(n));
  proto::put_message(out, 2, "g");
  for (const auto& t : g.initializers) proto::put_message(out, 5, tensor_proto(t));
  for (const auto& i : g.inputs) proto::put_message(out, 11, value_info_named(i));
  for (const auto& o : g.outputs) proto::put_message(out, 12, value_info_named(o));
  for (const auto& v : g.value_infos) proto::put_message(out, 13, value_info_named(v));
  return out;
}

inline ByteList model_proto(const ByteList& graph) {
  ByteList out, opset;
  proto::put_varint_field(out, 1, 8);  // ir_version
  proto::put_message(out, 7, graph);
  proto::put_varint_field(opset, 2, 17);
  proto::put_message(out, 8, opset);
  return out;
}

// `graph` as the then branch of an If node, the only node of a graph of its own, nested
// `depth` times over.
inline ByteList nested_in_ifs(ByteList graph, int depth) {
  for (int i = 0; i < depth; ++i) {
    ByteList outer;
    proto::put_message(outer, 1,
                       node_proto(NodeDef("If", {"c"}, {"z"}, {graph_attribute("then", graph)})));
    graph = std::move(outer);
  }
  return graph;
}

// The first graph of a model, and the fields of a message, for inspecting results.
inline std::vector<proto::Field> fields_of(proto::Bytes message) {
  return proto::fields(message).value();
}

inline proto::Bytes graph_of(proto::Bytes model) {
  return proto::first_bytes(fields_of(model), 7).value();
}

inline std::vector<proto::Bytes> all_of(proto::Bytes message, std::uint64_t number) {
  std::vector<proto::Bytes> out;
  for (const auto& f : fields_of(message)) {
    if (f.number == number && f.bytes()) out.push_back(*f.bytes());
  }
  return out;
}

inline std::vector<std::string> texts_of(proto::Bytes message, std::uint64_t number) {
  std::vector<std::string> out;
  for (auto b : all_of(message, number)) out.emplace_back(proto::as_chars(b));
  return out;
}

// The initializer of that name in a graph.
inline std::optional<proto::Bytes> tensor_named(proto::Bytes graph, std::string_view name) {
  for (auto t : all_of(graph, 5)) {
    auto n = proto::first_bytes(fields_of(t), 8);
    if (n && proto::as_chars(*n) == name) return t;
  }
  return std::nullopt;
}

}  // namespace lumra::runtime::testing
