#include "lumra/runtime/projection.hpp"

#include <algorithm>
#include <unordered_map>

#include "model_writer.hpp"

namespace lumra::runtime::projection {
namespace {

using proto::Bytes;
using proto::Field;

// GraphProto
constexpr std::uint64_t kNode = 1, kInitializer = 5, kOutput = 12, kValueInfo = 13;
// NodeProto
constexpr std::uint64_t kInput = 1, kNodeOutput = 2, kOpType = 4, kAttribute = 5;
// AttributeProto
constexpr std::uint64_t kAttrName = 1, kAttrGraph = 6, kAttrInts = 8, kAttrGraphs = 11;
// TensorProto
constexpr std::uint64_t kDims = 1, kDataType = 2, kName = 8, kRawData = 9, kExternalData = 13,
                        kDataLocation = 14, kExternal = 1;
// TensorProto.DataType
constexpr std::uint64_t kFloat = 1, kUint8 = 2, kInt8 = 3;
// ValueInfoProto
constexpr std::uint64_t kValueName = 1;

constexpr std::size_t kBlock = 64;
// Subgraphs nest inside node attributes. Exporters nest a few levels; a model nested
// deeper is refused, since walking it would exhaust the stack and take quadratic time.
constexpr int kMaxGraphDepth = 64;

bool reads_at(Bytes message, MessageKind kind, std::set<std::string>& names, int depth);
std::optional<std::vector<Piece>> edit_graph(const std::vector<Field>& graph,
                                             const StoredInitializers& stored,
                                             std::set<std::string>& used, int depth);

std::string with(std::string_view base, std::string_view suffix) {
  std::string s(base);
  s += suffix;
  return s;
}

struct Node {
  std::string op_type;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::optional<std::vector<std::uint64_t>> perm;
  Bytes bytes;
  std::set<std::string> read;
};

// The ints of an attribute named "perm", nothing-but-valid when it is another one.
enum class PermRead { NotPerm, Perm, Bad };

PermRead read_perm(Bytes attribute, std::vector<std::uint64_t>& ints) {
  auto f = proto::fields(attribute);
  if (!f) return PermRead::Bad;
  auto name = proto::first_bytes(*f, kAttrName);
  if (!name || proto::as_chars(*name) != "perm") return PermRead::NotPerm;
  for (const Field& field : *f) {
    if (field.number != kAttrInts) continue;
    if (const auto* v = field.varint()) {
      ints.push_back(*v);
    } else if (const auto* packed = field.bytes()) {
      auto values = proto::packed_varints(*packed);
      if (!values) return PermRead::Bad;
      ints.insert(ints.end(), values->begin(), values->end());
    } else {
      return PermRead::Bad;
    }
  }
  return PermRead::Perm;
}

std::optional<Node> parse_node(Bytes bytes, int depth) {
  auto f = proto::fields(bytes);
  if (!f) return std::nullopt;
  Node node;
  node.bytes = bytes;
  bool has_op_type = false;
  for (const Field& field : *f) {
    const Bytes* payload = field.bytes();
    if (payload == nullptr) continue;
    if (field.number == kInput || field.number == kNodeOutput ||
        (field.number == kOpType && !has_op_type)) {
      auto s = proto::text(*payload);
      if (!s) return std::nullopt;
      if (field.number == kInput) {
        node.inputs.push_back(std::move(*s));
      } else if (field.number == kNodeOutput) {
        node.outputs.push_back(std::move(*s));
      } else {
        node.op_type = std::move(*s);
        has_op_type = true;
      }
    } else if (field.number == kAttribute) {
      std::vector<std::uint64_t> ints;
      const PermRead r = read_perm(*payload, ints);
      if (r == PermRead::Bad) return std::nullopt;
      if (r == PermRead::Perm && !node.perm) node.perm = std::move(ints);
    }
  }
  if (!reads_at(bytes, MessageKind::Node, node.read, depth)) return std::nullopt;
  return node;
}

bool product_of_dims_is_one(const std::vector<std::uint64_t>& dims) {
  std::uint64_t p = 1;
  for (std::uint64_t d : dims) {
    if (__builtin_mul_overflow(p, d, &p)) return false;
  }
  return p == 1;
}

const Stored* find(const StoredInitializers& stored, const std::string& name) {
  auto it = stored.find(name);
  return it == stored.end() ? nullptr : &it->second;
}

bool weight_check(const StoredInitializers& stored, std::string_view x) {
  const Stored* q = find(stored, with(x, "_quantized"));
  const Stored* scale = find(stored, with(x, "_scale"));
  const Stored* zero = find(stored, with(x, "_zero_point"));
  if (!q || !scale || !zero) return false;
  if (q->dims.size() != 2 || (q->data_type != kUint8 && q->data_type != kInt8)) return false;
  if (scale->data_type != kFloat || !product_of_dims_is_one(scale->dims)) return false;
  return zero->data_type == q->data_type && product_of_dims_is_one(zero->dims);
}

bool plain_transpose(const Node& n) {
  return n.op_type == "Transpose" && n.inputs.size() == 1 &&
         (!n.perm || *n.perm == std::vector<std::uint64_t>{1, 0});
}

std::optional<std::vector<std::uint8_t>> rebuild_node(const Node& node,
                                                      const StoredInitializers& stored,
                                                      std::set<std::string>& used, int depth) {
  auto f = proto::fields(node.bytes);
  if (!f) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(node.bytes.size() + 16);
  for (const Field& field : *f) {
    if (field.number != kAttribute || !field.bytes()) {
      proto::put_bytes(out, field.raw);
      continue;
    }
    auto af = proto::fields(*field.bytes());
    if (!af) return std::nullopt;
    std::vector<std::uint8_t> attribute;
    for (const Field& a : *af) {
      if ((a.number != kAttrGraph && a.number != kAttrGraphs) || !a.bytes()) {
        proto::put_bytes(attribute, a.raw);
        continue;
      }
      auto graph = proto::fields(*a.bytes());
      if (!graph) return std::nullopt;
      auto pieces = edit_graph(*graph, stored, used, depth + 1);
      if (!pieces) return std::nullopt;
      std::vector<std::uint8_t> sub;
      for (const Piece& p : *pieces) write_to(p, sub);
      proto::put_message(attribute, a.number, sub);
    }
    proto::put_message(out, kAttribute, attribute);
  }
  return out;
}

// The C x R transpose of an R x C byte matrix, appended to `out`, in cache-sized blocks.
void append_transposed(Bytes src, std::uint64_t rows, std::uint64_t cols,
                       std::vector<std::uint8_t>& out) {
  const std::size_t base = out.size();
  out.resize(base + src.size());
  std::uint8_t* dst = out.data() + base;
  const auto r_n = static_cast<std::size_t>(rows), c_n = static_cast<std::size_t>(cols);
  for (std::size_t r0 = 0; r0 < r_n; r0 += kBlock) {
    const std::size_t r1 = std::min(r0 + kBlock, r_n);
    for (std::size_t c0 = 0; c0 < c_n; c0 += kBlock) {
      const std::size_t c1 = std::min(c0 + kBlock, c_n);
      for (std::size_t r = r0; r < r1; ++r) {
        const std::uint8_t* row = src.data() + r * c_n;
        for (std::size_t c = c0; c < c1; ++c) dst[c * r_n + r] = row[c];
      }
    }
  }
}

// The two new initializers of base name X: the transposed matrix and its zero point.
bool append_transposed_weight(const StoredInitializers& stored, const std::string& x,
                              std::vector<Piece>& pieces) {
  const Stored* q = find(stored, with(x, "_quantized"));
  const Stored* zero = find(stored, with(x, "_zero_point"));
  if (!q || !zero) return false;
  if (q->dims.size() != 2 || !q->raw_data || (q->data_type != kUint8 && q->data_type != kInt8)) {
    return false;
  }
  const std::uint64_t rows = q->dims[0], cols = q->dims[1];
  std::uint64_t n = 0;
  if (__builtin_mul_overflow(rows, cols, &n) || n != q->raw_data->size()) return false;

  Message tensor{kInitializer, {}};
  const std::string name = with(x, "_quantized_transposed");
  tensor.bytes.reserve(32 + name.size() + q->raw_data->size());
  proto::put_varint_field(tensor.bytes, kDims, cols);
  proto::put_varint_field(tensor.bytes, kDims, rows);
  proto::put_varint_field(tensor.bytes, kDataType, q->data_type);
  proto::put_message(tensor.bytes, kName, name);
  proto::put_varint(tensor.bytes, kRawData << 3 | 2);
  proto::put_varint(tensor.bytes, q->raw_data->size());
  append_transposed(*q->raw_data, rows, cols, tensor.bytes);
  pieces.emplace_back(std::move(tensor));

  auto zf = proto::fields(zero->tensor);
  if (!zf) return false;
  Message zero_point{kInitializer, {}};
  for (const Field& field : *zf) {
    if (field.number != kName) proto::put_bytes(zero_point.bytes, field.raw);
  }
  proto::put_message(zero_point.bytes, kName, with(x, "_quantized_transposed_zero_point"));
  pieces.emplace_back(std::move(zero_point));
  return true;
}

void put_piece(const Piece& piece, auto&& put_raw, auto&& put_message) {
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, Copied> || std::is_same_v<T, CopiedInitializer>) {
          put_raw(p.raw);
        } else if constexpr (std::is_same_v<T, NodePiece>) {
          put_message(kNode, Bytes(p.bytes));
        } else {
          put_message(p.number, Bytes(p.bytes));
        }
      },
      piece);
}

}  // namespace

std::size_t piece_len(const Piece& piece) {
  std::size_t n = 0;
  put_piece(
      piece, [&](Bytes raw) { n = raw.size(); },
      [&](std::uint64_t number, Bytes b) { n = proto::message_len(number, b.size()); });
  return n;
}

void write_to(const Piece& piece, std::vector<std::uint8_t>& out) {
  put_piece(
      piece, [&](Bytes raw) { proto::put_bytes(out, raw); },
      [&](std::uint64_t number, Bytes b) { proto::put_message(out, number, b); });
}

std::optional<Stored> Stored::read(Bytes tensor) {
  auto f = proto::fields(tensor);
  if (!f) return std::nullopt;
  Stored s;
  s.tensor = tensor;
  for (const Field& field : *f) {
    switch (field.number) {
      case kDims:
        if (const auto* v = field.varint()) {
          s.dims.push_back(*v);
        } else if (const auto* packed = field.bytes()) {
          auto values = proto::packed_varints(*packed);
          if (!values) return std::nullopt;
          s.dims.insert(s.dims.end(), values->begin(), values->end());
        }
        break;
      case kDataType:
        if (const auto* v = field.varint()) s.data_type = *v;
        break;
      case kName:
        if (const auto* b = field.bytes()) {
          auto name = proto::text(*b);
          if (!name) return std::nullopt;
          s.name = std::move(*name);
        }
        break;
      case kRawData:
        if (const auto* b = field.bytes()) s.raw_data = *b;
        break;
      case kExternalData:
        return std::nullopt;
      case kDataLocation:
        if (const auto* v = field.varint(); v && *v == kExternal) return std::nullopt;
        break;
      default:
        break;
    }
  }
  return s;
}

namespace {

bool reads_at(Bytes message, MessageKind kind, std::set<std::string>& names, int depth) {
  auto f = proto::fields(message);
  if (!f) return false;
  for (const Field& field : *f) {
    const Bytes* payload = field.bytes();
    if (payload == nullptr) continue;
    switch (kind) {
      case MessageKind::Node:
        if (field.number == kInput) {
          auto name = proto::text(*payload);
          if (!name) return false;
          names.insert(std::move(*name));
        } else if (field.number == kAttribute &&
                   !reads_at(*payload, MessageKind::Attribute, names, depth)) {
          return false;
        }
        break;
      case MessageKind::Attribute:
        if ((field.number == kAttrGraph || field.number == kAttrGraphs) &&
            (depth >= kMaxGraphDepth ||
             !reads_at(*payload, MessageKind::Graph, names, depth + 1))) {
          return false;
        }
        break;
      case MessageKind::Graph:
        if (field.number == kNode && !reads_at(*payload, MessageKind::Node, names, depth)) {
          return false;
        }
        break;
    }
  }
  return true;
}

}  // namespace

bool reads(Bytes message, MessageKind kind, std::set<std::string>& names) {
  return reads_at(message, kind, names, 0);
}

std::optional<std::string> name_of(Bytes value_info) {
  auto f = proto::fields(value_info);
  if (!f) return std::nullopt;
  for (const Field& field : *f) {
    if (field.number != kValueName || !field.bytes()) continue;
    if (auto name = proto::text(*field.bytes())) return name;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> product(std::string_view op_type, const std::vector<std::string>& inputs,
                                  const std::vector<std::string>& outputs, bool cast) {
  static constexpr std::uint8_t kToFloat[] = {0x0A, 0x02, 't', 'o', 0x18, 0x01, 0xA0, 0x01, 0x02};
  std::vector<std::uint8_t> out;
  for (const auto& in : inputs) proto::put_message(out, kInput, in);
  for (const auto& o : outputs) proto::put_message(out, kNodeOutput, o);
  proto::put_message(out, kOpType, op_type);
  if (cast) proto::put_message(out, kAttribute, Bytes(kToFloat));
  return out;
}

std::optional<std::vector<Piece>> edit_nodes(const std::vector<Field>& graph,
                                             const StoredInitializers& stored,
                                             std::set<std::string>& used) {
  return edit_graph(graph, stored, used, 0);
}

namespace {

std::optional<std::vector<Piece>> edit_graph(const std::vector<Field>& graph,
                                             const StoredInitializers& stored,
                                             std::set<std::string>& used, int depth) {
  if (depth > kMaxGraphDepth) return std::nullopt;
  std::vector<Node> nodes;
  for (const Field& field : graph) {
    if (field.number != kNode || !field.bytes()) continue;
    auto node = parse_node(*field.bytes(), depth);
    if (!node) return std::nullopt;
    nodes.push_back(std::move(*node));
  }

  std::unordered_map<std::string, std::size_t> read_count;
  std::unordered_map<std::string, const Node*> producer;
  for (const Node& n : nodes) {
    for (const auto& name : n.read) ++read_count[name];
    std::unordered_map<std::string_view, int> seen;
    for (const auto& in : n.inputs) {
      if (seen[in]++ > 0) ++read_count[in];
    }
    for (const auto& out : n.outputs) producer[out] = &n;
  }
  auto count_of = [&](const std::string& name) {
    auto it = read_count.find(name);
    return it == read_count.end() ? std::size_t{0} : it->second;
  };
  auto producer_of = [&](const std::string& name) -> const Node* {
    auto it = producer.find(name);
    return it == producer.end() ? nullptr : it->second;
  };

  std::set<std::string> dropped;
  std::unordered_map<std::string, std::pair<std::string, std::string>> replacements;
  for (const Node& n : nodes) {
    if (n.op_type != "MatMul" || n.inputs.size() != 2 || n.outputs.size() != 1) continue;
    const std::string& a = n.inputs[0];
    const std::string& b = n.inputs[1];
    const Node* p = producer_of(b);
    if (p == nullptr || count_of(b) != 1) continue;
    if (plain_transpose(*p)) {
      const std::string& w = p->inputs[0];
      const Stored* weight = find(stored, w);
      const Stored* q = find(stored, with(w, "_quantized"));
      if (weight && weight->data_type == kFloat && weight_check(stored, w) && q &&
          q->dims == weight->dims) {
        dropped.insert(b);
        replacements[n.outputs[0]] = {a, w};
      }
    } else if (p->op_type == "DequantizeLinear" && p->inputs.size() == 3) {
      const std::string& t = p->inputs[0];
      const Node* q = producer_of(t);
      if (q == nullptr || count_of(t) != 1 || !plain_transpose(*q)) continue;
      const std::string& source = q->inputs[0];
      constexpr std::string_view kSuffix = "_quantized";
      if (source.size() < kSuffix.size() || !source.ends_with(kSuffix)) continue;
      const std::string x = source.substr(0, source.size() - kSuffix.size());
      if (p->inputs[1] == with(x, "_scale") && p->inputs[2] == with(x, "_zero_point") &&
          weight_check(stored, x)) {
        dropped.insert(b);
        dropped.insert(t);
        replacements[n.outputs[0]] = {a, x};
      }
    }
  }

  std::vector<Piece> pieces;
  pieces.reserve(graph.size() + 4 * replacements.size());
  std::size_t next_node = 0;
  for (const Field& field : graph) {
    const Bytes* payload = field.bytes();
    if (payload == nullptr) {
      pieces.emplace_back(Copied{field.raw});
      continue;
    }
    if (field.number == kInitializer) {
      auto s = Stored::read(*payload);
      pieces.emplace_back(CopiedInitializer{field.raw, s ? s->name : std::string()});
    } else if (field.number == kValueInfo) {
      auto name = name_of(*payload);
      if (!name || !dropped.contains(*name)) pieces.emplace_back(Copied{field.raw});
    } else if (field.number == kNode) {
      const Node& n = nodes[next_node++];
      if (!n.outputs.empty() &&
          std::ranges::all_of(n.outputs, [&](const auto& o) { return dropped.contains(o); })) {
        continue;
      }
      auto r = n.outputs.empty() ? replacements.end() : replacements.find(n.outputs[0]);
      if (r != replacements.end()) {
        const std::string& y = r->first;
        const auto& [a, x] = r->second;
        used.insert(x);
        const auto yq = with(y, "_x_quantized"), ys = with(y, "_x_scale"),
                   yz = with(y, "_x_zero_point");
        pieces.emplace_back(NodePiece{product("DynamicQuantizeLinear", {a}, {yq, ys, yz}, false)});
        pieces.emplace_back(NodePiece{product(
            "MatMulInteger",
            {yq, with(x, "_quantized_transposed"), yz, with(x, "_quantized_transposed_zero_point")},
            {with(y, "_integer")}, false)});
        pieces.emplace_back(
            NodePiece{product("Cast", {with(y, "_integer")}, {with(y, "_unscaled")}, true)});
        pieces.emplace_back(
            NodePiece{product("Mul", {ys, with(x, "_scale")}, {with(y, "_scale")}, false)});
        pieces.emplace_back(
            NodePiece{product("Mul", {with(y, "_unscaled"), with(y, "_scale")}, {y}, false)});
      } else {
        auto rebuilt = rebuild_node(n, stored, used, depth);
        if (!rebuilt) return std::nullopt;
        pieces.emplace_back(NodePiece{std::move(*rebuilt)});
      }
    } else {
      pieces.emplace_back(Copied{field.raw});
    }
  }
  return pieces;
}

}  // namespace

std::optional<Projected> once(Bytes model) {
  auto read = detail::read_model_graph(model);
  if (!read) return std::nullopt;
  const std::vector<Field>& graph = read->graph;

  StoredInitializers stored;
  for (const Field& field : graph) {
    if (field.number != kInitializer || !field.bytes()) continue;
    if (auto s = Stored::read(*field.bytes())) {
      std::string name = s->name;
      stored.insert_or_assign(std::move(name), std::move(*s));
    }
  }

  std::set<std::string> used;
  auto pieces = edit_nodes(graph, stored, used);
  if (!pieces || used.empty()) return std::nullopt;

  std::set<std::string> still_read;
  for (const Piece& p : *pieces) {
    if (const auto* node = std::get_if<NodePiece>(&p)) {
      if (!reads(node->bytes, MessageKind::Node, still_read)) return std::nullopt;
    }
  }
  for (const Field& field : graph) {
    if (field.number != kOutput || !field.bytes()) continue;
    if (auto name = name_of(*field.bytes())) still_read.insert(std::move(*name));
  }
  std::erase_if(*pieces, [&](const Piece& p) {
    const auto* init = std::get_if<CopiedInitializer>(&p);
    if (init == nullptr || !used.contains(init->name) || still_read.contains(init->name)) {
      return false;
    }
    const Stored* s = find(stored, init->name);
    return s != nullptr && s->data_type == kFloat;
  });
  for (const std::string& x : used) {
    if (!append_transposed_weight(stored, x, *pieces)) return std::nullopt;
  }

  std::size_t graph_len = 0;
  for (const Piece& p : *pieces) graph_len += piece_len(p);
  return Projected(std::move(read->model), std::move(*pieces), graph_len);
}

std::size_t Projected::len() const { return detail::model_len(model_, graph_len_); }

std::expected<void, proto::WriteError> Projected::write_to(std::span<std::uint8_t> sink) const {
  return detail::write_model(model_, graph_len_, sink, [&](proto::Sink& out) {
    for (const Piece& p : pieces_) {
      bool ok = true;
      put_piece(
          p, [&](Bytes raw) { ok = out.put(raw); },
          [&](std::uint64_t number, Bytes b) { ok = out.put_message(number, b); });
      if (!ok) return false;
    }
    return true;
  });
}

}  // namespace lumra::runtime::projection
