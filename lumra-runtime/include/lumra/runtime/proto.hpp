#pragma once

// Protobuf wire fields, read flat and written back byte for byte, so that model files
// can be rewritten without decoding them into objects.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumra::runtime::proto {

using Bytes = std::span<const std::uint8_t>;

// A 64-bit or 32-bit field (wire types 1 and 5), not decoded.
struct Fixed {
  Bytes value;
};

// One field of a message, as views into the bytes that were read.
struct Field {
  std::uint64_t number = 0;
  // Varint (wire type 0), the payload of a length-delimited field (2), or Fixed.
  std::variant<std::uint64_t, Bytes, Fixed> value;
  // The whole field: key, length prefix and payload.
  Bytes raw;

  const std::uint64_t* varint() const { return std::get_if<std::uint64_t>(&value); }
  const Bytes* bytes() const { return std::get_if<Bytes>(&value); }
};

// The fields of a message in input order, or nothing unless the bytes are a
// well-formed flat sequence of fields.
std::optional<std::vector<Field>> fields(Bytes message);
// The varint at `pos`, moving `pos` behind it; nothing when malformed or at the end.
std::optional<std::uint64_t> varint(Bytes bytes, std::size_t& pos);
// All varints of a packed list; nothing when any is malformed.
std::optional<std::vector<std::uint64_t>> packed_varints(Bytes payload);
// The value of the first varint field of `number`.
std::optional<std::uint64_t> first_varint(const std::vector<Field>& fields, std::uint64_t number);
// The payload of the first length-delimited field of `number`.
std::optional<Bytes> first_bytes(const std::vector<Field>& fields, std::uint64_t number);
// An owned copy of valid UTF-8, else nothing.
std::optional<std::string> text(Bytes bytes);

inline Bytes as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_chars(Bytes b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
// Bytes of the shortest varint encoding of `value` (1 to 10).
std::size_t varint_len(std::uint64_t value);
// Length of a length-delimited field of `number` holding `payload_len` bytes.
std::size_t message_len(std::uint64_t number, std::size_t payload_len);

void put_varint(std::vector<std::uint8_t>& out, std::uint64_t value);
void put_bytes(std::vector<std::uint8_t>& out, Bytes bytes);
// A length-delimited field: key, length, bytes.
void put_message(std::vector<std::uint8_t>& out, std::uint64_t number, Bytes bytes);
void put_message(std::vector<std::uint8_t>& out, std::uint64_t number, std::string_view text);
// A varint field: key, value.
void put_varint_field(std::vector<std::uint8_t>& out, std::uint64_t number, std::uint64_t value);

// Why a rewritten model could not be written: the sink was too small.
struct [[nodiscard]] WriteError {
  std::size_t needed = 0;
  std::size_t available = 0;
  std::string message() const;
};

// A fixed region that writes fill from the start; a write that does not fit writes
// what fits, leaves the sink full and fails.
class Sink {
 public:
  explicit Sink(std::span<std::uint8_t> region) : region_(region) {}
  bool put(Bytes bytes);
  bool put_varint(std::uint64_t value);
  bool put_message(std::uint64_t number, Bytes bytes);
  // The next `n` bytes to fill in place, or nothing (and the sink full) when they do
  // not fit.
  std::optional<std::span<std::uint8_t>> take(std::size_t n);
  std::size_t written() const { return pos_; }
  std::size_t capacity() const { return region_.size(); }

 private:
  std::span<std::uint8_t> region_;
  std::size_t pos_ = 0;
};

}  // namespace lumra::runtime::proto
