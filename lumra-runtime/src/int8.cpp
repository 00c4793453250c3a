#include "lumra/runtime/int8.hpp"

#include <cstring>
#include <utility>

namespace lumra::runtime::int8 {
namespace {

using proto::Bytes;
using proto::Field;

// ModelProto, GraphProto, NodeProto, AttributeProto
constexpr std::uint64_t kModelGraph = 7, kNode = 1, kInitializer = 5, kInput = 1, kOpType = 4,
                        kAttribute = 5, kAttrGraph = 6, kAttrGraphs = 11;
// TensorProto
constexpr std::uint64_t kDataType = 2, kInt32Data = 5, kName = 8, kRawData = 9, kExternalData = 13,
                        kDataLocation = 14, kExternal = 1;
constexpr std::uint64_t kInt8 = 3, kUint8 = 2;
// Subgraphs nest inside node attributes. Exporters nest a few levels; a model nested
// deeper is refused, since walking it would exhaust the stack and take quadratic time.
constexpr int kMaxGraphDepth = 64;

// Graph depth of a message nested in one of `kind` at `depth`; -1 past the limit.
int nested_depth(MessageKind kind, MessageKind inner, int depth) {
  if (inner != MessageKind::Graph || kind == MessageKind::Model) return depth;
  return depth >= kMaxGraphDepth ? -1 : depth + 1;
}

bool put_varint_field(proto::Sink& out, std::uint64_t number, std::uint64_t value) {
  return out.put_varint(number << 3) && out.put_varint(value);
}

bool has_varint(const std::vector<Field>& f, std::uint64_t number, std::uint64_t value) {
  for (const Field& field : f) {
    if (field.number == number && field.varint() && *field.varint() == value) return true;
  }
  return false;
}

std::optional<std::string> tensor_name(const std::vector<Field>& f) {
  auto name = proto::first_bytes(f, kName);
  if (!name) return std::nullopt;
  return proto::text(*name);
}

bool is_integer_product(const std::optional<std::string>& op_type) {
  return op_type == "MatMulInteger" || op_type == "ConvInteger";
}

// A signed 8-bit value read from an int32 varint (negative ones are sign-extended to 64
// bits), shifted to its unsigned form.
std::optional<std::uint64_t> shifted(std::uint64_t v) {
  const auto s = static_cast<std::int64_t>(v);
  if (s < -128 || s > 127) return std::nullopt;
  return static_cast<std::uint64_t>(s + 128);
}

// Writes the rewritten message into `out` (when given) and returns its length, so that
// every length prefix is known before its payload is written and nothing is copied twice.
class Writer {
 public:
  explicit Writer(const std::set<std::string>& convert) : convert_(convert) {}

  std::optional<std::size_t> emit(Bytes message, MessageKind kind, proto::Sink* out,
                                  int depth = 0) {
    auto f = proto::fields(message);
    if (!f) return std::nullopt;
    if (kind == MessageKind::Tensor) return emit_tensor(*f, message, out);
    std::size_t n = 0;
    for (const Field& field : *f) {
      const auto inner = nested(kind, field);
      if (!inner) {
        n += field.raw.size();
        if (out && !out->put(field.raw)) return std::nullopt;
        continue;
      }
      const int inner_depth = nested_depth(kind, *inner, depth);
      if (inner_depth < 0) return std::nullopt;
      auto len = emit(*field.bytes(), *inner, nullptr, inner_depth);
      if (!len) return std::nullopt;
      n += proto::message_len(field.number, *len);
      if (out) {
        if (!out->put_varint(field.number << 3 | 2) || !out->put_varint(*len) ||
            !emit(*field.bytes(), *inner, out, inner_depth)) {
          return std::nullopt;
        }
      }
    }
    return n;
  }

 private:
  static std::optional<MessageKind> nested(MessageKind kind, const Field& field) {
    if (!field.bytes()) return std::nullopt;
    switch (kind) {
      case MessageKind::Model:
        if (field.number == kModelGraph) return MessageKind::Graph;
        break;
      case MessageKind::Graph:
        if (field.number == kNode) return MessageKind::Node;
        if (field.number == kInitializer) return MessageKind::Tensor;
        break;
      case MessageKind::Node:
        if (field.number == kAttribute) return MessageKind::Attribute;
        break;
      case MessageKind::Attribute:
        if (field.number == kAttrGraph || field.number == kAttrGraphs) return MessageKind::Graph;
        break;
      case MessageKind::Tensor:
        break;
    }
    return std::nullopt;
  }

  std::optional<std::size_t> emit_tensor(const std::vector<Field>& f, Bytes message,
                                         proto::Sink* out) {
    auto name = tensor_name(f);
    if (!name || !convert_.contains(*name) || !has_varint(f, kDataType, kInt8)) {
      if (out && !out->put(message)) return std::nullopt;
      return message.size();
    }
    std::size_t n = 0;
    for (const Field& field : f) {
      if (field.number == kDataType && field.varint()) {
        n += 2;
        if (out && !put_varint_field(*out, kDataType, kUint8)) return std::nullopt;
      } else if (field.number == kInt32Data && field.varint()) {
        auto v = shifted(*field.varint());
        if (!v) return std::nullopt;
        n += 1 + proto::varint_len(*v);
        if (out && !put_varint_field(*out, kInt32Data, *v)) return std::nullopt;
      } else if (field.number == kInt32Data && field.bytes()) {
        auto values = proto::packed_varints(*field.bytes());
        if (!values) return std::nullopt;
        std::size_t len = 0;
        for (auto& v : *values) {
          auto s = shifted(v);
          if (!s) return std::nullopt;
          v = *s;
          len += proto::varint_len(v);
        }
        n += proto::message_len(kInt32Data, len);
        if (out) {
          if (!out->put_varint(kInt32Data << 3 | 2) || !out->put_varint(len)) return std::nullopt;
          for (auto v : *values) {
            if (!out->put_varint(v)) return std::nullopt;
          }
        }
      } else if (field.number == kRawData && field.bytes()) {
        const Bytes raw = *field.bytes();
        n += proto::message_len(kRawData, raw.size());
        if (out) {
          if (!out->put_varint(kRawData << 3 | 2) || !out->put_varint(raw.size())) {
            return std::nullopt;
          }
          auto dst = out->take(raw.size());
          if (!dst) return std::nullopt;
          // Each signed byte plus 128.
          for (std::size_t i = 0; i < raw.size(); ++i) (*dst)[i] = raw[i] ^ 0x80;
        }
      } else {
        n += field.raw.size();
        if (out && !out->put(field.raw)) return std::nullopt;
      }
    }
    return n;
  }

  const std::set<std::string>& convert_;
};

bool walk_at(Bytes message, MessageKind kind, Seen& seen, int depth) {
  auto f = proto::fields(message);
  if (!f) return false;
  switch (kind) {
    case MessageKind::Model:
      for (const Field& field : *f) {
        if (field.number == kModelGraph && field.bytes() &&
            !walk_at(*field.bytes(), MessageKind::Graph, seen, depth)) {
          return false;
        }
      }
      return true;
    case MessageKind::Graph:
      for (const Field& field : *f) {
        if (!field.bytes()) continue;
        if (field.number == kNode && !walk_at(*field.bytes(), MessageKind::Node, seen, depth)) {
          return false;
        }
        if (field.number == kInitializer &&
            !walk_at(*field.bytes(), MessageKind::Tensor, seen, depth)) {
          return false;
        }
      }
      return true;
    case MessageKind::Node: {
      std::optional<std::string> op_type;
      std::vector<std::string> inputs;
      for (const Field& field : *f) {
        if (!field.bytes()) continue;
        if (field.number == kOpType && !op_type) {
          op_type = proto::text(*field.bytes());
        } else if (field.number == kInput) {
          auto name = proto::text(*field.bytes());
          if (!name) return false;
          inputs.push_back(std::move(*name));
        }
      }
      if (is_integer_product(op_type)) {
        if (inputs.size() < 2) return false;
        std::optional<std::string> zero_point;
        if (inputs.size() >= 4 && !inputs[3].empty()) zero_point = inputs[3];
        seen.pairs.emplace_back(inputs[1], std::move(zero_point));
        for (std::size_t i = 0; i < inputs.size(); i += 2) seen.other_reads.insert(inputs[i]);
      } else {
        seen.other_reads.insert(inputs.begin(), inputs.end());
      }
      for (const Field& field : *f) {
        if (field.number == kAttribute && field.bytes() &&
            !walk_at(*field.bytes(), MessageKind::Attribute, seen, depth)) {
          return false;
        }
      }
      return true;
    }
    case MessageKind::Attribute:
      for (const Field& field : *f) {
        if ((field.number == kAttrGraph || field.number == kAttrGraphs) && field.bytes() &&
            (depth >= kMaxGraphDepth ||
             !walk_at(*field.bytes(), MessageKind::Graph, seen, depth + 1))) {
          return false;
        }
      }
      return true;
    case MessageKind::Tensor: {
      if (!has_varint(*f, kDataType, kInt8)) return true;
      auto name = tensor_name(*f);
      if (!name) return false;
      for (const Field& field : *f) {
        if (field.number == kExternalData ||
            (field.number == kDataLocation && field.varint() && *field.varint() == kExternal)) {
          seen.external = true;
        }
      }
      seen.int8_names.insert(std::move(*name));
      return true;
    }
  }
  return false;
}

}  // namespace

bool walk(Bytes message, MessageKind kind, Seen& seen) { return walk_at(message, kind, seen, 0); }

std::optional<Buffer> rewrite(Bytes message, MessageKind kind,
                              const std::set<std::string>& convert) {
  Writer writer(convert);
  auto len = writer.emit(message, kind, nullptr);
  if (!len) return std::nullopt;
  auto buffer = Buffer::zeroed(*len);
  if (!buffer) return std::nullopt;
  proto::Sink sink(buffer->bytes_mut());
  if (!writer.emit(message, kind, &sink) || sink.written() != *len) return std::nullopt;
  return std::move(*buffer);
}

std::optional<Buffer> unsaturated(Bytes model) {
  Seen seen;
  if (!walk(model, MessageKind::Model, seen) || seen.external) return std::nullopt;

  std::set<std::string> convert;
  for (const auto& [weight, zero_point] : seen.pairs) {
    for (const std::string* name : {&weight, zero_point ? &*zero_point : nullptr}) {
      if (name && seen.int8_names.contains(*name) && !seen.other_reads.contains(*name)) {
        convert.insert(*name);
      }
    }
  }
  // A weight moves only together with its zero point, or the differences would change.
  for (bool removed = true; removed;) {
    removed = false;
    for (const auto& [weight, zero_point] : seen.pairs) {
      if (convert.contains(weight) && zero_point && convert.contains(*zero_point)) continue;
      removed |= convert.erase(weight) > 0;
      if (zero_point) removed |= convert.erase(*zero_point) > 0;
    }
  }
  if (convert.empty()) return std::nullopt;
  return rewrite(model, MessageKind::Model, convert);
}

}  // namespace lumra::runtime::int8
