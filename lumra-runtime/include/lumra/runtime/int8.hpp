#pragma once

// Int8 weights of integer matrix products rewritten as uint8 shifted by 128, together
// with their zero points, so that no integer product can saturate.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lumra/runtime/buffer.hpp"
#include "lumra/runtime/proto.hpp"

namespace lumra::runtime::int8 {

enum class MessageKind { Model, Graph, Node, Attribute, Tensor };

// What one walk over a model gathers.
struct Seen {
  // (weight, zero point) of every MatMulInteger and ConvInteger node, in order.
  std::vector<std::pair<std::string, std::optional<std::string>>> pairs;
  std::set<std::string> int8_names;
  std::set<std::string> other_reads;
  bool external = false;
};

// The model with its convertible int8 weights as uint8, or nothing (load it unchanged).
std::optional<Buffer> unsaturated(proto::Bytes model);

// Fills `seen`; false when the model cannot be read.
bool walk(proto::Bytes message, MessageKind kind, Seen& seen);
// The message with the tensors named in `convert` rewritten, or nothing.
std::optional<Buffer> rewrite(proto::Bytes message, MessageKind kind,
                              const std::set<std::string>& convert);

}  // namespace lumra::runtime::int8
