#pragma once

// Writing a ModelProto whose first graph field is replaced by a rebuilt graph, shared
// by the rewrites.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "lumra/runtime/proto.hpp"

namespace lumra::runtime::detail {

inline constexpr std::uint64_t kModelGraph = 7;

// Index of the graph field that the rewrite replaces: the first length-delimited 7.
inline std::size_t graph_index(const std::vector<proto::Field>& model) {
  for (std::size_t i = 0; i < model.size(); ++i) {
    if (model[i].number == kModelGraph && model[i].bytes()) return i;
  }
  return model.size();
}

// A model's fields with the fields of that graph; nothing when either is malformed or
// the model has no graph.
struct ModelGraph {
  std::vector<proto::Field> model;
  std::vector<proto::Field> graph;
};
inline std::optional<ModelGraph> read_model_graph(proto::Bytes model) {
  auto model_fields = proto::fields(model);
  if (!model_fields) return std::nullopt;
  const std::size_t g = graph_index(*model_fields);
  if (g == model_fields->size()) return std::nullopt;
  auto graph = proto::fields(*(*model_fields)[g].bytes());
  if (!graph) return std::nullopt;
  return ModelGraph{std::move(*model_fields), std::move(*graph)};
}

inline std::size_t model_len(const std::vector<proto::Field>& model, std::size_t graph_len) {
  const std::size_t g = graph_index(model);
  std::size_t n = 0;
  for (std::size_t i = 0; i < model.size(); ++i) {
    n += i == g ? 1 + proto::varint_len(graph_len) + graph_len : model[i].raw.size();
  }
  return n;
}

// `put_graph(sink)` writes the graph's pieces and returns false when the sink is full.
template <class PutGraph>
[[nodiscard]] std::expected<void, proto::WriteError> write_model(
    const std::vector<proto::Field>& model, std::size_t graph_len, std::span<std::uint8_t> region,
    PutGraph&& put_graph) {
  proto::Sink sink(region);
  const std::size_t g = graph_index(model);
  bool ok = true;
  for (std::size_t i = 0; ok && i < model.size(); ++i) {
    if (i == g) {
      const std::uint8_t key = 0x3A;
      ok = sink.put(proto::Bytes(&key, 1)) && sink.put_varint(graph_len) && put_graph(sink);
    } else {
      ok = sink.put(model[i].raw);
    }
  }
  if (!ok) return std::unexpected(proto::WriteError{model_len(model, graph_len), region.size()});
  return {};
}

}  // namespace lumra::runtime::detail
