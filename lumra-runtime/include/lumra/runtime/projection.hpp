#pragma once

// The output projection of a decoder transposed once at load: a MatMul that reads a
// transposed token-embedding matrix becomes a dynamically quantized integer product
// over a matrix stored pre-transposed.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lumra/runtime/proto.hpp"

namespace lumra::runtime::projection {

// A field copied unchanged (raw bytes, key included).
struct Copied {
  proto::Bytes raw;
};
// An initializer copied unchanged, with its name (empty when unreadable), so that a
// weight nothing reads any more can be dropped.
struct CopiedInitializer {
  proto::Bytes raw;
  std::string name;
};
// Owned NodeProto bytes, written as graph field 1.
struct NodePiece {
  std::vector<std::uint8_t> bytes;
};
// Owned bytes written as a length-delimited field of `number`.
struct Message {
  std::uint64_t number = 0;
  std::vector<std::uint8_t> bytes;
};
using Piece = std::variant<Copied, CopiedInitializer, NodePiece, Message>;

std::size_t piece_len(const Piece& piece);
void write_to(const Piece& piece, std::vector<std::uint8_t>& out);

// What is known of one top-level initializer.
struct Stored {
  std::string name;
  std::vector<std::uint64_t> dims;
  std::uint64_t data_type = 0;
  std::optional<proto::Bytes> raw_data;
  proto::Bytes tensor;  // the whole TensorProto

  // A TensorProto stored in the file; nothing when unreadable or stored outside it.
  static std::optional<Stored> read(proto::Bytes tensor);
};
using StoredInitializers = std::map<std::string, Stored, std::less<>>;

enum class MessageKind { Node, Attribute, Graph };
// Adds every name the message reads, subgraphs included; false when unreadable.
bool reads(proto::Bytes message, MessageKind kind, std::set<std::string>& names);
// The first name of a ValueInfoProto that is valid text.
std::optional<std::string> name_of(proto::Bytes value_info);
// A NodeProto of inputs, outputs and op_type, with `cast` the attribute to = FLOAT.
std::vector<std::uint8_t> product(std::string_view op_type, const std::vector<std::string>& inputs,
                                  const std::vector<std::string>& outputs, bool cast);
// Rebuilds the nodes of one graph; `used` gathers the weight base names replaced.
std::optional<std::vector<Piece>> edit_nodes(const std::vector<proto::Field>& graph,
                                             const StoredInitializers& stored,
                                             std::set<std::string>& used);

class Projected {
 public:
  Projected(std::vector<proto::Field> model, std::vector<Piece> pieces, std::size_t graph_len)
      : model_(std::move(model)), pieces_(std::move(pieces)), graph_len_(graph_len) {}

  std::size_t len() const;
  [[nodiscard]] std::expected<void, proto::WriteError> write_to(std::span<std::uint8_t> sink) const;
  const std::vector<Piece>& pieces() const { return pieces_; }

 private:
  std::vector<proto::Field> model_;
  std::vector<Piece> pieces_;
  std::size_t graph_len_;
};

// The decoder with its output projection transposed once, or nothing when no MatMul
// has that form (the model then loads unchanged).
std::optional<Projected> once(proto::Bytes model);

}  // namespace lumra::runtime::projection
