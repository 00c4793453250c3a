#include "lumra/runtime/int8_compute.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace lumra::runtime::int8_compute {
namespace {

using proto::Bytes;
using proto::Field;

// ModelProto.graph, GraphProto.node, NodeProto.op_type and .attribute, AttributeProto.name
constexpr std::uint64_t kGraph = 7, kNode = 1, kOpType = 4, kAttribute = 5, kName = 1;
constexpr std::string_view kLevel = "accuracy_level";

// The attribute as a node field: tag, length 21, name, i = 4, type INT.
constexpr std::array<std::uint8_t, 23> kLevelField = {0x2A, 0x15, 0x0A, 0x0E, 'a',  'c',  'c', 'u',
                                                      'r',  'a',  'c',  'y',  '_',  'l',  'e', 'v',
                                                      'e',  'l',  0x18, 0x04, 0xA0, 0x01, 0x02};

bool is_length_delimited(const Field& f, std::uint64_t number) {
  return f.number == number && f.bytes();
}

// Whether the node is a quantised product without a level; a node or attribute that does
// not parse is left alone.
bool needs_level(Bytes node) {
  auto fields = proto::fields(node);
  if (!fields) return false;
  bool quantised = false;
  for (const Field& f : *fields) {
    if (!is_length_delimited(f, kOpType)) continue;
    quantised = proto::as_chars(*f.bytes()) == "MatMulNBits";
    break;
  }
  if (!quantised) return false;
  for (const Field& f : *fields) {
    if (!is_length_delimited(f, kAttribute)) continue;
    auto attribute = proto::fields(*f.bytes());
    if (!attribute) return false;
    for (const Field& a : *attribute) {
      if (is_length_delimited(a, kName) && proto::as_chars(*a.bytes()) == kLevel) return false;
    }
  }
  return true;
}

struct Plan {
  std::vector<Field> graph;
  std::vector<bool> rewrite;  // per graph field
  std::size_t graph_len = 0;
  std::size_t count = 0;
};

std::optional<Plan> plan_graph(Bytes graph) {
  auto fields = proto::fields(graph);
  if (!fields) return std::nullopt;
  Plan plan{std::move(*fields), {}, 0, 0};
  plan.rewrite.reserve(plan.graph.size());
  for (const Field& f : plan.graph) {
    const bool rewrite = is_length_delimited(f, kNode) && needs_level(*f.bytes());
    plan.rewrite.push_back(rewrite);
    if (rewrite) {
      plan.graph_len += proto::message_len(kNode, f.bytes()->size() + kLevelField.size());
      ++plan.count;
    } else {
      plan.graph_len += f.raw.size();
    }
  }
  return plan;
}

bool put_graph(proto::Sink& out, const Plan& plan) {
  if (!out.put_varint(kGraph << 3 | 2) || !out.put_varint(plan.graph_len)) return false;
  for (std::size_t i = 0; i < plan.graph.size(); ++i) {
    const Field& f = plan.graph[i];
    if (!plan.rewrite[i]) {
      if (!out.put(f.raw)) return false;
      continue;
    }
    if (!out.put_varint(kNode << 3 | 2) ||
        !out.put_varint(f.bytes()->size() + kLevelField.size()) || !out.put(*f.bytes()) ||
        !out.put(kLevelField)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<Buffer> with_int8_compute(Bytes model) {
  auto top = proto::fields(model);
  if (!top) return std::nullopt;
  // Every graph field is planned, so that lengths are known before anything is written
  // and the model is copied once.
  std::vector<std::optional<Plan>> plans(top->size());
  std::size_t len = 0, count = 0;
  for (std::size_t i = 0; i < top->size(); ++i) {
    const Field& f = (*top)[i];
    if (!is_length_delimited(f, kGraph)) {
      len += f.raw.size();
      continue;
    }
    plans[i] = plan_graph(*f.bytes());
    if (!plans[i]) return std::nullopt;
    len += proto::message_len(kGraph, plans[i]->graph_len);
    count += plans[i]->count;
  }
  if (count == 0) return std::nullopt;
  auto buffer = Buffer::zeroed(len);
  if (!buffer) return std::nullopt;
  proto::Sink out(buffer->bytes_mut());
  for (std::size_t i = 0; i < top->size(); ++i) {
    const bool ok = plans[i] ? put_graph(out, *plans[i]) : out.put((*top)[i].raw);
    if (!ok) return std::nullopt;
  }
  if (out.written() != len) return std::nullopt;
  return std::move(*buffer);
}

}  // namespace lumra::runtime::int8_compute
