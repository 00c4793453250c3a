#include "lumra/runtime/proto.hpp"

#include <algorithm>
#include <cstring>

#include "lumra/base/text.hpp"

namespace lumra::runtime::proto {

std::optional<std::uint64_t> varint(Bytes bytes, std::size_t& pos) {
  std::uint64_t value = 0;
  std::size_t at = pos;
  for (int i = 0; i < 10; ++i) {
    if (at >= bytes.size()) return std::nullopt;
    const std::uint8_t b = bytes[at++];
    // Bits beyond 64 (the tenth byte holds only one) are dropped.
    value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) {
      pos = at;
      return value;
    }
  }
  return std::nullopt;
}

std::optional<std::vector<Field>> fields(Bytes message) {
  std::vector<Field> out;
  std::size_t pos = 0;
  while (pos < message.size()) {
    const std::size_t start = pos;
    auto key = varint(message, pos);
    if (!key) return std::nullopt;
    Field field;
    field.number = *key >> 3;
    const std::size_t remaining = message.size() - pos;
    switch (*key & 7) {
      case 0: {
        auto v = varint(message, pos);
        if (!v) return std::nullopt;
        field.value = *v;
        break;
      }
      case 1:
      case 5: {
        const std::size_t width = (*key & 7) == 1 ? 8 : 4;
        if (remaining < width) return std::nullopt;
        field.value = Fixed{message.subspan(pos, width)};
        pos += width;
        break;
      }
      case 2: {
        auto len = varint(message, pos);
        if (!len || *len > message.size() - pos) return std::nullopt;
        const auto n = static_cast<std::size_t>(*len);
        field.value = message.subspan(pos, n);
        pos += n;
        break;
      }
      default:
        return std::nullopt;
    }
    field.raw = message.subspan(start, pos - start);
    out.push_back(field);
  }
  return out;
}

std::optional<std::vector<std::uint64_t>> packed_varints(Bytes payload) {
  std::vector<std::uint64_t> out;
  std::size_t pos = 0;
  while (pos < payload.size()) {
    auto v = varint(payload, pos);
    if (!v) return std::nullopt;
    out.push_back(*v);
  }
  return out;
}

std::optional<std::uint64_t> first_varint(const std::vector<Field>& fields, std::uint64_t number) {
  for (const Field& f : fields) {
    if (f.number == number && f.varint()) return *f.varint();
  }
  return std::nullopt;
}

std::optional<Bytes> first_bytes(const std::vector<Field>& fields, std::uint64_t number) {
  for (const Field& f : fields) {
    if (f.number == number && f.bytes()) return *f.bytes();
  }
  return std::nullopt;
}

std::optional<std::string> text(Bytes bytes) {
  std::string s(as_chars(bytes));
  if (!base::text::is_valid_utf8(s)) return std::nullopt;
  return s;
}

std::size_t varint_len(std::uint64_t value) {
  std::size_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

std::size_t message_len(std::uint64_t number, std::size_t payload_len) {
  return varint_len(number << 3 | 2) + varint_len(payload_len) + payload_len;
}

void put_varint(std::vector<std::uint8_t>& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

void put_bytes(std::vector<std::uint8_t>& out, Bytes bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void put_message(std::vector<std::uint8_t>& out, std::uint64_t number, Bytes bytes) {
  put_varint(out, number << 3 | 2);
  put_varint(out, bytes.size());
  put_bytes(out, bytes);
}

void put_message(std::vector<std::uint8_t>& out, std::uint64_t number, std::string_view text) {
  put_message(out, number, as_bytes(text));
}

void put_varint_field(std::vector<std::uint8_t>& out, std::uint64_t number, std::uint64_t value) {
  put_varint(out, number << 3);
  put_varint(out, value);
}

std::string WriteError::message() const {
  return "output buffer too small: " + std::to_string(available) + " bytes for " +
         std::to_string(needed);
}

bool Sink::put(Bytes bytes) {
  const std::size_t n = std::min(bytes.size(), region_.size() - pos_);
  if (n != 0) std::memcpy(region_.data() + pos_, bytes.data(), n);
  pos_ += n;
  return n == bytes.size();
}

std::optional<std::span<std::uint8_t>> Sink::take(std::size_t n) {
  if (n > region_.size() - pos_) {
    pos_ = region_.size();
    return std::nullopt;
  }
  auto out = region_.subspan(pos_, n);
  pos_ += n;
  return out;
}

bool Sink::put_varint(std::uint64_t value) {
  std::uint8_t tmp[10];
  std::size_t n = 0;
  while (value >= 0x80) {
    tmp[n++] = static_cast<std::uint8_t>(value | 0x80);
    value >>= 7;
  }
  tmp[n++] = static_cast<std::uint8_t>(value);
  return put(Bytes(tmp, n));
}

bool Sink::put_message(std::uint64_t number, Bytes bytes) {
  return put_varint(number << 3 | 2) && put_varint(bytes.size()) && put(bytes);
}

}  // namespace lumra::runtime::proto
