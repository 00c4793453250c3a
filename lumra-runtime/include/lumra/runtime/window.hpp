#pragma once

// Short encoder windows: an encoder exported for a fixed 30 s window rewritten to take
// any even number of frames up to it, with the positional-embedding rows it needs fed
// through an input of their own.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lumra/runtime/proto.hpp"

namespace lumra::runtime::window {

// A rebuilt message, written as a length-delimited field of `number`.
struct Rebuilt {
  std::uint64_t number = 0;
  std::vector<std::uint8_t> bytes;
};

// One field of the new graph: a field copied unchanged (its raw bytes) or rebuilt.
using Piece = std::variant<proto::Bytes, Rebuilt>;

// The positional-embedding table of the encoder.
struct Positions {
  std::string name;
  std::vector<std::uint8_t> data;  // raw rows, FLOAT or FLOAT16 little-endian
  std::uint64_t width = 0;
  bool half = false;
};

// The rewritten model: views into the input bytes, which must outlive it, plus the
// rebuilt messages.
class Rewrite {
 public:
  Rewrite(std::vector<proto::Field> model, std::vector<Piece> pieces, Positions positions,
          std::size_t graph_len)
      : model_(std::move(model)),
        pieces_(std::move(pieces)),
        positions_(std::move(positions)),
        graph_len_(graph_len) {}

  // Exact byte length of the rewritten model.
  std::size_t len() const;
  // Writes exactly len() bytes; fails when the sink is smaller.
  [[nodiscard]] std::expected<void, proto::WriteError> write_to(std::span<std::uint8_t> sink) const;

  const Positions& positions() const { return positions_; }
  const std::vector<Piece>& pieces() const { return pieces_; }

 private:
  std::vector<proto::Field> model_;
  std::vector<Piece> pieces_;
  Positions positions_;
  std::size_t graph_len_;
};

enum class Dim { Last, Second };

// The encoder rewritten for short windows, or nothing when it is not of that form.
std::optional<Rewrite> rewrite(proto::Bytes model);

// The dims of a ValueInfoProto's tensor shape, each fixed or absent.
std::optional<std::vector<std::optional<std::uint64_t>>> shape_dims(proto::Bytes value_info);
// The value's name and the fixed value of its last or second dimension.
std::optional<std::pair<std::string, std::uint64_t>> dim_at(proto::Bytes value_info, Dim dim);
std::optional<std::string> value_name(proto::Bytes value_info);
// The ValueInfoProto with that dimension, which must be `value`, made symbolic.
std::optional<std::vector<std::uint8_t>> open_dim(proto::Bytes value_info, Dim dim,
                                                  std::uint64_t value);
// A ValueInfoProto for the table input: [positions, width] of the table's type.
std::vector<std::uint8_t> table_input(std::string_view name, std::uint64_t data_type,
                                      std::uint64_t width);

}  // namespace lumra::runtime::window
