#include "lumra/runtime/window.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "model_writer.hpp"

namespace lumra::runtime::window {
namespace {

using proto::Bytes;
using proto::Field;

// GraphProto
constexpr std::uint64_t kNode = 1, kInitializer = 5, kInput = 11, kOutput = 12, kValueInfo = 13;
// NodeProto
constexpr std::uint64_t kNodeInput = 1, kOpType = 4;
// TensorProto
constexpr std::uint64_t kDims = 1, kDataType = 2, kInt64Data = 7, kName = 8, kRawData = 9;
// TensorProto.DataType
constexpr std::uint64_t kFloat = 1, kInt64 = 7, kFloat16 = 10;
// ValueInfoProto, TypeProto, TypeProto.Tensor, TensorShapeProto, Dimension
constexpr std::uint64_t kValueName = 1, kValueType = 2, kTensorType = 1, kShape = 2, kDim = 1,
                        kDimValue = 1, kDimParam = 2;

struct Candidate {
  std::string name;
  std::vector<std::uint64_t> dims;
  std::uint64_t data_type = 0;
  Bytes raw;
};

struct Plan {
  std::optional<std::pair<std::string, std::uint64_t>> input;   // name, frames
  std::optional<std::pair<std::string, std::uint64_t>> output;  // name, positions
  // How often each name is an input of an Add, and of any node.
  std::unordered_map<std::string, std::size_t> add_inputs;
  std::unordered_map<std::string, std::size_t> node_inputs;
  std::set<std::string> reshape_shapes;
  std::vector<Candidate> candidates;
};

bool plan_node(Bytes node, Plan& plan) {
  auto f = proto::fields(node);
  if (!f) return false;
  std::optional<std::string> op_type;
  std::vector<std::string> inputs;
  for (const Field& field : *f) {
    const Bytes* payload = field.bytes();
    if (payload == nullptr) continue;
    if (field.number == kOpType && !op_type) {
      op_type = proto::text(*payload);
    } else if (field.number == kNodeInput) {
      auto name = proto::text(*payload);
      if (!name) return false;
      inputs.push_back(std::move(*name));
    }
  }
  if (op_type == "Add") {
    for (const std::string& name : inputs) ++plan.add_inputs[name];
  }
  if (op_type == "Reshape") {
    if (inputs.size() < 2) return false;
    plan.reshape_shapes.insert(inputs[1]);
  }
  for (std::string& name : inputs) ++plan.node_inputs[std::move(name)];
  return true;
}

bool plan_initializer(Bytes tensor, Plan& plan) {
  auto f = proto::fields(tensor);
  if (!f) return false;
  auto data_type = proto::first_varint(*f, kDataType);
  if (!data_type || (*data_type != kFloat && *data_type != kFloat16)) return true;
  Candidate c;
  c.data_type = *data_type;
  std::optional<std::string> name;
  std::optional<Bytes> raw;
  for (const Field& field : *f) {
    if (field.number == kDims) {
      if (const auto* v = field.varint()) {
        c.dims.push_back(*v);
      } else if (const auto* packed = field.bytes()) {
        auto values = proto::packed_varints(*packed);
        if (!values) return false;
        c.dims.insert(c.dims.end(), values->begin(), values->end());
      } else {
        return false;
      }
    } else if (field.number == kName && field.bytes() && !name) {
      name = proto::text(*field.bytes());
    } else if (field.number == kRawData && field.bytes() && !raw) {
      raw = *field.bytes();
    }
  }
  if (name && raw && c.dims.size() == 2) {
    c.name = std::move(*name);
    c.raw = *raw;
    plan.candidates.push_back(std::move(c));
  }
  return true;
}

std::size_t count(const std::unordered_map<std::string, std::size_t>& names,
                  const std::string& name) {
  const auto it = names.find(name);
  return it == names.end() ? 0 : it->second;
}

// The reshape shape with every positions count set to 0 (take it from the data), or
// the tensor unchanged (empty result) when it holds none; nothing when malformed.
std::optional<std::vector<std::uint8_t>> follow_input(const std::vector<Field>& tensor,
                                                      std::uint64_t positions) {
  std::vector<std::uint8_t> out;
  bool replaced = false;
  for (const Field& field : tensor) {
    const Bytes* payload = field.bytes();
    if (field.number == kInt64Data && payload) {
      auto values = proto::packed_varints(*payload);
      if (!values) return std::nullopt;
      std::vector<std::uint8_t> packed;
      for (std::uint64_t v : *values) {
        if (v == positions) {
          v = 0;
          replaced = true;
        }
        proto::put_varint(packed, v);
      }
      proto::put_message(out, kInt64Data, packed);
    } else if (field.number == kRawData && payload) {
      if (payload->size() % 8 != 0) return std::nullopt;
      std::vector<std::uint8_t> raw(payload->begin(), payload->end());
      for (std::size_t i = 0; i < raw.size(); i += 8) {
        std::uint64_t v = 0;
        for (int b = 0; b < 8; ++b) v |= static_cast<std::uint64_t>(raw[i + b]) << (8 * b);
        if (v == positions) {
          std::fill_n(raw.begin() + static_cast<std::ptrdiff_t>(i), 8, 0);
          replaced = true;
        }
      }
      proto::put_message(out, kRawData, raw);
    } else {
      proto::put_bytes(out, field.raw);
    }
  }
  if (!replaced) out.clear();
  return out;
}

std::optional<std::vector<std::uint8_t>> open_shape(Bytes shape, std::size_t index,
                                                    std::uint64_t value, std::string_view param) {
  auto f = proto::fields(shape);
  if (!f) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::size_t at = 0;
  bool opened = false;
  for (const Field& field : *f) {
    if (field.number != kDim) {
      proto::put_bytes(out, field.raw);
      continue;
    }
    if (at++ != index) {
      proto::put_bytes(out, field.raw);
      continue;
    }
    const Bytes* dim = field.bytes();
    if (dim == nullptr) return std::nullopt;
    auto df = proto::fields(*dim);
    if (!df || proto::first_varint(*df, kDimValue) != value) return std::nullopt;
    std::vector<std::uint8_t> symbolic;
    proto::put_message(symbolic, kDimParam, param);
    proto::put_message(out, kDim, symbolic);
    opened = true;
  }
  if (!opened) return std::nullopt;
  return out;
}

// Rebuilds every length-delimited field `number` of a message with `inner`.
template <class Inner>
std::optional<std::vector<std::uint8_t>> rebuild_each(Bytes message, std::uint64_t number,
                                                      Inner&& inner) {
  auto f = proto::fields(message);
  if (!f) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (const Field& field : *f) {
    if (field.number == number && field.bytes()) {
      auto rebuilt = inner(*field.bytes());
      if (!rebuilt) return std::nullopt;
      proto::put_message(out, number, *rebuilt);
    } else {
      proto::put_bytes(out, field.raw);
    }
  }
  return out;
}

std::size_t piece_len(const Piece& piece) {
  if (const auto* raw = std::get_if<Bytes>(&piece)) return raw->size();
  const auto& rebuilt = std::get<Rebuilt>(piece);
  return proto::message_len(rebuilt.number, rebuilt.bytes.size());
}

}  // namespace

std::optional<std::vector<std::optional<std::uint64_t>>> shape_dims(Bytes value_info) {
  auto vf = proto::fields(value_info);
  if (!vf) return std::nullopt;
  auto type = proto::first_bytes(*vf, kValueType);
  if (!type) return std::nullopt;
  auto tf = proto::fields(*type);
  if (!tf) return std::nullopt;
  auto tensor = proto::first_bytes(*tf, kTensorType);
  if (!tensor) return std::nullopt;
  auto tt = proto::fields(*tensor);
  if (!tt) return std::nullopt;
  auto shape = proto::first_bytes(*tt, kShape);
  if (!shape) return std::nullopt;
  auto sf = proto::fields(*shape);
  if (!sf) return std::nullopt;
  std::vector<std::optional<std::uint64_t>> dims;
  for (const Field& field : *sf) {
    if (field.number != kDim) continue;
    if (!field.bytes()) return std::nullopt;
    auto df = proto::fields(*field.bytes());
    if (!df) return std::nullopt;
    dims.push_back(proto::first_varint(*df, kDimValue));
  }
  return dims;
}

std::optional<std::string> value_name(Bytes value_info) {
  auto f = proto::fields(value_info);
  if (!f) return std::nullopt;
  auto name = proto::first_bytes(*f, kValueName);
  if (!name) return std::nullopt;
  return proto::text(*name);
}

std::optional<std::pair<std::string, std::uint64_t>> dim_at(Bytes value_info, Dim dim) {
  auto dims = shape_dims(value_info);
  if (!dims) return std::nullopt;
  std::optional<std::uint64_t> value;
  if (dim == Dim::Last && !dims->empty()) value = dims->back();
  if (dim == Dim::Second && dims->size() >= 2) value = (*dims)[1];
  if (!value) return std::nullopt;
  auto name = value_name(value_info);
  if (!name) return std::nullopt;
  return std::pair{std::move(*name), *value};
}

std::optional<std::vector<std::uint8_t>> open_dim(Bytes value_info, Dim dim, std::uint64_t value) {
  auto dims = shape_dims(value_info);
  if (!dims || dims->empty()) return std::nullopt;
  const std::size_t last = dims->size() - 1;
  const std::size_t index = dim == Dim::Second ? 1 : last;
  const std::string_view param = index == last ? "frames" : "positions";
  return rebuild_each(value_info, kValueType, [&](Bytes type) {
    return rebuild_each(type, kTensorType, [&](Bytes tensor) {
      return rebuild_each(tensor, kShape,
                          [&](Bytes shape) { return open_shape(shape, index, value, param); });
    });
  });
}

std::vector<std::uint8_t> table_input(std::string_view name, std::uint64_t data_type,
                                      std::uint64_t width) {
  std::vector<std::uint8_t> positions_dim, width_dim, shape, tensor, type, out;
  proto::put_message(positions_dim, kDimParam, "positions");
  proto::put_varint_field(width_dim, kDimValue, width);
  proto::put_message(shape, kDim, positions_dim);
  proto::put_message(shape, kDim, width_dim);
  proto::put_varint_field(tensor, 1, data_type);
  proto::put_message(tensor, kShape, shape);
  proto::put_message(type, kTensorType, tensor);
  proto::put_message(out, kValueName, name);
  proto::put_message(out, kValueType, type);
  return out;
}

std::optional<Rewrite> rewrite(Bytes model) {
  auto read = detail::read_model_graph(model);
  if (!read) return std::nullopt;
  const std::vector<Field>& graph = read->graph;

  Plan plan;
  for (const Field& field : graph) {
    const Bytes* payload = field.bytes();
    if (payload == nullptr) continue;
    if (field.number == kNode) {
      if (!plan_node(*payload, plan)) return std::nullopt;
    } else if (field.number == kInitializer) {
      if (!plan_initializer(*payload, plan)) return std::nullopt;
    } else if (field.number == kInput && !plan.input) {
      auto at = dim_at(*payload, Dim::Last);
      auto dims = shape_dims(*payload);
      if (at && dims && dims->size() == 3) plan.input = std::move(at);
    } else if (field.number == kOutput && !plan.output) {
      auto at = dim_at(*payload, Dim::Second);
      auto dims = shape_dims(*payload);
      if (at && dims && dims->size() == 3) plan.output = std::move(at);
    }
  }
  if (!plan.input || !plan.output) return std::nullopt;
  const std::uint64_t frames = plan.input->second;
  const std::uint64_t positions = plan.output->second;
  if (positions > UINT64_MAX / 2 || frames != positions * 2) return std::nullopt;

  const Candidate* table = nullptr;
  for (const Candidate& c : plan.candidates) {
    if (c.dims[0] == positions && count(plan.add_inputs, c.name) == 1 &&
        count(plan.node_inputs, c.name) == 1) {
      table = &c;
      break;
    }
  }
  if (table == nullptr) return std::nullopt;
  const bool half = table->data_type == kFloat16;
  const std::uint64_t width = table->dims[1];
  std::uint64_t row_size = 0;
  if (__builtin_mul_overflow(width, half ? 2u : 4u, &row_size)) return std::nullopt;
  const std::uint64_t rows = row_size == 0 ? 0 : table->raw.size() / row_size;
  if (rows != positions) return std::nullopt;
  Positions found{table->name, {table->raw.begin(), table->raw.end()}, width, half};

  std::vector<Piece> pieces;
  pieces.reserve(graph.size() + 1);
  for (const Field& field : graph) {
    const Bytes* payload = field.bytes();
    if (payload == nullptr) {
      pieces.emplace_back(field.raw);
      continue;
    }
    switch (field.number) {
      case kInitializer: {
        auto tensor = proto::fields(*payload);
        if (!tensor) return std::nullopt;
        auto name_bytes = proto::first_bytes(*tensor, kName);
        auto name = name_bytes ? proto::text(*name_bytes) : std::nullopt;
        if (name && plan.reshape_shapes.contains(*name) &&
            proto::first_varint(*tensor, kDataType) == kInt64) {
          auto rebuilt = follow_input(*tensor, positions);
          if (!rebuilt) return std::nullopt;
          if (!rebuilt->empty()) {
            pieces.emplace_back(Rebuilt{kInitializer, std::move(*rebuilt)});
            break;
          }
        }
        pieces.emplace_back(field.raw);
        break;
      }
      case kInput: {
        if (value_name(*payload) == plan.input->first) {
          auto opened = open_dim(*payload, Dim::Last, frames);
          if (!opened) return std::nullopt;
          pieces.emplace_back(Rebuilt{kInput, std::move(*opened)});
        } else {
          pieces.emplace_back(field.raw);
        }
        break;
      }
      case kOutput: {
        auto opened = open_dim(*payload, Dim::Second, positions);
        if (!opened) return std::nullopt;
        pieces.emplace_back(Rebuilt{kOutput, std::move(*opened)});
        break;
      }
      case kValueInfo:
        break;  // fixed-size shape annotations would contradict the open dimensions
      default:
        pieces.emplace_back(field.raw);
    }
  }
  pieces.emplace_back(Rebuilt{kInput, table_input(found.name, table->data_type, width)});

  std::size_t graph_len = 0;
  for (const Piece& p : pieces) graph_len += piece_len(p);
  return Rewrite(std::move(read->model), std::move(pieces), std::move(found), graph_len);
}

std::size_t Rewrite::len() const { return detail::model_len(model_, graph_len_); }

std::expected<void, proto::WriteError> Rewrite::write_to(std::span<std::uint8_t> sink) const {
  return detail::write_model(model_, graph_len_, sink, [&](proto::Sink& out) {
    for (const Piece& p : pieces_) {
      const bool ok =
          std::holds_alternative<Bytes>(p)
              ? out.put(std::get<Bytes>(p))
              : out.put_message(std::get<Rebuilt>(p).number, std::get<Rebuilt>(p).bytes);
      if (!ok) return false;
    }
    return true;
  });
}

}  // namespace lumra::runtime::window
