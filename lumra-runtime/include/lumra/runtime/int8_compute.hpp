#pragma once

// Quantised matrix products (MatMulNBits) of a model's top-level graph asked to compute
// with 8-bit integer activations, by adding accuracy_level = 4 to every such node that
// does not name a level yet. An edit of the wire bytes: nothing else moves.

#include <optional>

#include "lumra/runtime/buffer.hpp"
#include "lumra/runtime/proto.hpp"

namespace lumra::runtime::int8_compute {

// The rewritten model, or nothing when no node needs the attribute or the model or its
// graph does not parse (load the file unchanged then).
std::optional<Buffer> with_int8_compute(proto::Bytes model);

}  // namespace lumra::runtime::int8_compute
