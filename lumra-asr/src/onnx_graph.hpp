#pragma once

// A writer of small ONNX models straight into protobuf bytes, for the preprocessor
// graphs the program carries instead of shipping model files of elsewhere.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lumra::asr::onnx {

// ONNX enumerations and field numbers used below.
enum DataType : std::uint64_t { Float = 1, Int64 = 7, Double = 11, Bool = 9 };
enum AttrType : std::uint64_t {
  AttrFloat = 1,
  AttrInt = 2,
  AttrString = 3,
  AttrTensor = 4,
  AttrInts = 7
};

// A protobuf message being written.
class Message {
 public:
  Message& varint(std::uint64_t number, std::uint64_t value) {
    key(number, 0);
    put(value);
    return *this;
  }
  Message& bytes(std::uint64_t number, std::string_view payload) {
    key(number, 2);
    put(payload.size());
    out_.append(payload);
    return *this;
  }
  Message& message(std::uint64_t number, const Message& m) { return bytes(number, m.out_); }
  Message& fixed32(std::uint64_t number, float value) {
    key(number, 5);
    char raw[4];
    std::memcpy(raw, &value, 4);
    out_.append(raw, 4);
    return *this;
  }
  const std::string& str() const { return out_; }

 private:
  void key(std::uint64_t number, std::uint64_t wire) { put(number << 3 | wire); }
  void put(std::uint64_t v) {
    while (v >= 0x80) {
      out_.push_back(static_cast<char>((v & 0x7F) | 0x80));
      v >>= 7;
    }
    out_.push_back(static_cast<char>(v));
  }
  std::string out_;
};

template <class T>
inline std::string_view raw_of(const std::vector<T>& values) {
  return {reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T)};
}

template <class T>
inline Message tensor(std::string_view name, const std::vector<std::int64_t>& dims, DataType type,
                      const std::vector<T>& values) {
  Message t;
  for (const std::int64_t d : dims) t.varint(1, static_cast<std::uint64_t>(d));
  t.varint(2, type).bytes(8, name).bytes(9, raw_of(values));
  return t;
}

inline Message value_info(std::string_view name, DataType type,
                          const std::vector<std::variant<std::int64_t, std::string>>& dims) {
  Message shape;
  for (const auto& d : dims) {
    Message dim;
    if (const auto* v = std::get_if<std::int64_t>(&d)) {
      dim.varint(1, static_cast<std::uint64_t>(*v));
    } else {
      dim.bytes(2, std::get<std::string>(d));
    }
    shape.message(1, dim);
  }
  Message tensor_type;
  tensor_type.varint(1, type).message(2, shape);
  Message type_proto;
  type_proto.message(1, tensor_type);
  Message info;
  info.bytes(1, name).message(2, type_proto);
  return info;
}

struct Attr {
  std::string name;
  std::variant<std::int64_t, float, std::string, std::vector<std::int64_t>, Message> value;
};

inline Message attribute(const Attr& a) {
  Message m;
  m.bytes(1, a.name);
  if (const auto* i = std::get_if<std::int64_t>(&a.value)) {
    m.varint(3, static_cast<std::uint64_t>(*i)).varint(20, AttrInt);
  } else if (const auto* f = std::get_if<float>(&a.value)) {
    m.fixed32(2, *f).varint(20, AttrFloat);
  } else if (const auto* s = std::get_if<std::string>(&a.value)) {
    m.bytes(4, *s).varint(20, AttrString);
  } else if (const auto* ints = std::get_if<std::vector<std::int64_t>>(&a.value)) {
    for (const std::int64_t v : *ints) m.varint(8, static_cast<std::uint64_t>(v));
    m.varint(20, AttrInts);
  } else {
    m.message(5, std::get<Message>(a.value)).varint(20, AttrTensor);
  }
  return m;
}

class Graph {
 public:
  void node(std::string_view op, const std::vector<std::string>& inputs,
            const std::vector<std::string>& outputs, const std::vector<Attr>& attrs = {}) {
    Message n;
    for (const auto& i : inputs) n.bytes(1, i);
    for (const auto& o : outputs) n.bytes(2, o);
    n.bytes(4, op);
    for (const auto& a : attrs) n.message(5, attribute(a));
    graph_.message(1, n);
  }
  void initializer(const Message& t) { initializers_.push_back(t); }
  void input(const Message& v) { inputs_.push_back(v); }
  void output(const Message& v) { outputs_.push_back(v); }

  std::vector<std::uint8_t> model(std::string_view name) {
    Message g = graph_;
    g.bytes(2, name);
    for (const auto& t : initializers_) g.message(5, t);
    for (const auto& v : inputs_) g.message(11, v);
    for (const auto& v : outputs_) g.message(12, v);
    Message opset;
    opset.bytes(1, "").varint(2, 17);
    Message m;
    m.varint(1, 8).bytes(2, "lumra").message(7, g).message(8, opset);
    const std::string& s = m.str();
    return {s.begin(), s.end()};
  }

 private:
  Message graph_;
  std::vector<Message> initializers_, inputs_, outputs_;
};

}  // namespace lumra::asr::onnx
