#include "whisper_mel.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace lumra::asr::whisper {

namespace {

constexpr double kSampleRate = 16000.0;
constexpr std::size_t kFft = 400;
constexpr std::size_t kBins = kFft / 2 + 1;
constexpr std::int64_t kHop = 160;
constexpr std::int64_t kSamples = 480000;
constexpr std::int64_t kFrames = 3000;

// ONNX enumerations and field numbers used below.
enum DataType : std::uint64_t { kFloat = 1, kInt64 = 7, kDouble = 11 };
enum AttrType : std::uint64_t {
  kAttrFloat = 1,
  kAttrInt = 2,
  kAttrString = 3,
  kAttrTensor = 4,
  kAttrInts = 7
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
std::string_view raw_of(const std::vector<T>& values) {
  return {reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T)};
}

template <class T>
Message tensor(std::string_view name, const std::vector<std::int64_t>& dims, DataType type,
               const std::vector<T>& values) {
  Message t;
  for (const std::int64_t d : dims) t.varint(1, static_cast<std::uint64_t>(d));
  t.varint(2, type).bytes(8, name).bytes(9, raw_of(values));
  return t;
}

Message value_info(std::string_view name, DataType type,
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

Message attribute(const Attr& a) {
  Message m;
  m.bytes(1, a.name);
  if (const auto* i = std::get_if<std::int64_t>(&a.value)) {
    m.varint(3, static_cast<std::uint64_t>(*i)).varint(20, kAttrInt);
  } else if (const auto* f = std::get_if<float>(&a.value)) {
    m.fixed32(2, *f).varint(20, kAttrFloat);
  } else if (const auto* s = std::get_if<std::string>(&a.value)) {
    m.bytes(4, *s).varint(20, kAttrString);
  } else if (const auto* ints = std::get_if<std::vector<std::int64_t>>(&a.value)) {
    for (const std::int64_t v : *ints) m.varint(8, static_cast<std::uint64_t>(v));
    m.varint(20, kAttrInts);
  } else {
    m.message(5, std::get<Message>(a.value)).varint(20, kAttrTensor);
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

double hz_to_mel(double hz) {
  constexpr double kStep = 200.0 / 3.0;
  constexpr double kLogHz = 1000.0;
  const double log_step = std::log(6.4) / 27.0;
  if (hz < kLogHz) return hz / kStep;
  return kLogHz / kStep + std::log(hz / kLogHz) / log_step;
}

double mel_to_hz(double mel) {
  constexpr double kStep = 200.0 / 3.0;
  constexpr double kLogHz = 1000.0;
  constexpr double kLogMel = kLogHz / kStep;
  const double log_step = std::log(6.4) / 27.0;
  if (mel < kLogMel) return mel * kStep;
  return kLogHz * std::exp(log_step * (mel - kLogMel));
}

template <class T>
std::vector<T> cast_all(const std::vector<double>& values) {
  return std::vector<T>(values.begin(), values.end());
}

std::vector<std::uint8_t> build(std::size_t bands) {
  const bool wide = bands == 80;  // the 80-band graph transforms in double precision
  const DataType real = wide ? kDouble : kFloat;
  const auto b = static_cast<std::int64_t>(bands);
  Graph g;
  g.input(value_info("waveforms", kFloat, {std::string("batch"), std::string("samples")}));
  g.input(value_info("waveforms_lens", kInt64, {std::string("batch")}));
  g.output(value_info("features", kFloat, {std::string("batch"), b, kFrames}));
  g.output(value_info("features_lens", kInt64, {std::string("batch")}));

  // The transform is one matrix product over framed audio, which ONNX Runtime runs
  // several times faster than its STFT operator: columns 0…200 of `dft` are the
  // Hann-windowed cosines, 201…401 the sines, and the mel bank is stacked twice, so
  // squares × bank sums the squared real and imaginary parts before the bands.
  std::vector<double> dft(kFft * 2 * kBins);
  for (std::size_t n = 0; n < kFft; ++n) {
    const double hann =
        0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / kFft);
    for (std::size_t k = 0; k < kBins; ++k) {
      const double angle = 2.0 * std::numbers::pi * static_cast<double>((n * k) % kFft) / kFft;
      dft[n * 2 * kBins + k] = hann * std::cos(angle);
      dft[n * 2 * kBins + kBins + k] = -hann * std::sin(angle);
    }
  }
  const std::vector<double> filters = mel_filters(bands);
  std::vector<double> stacked(filters);
  stacked.insert(stacked.end(), filters.begin(), filters.end());
  const std::vector<std::int64_t> dft_dims = {static_cast<std::int64_t>(kFft), 2 * kBins};
  const std::vector<std::int64_t> bank_dims = {2 * kBins, b};
  if (wide) {
    g.initializer(tensor("dft", dft_dims, kDouble, dft));
    g.initializer(tensor("mel_filters", bank_dims, kDouble, stacked));
  } else {
    g.initializer(tensor("dft", dft_dims, kFloat, cast_all<float>(dft)));
    g.initializer(tensor("mel_filters", bank_dims, kFloat, cast_all<float>(stacked)));
  }
  const auto i64 = [&](std::string_view name, std::vector<std::int64_t> v) {
    g.initializer(tensor(name, {std::int64_t(v.size())}, kInt64, v));
  };
  // Frame k is hops k and k + 1 and half of hop k + 2: 3002 hops of the padded
  // signal give the 3000 frames that are kept (the STFT's last one is dropped).
  constexpr std::int64_t kHops = kFrames + 2;
  i64("full_length", {kSamples});
  i64("no_pad_start", {0, 0, 0});
  i64("reflect_pads", {0, 200, 0, 200});
  i64("zero", {0});
  i64("one", {1});
  i64("axis_1", {1});
  i64("hops_length", {kHops * kHop});
  i64("hop_shape", {0, kHops, kHop});
  i64("frames", {kFrames});
  i64("frames_1", {kFrames + 1});
  i64("tail_from", {2, 0});
  i64("tail_to", {kFrames + 2, static_cast<std::int64_t>(kFft) - 2 * kHop});
  i64("tail_axes", {1, 2});
  g.initializer(tensor("floor", {}, kFloat, std::vector<float>{1e-10f}));
  g.initializer(tensor("inv_ln10", {}, kFloat, std::vector<float>{float(1.0 / std::log(10.0))}));
  g.initializer(tensor("eight", {}, kFloat, std::vector<float>{8.0f}));
  g.initializer(tensor("four", {}, kFloat, std::vector<float>{4.0f}));

  // Zeros at the end up to 30 s, then 200 samples reflected at each side.
  g.node("Shape", {"waveforms"}, {"length"},
         {{"start", std::int64_t{1}}, {"end", std::int64_t{2}}});
  g.node("Sub", {"full_length", "length"}, {"pad_length"});
  g.node("Concat", {"no_pad_start", "pad_length"}, {"pads"}, {{"axis", std::int64_t{0}}});
  g.node("Pad", {"waveforms", "pads"}, {"padded"}, {{"mode", std::string("constant")}});
  g.node("Pad", {"padded", "reflect_pads"}, {"reflected"}, {{"mode", std::string("reflect")}});
  std::string signal = "reflected";
  if (wide) {
    g.node("Cast", {"reflected"}, {"reflected_double"}, {{"to", std::int64_t{kDouble}}});
    signal = "reflected_double";
  }
  g.node("Slice", {signal, "zero", "hops_length", "axis_1"}, {"whole_hops"});
  g.node("Reshape", {"whole_hops", "hop_shape"}, {"hops"});
  g.node("Slice", {"hops", "zero", "frames", "axis_1"}, {"first_hops"});
  g.node("Slice", {"hops", "one", "frames_1", "axis_1"}, {"second_hops"});
  g.node("Slice", {"hops", "tail_from", "tail_to", "tail_axes"}, {"tail_hops"});
  g.node("Concat", {"first_hops", "second_hops", "tail_hops"}, {"framed"},
         {{"axis", std::int64_t{2}}});
  g.node("MatMul", {"framed", "dft"}, {"spectrum"});
  g.node("Mul", {"spectrum", "spectrum"}, {"squares"});
  g.node("MatMul", {"squares", "mel_filters"}, {"mel_real"});
  std::string mel = "mel_real";
  if (real == kDouble) {
    g.node("Cast", {"mel_real"}, {"mel"}, {{"to", std::int64_t{kFloat}}});
    mel = "mel";
  }
  g.node("Max", {mel, "floor"}, {"clamped"});
  g.node("Log", {"clamped"}, {"ln"});
  g.node("Mul", {"ln", "inv_ln10"}, {"log10"});
  g.node("ReduceMax", {"log10"}, {"peak"}, {{"keepdims", std::int64_t{0}}});
  g.node("Sub", {"peak", "eight"}, {"lowest"});
  g.node("Max", {"log10", "lowest"}, {"limited"});
  g.node("Add", {"limited", "four"}, {"shifted"});
  g.node("Div", {"shifted", "four"}, {"scaled"});
  g.node("Transpose", {"scaled"}, {"features"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});
  Message one_value = tensor("one_value", {1}, kInt64, std::vector<std::int64_t>{1});
  g.node("Shape", {"waveforms_lens"}, {"batch"});
  g.node("ConstantOfShape", {"batch"}, {"features_lens"}, {{"value", one_value}});
  return g.model(wide ? "whisper_log_mel_80" : "whisper_log_mel_128");
}

}  // namespace

std::vector<double> mel_filters(std::size_t bands) {
  std::vector<double> fft_freqs(kBins);
  for (std::size_t k = 0; k < kBins; ++k) {
    fft_freqs[k] = static_cast<double>(k) * (kSampleRate / 2.0) / static_cast<double>(kBins - 1);
  }
  const double top = hz_to_mel(kSampleRate / 2.0);
  std::vector<double> points(bands + 2);
  for (std::size_t i = 0; i < points.size(); ++i) {
    points[i] = mel_to_hz(top * static_cast<double>(i) / static_cast<double>(bands + 1));
  }
  std::vector<double> out(kBins * bands, 0.0);
  for (std::size_t m = 0; m < bands; ++m) {
    const double norm = 2.0 / (points[m + 2] - points[m]);
    for (std::size_t k = 0; k < kBins; ++k) {
      const double lower = (fft_freqs[k] - points[m]) / (points[m + 1] - points[m]);
      const double upper = (points[m + 2] - fft_freqs[k]) / (points[m + 2] - points[m + 1]);
      out[k * bands + m] = std::max(0.0, std::min(lower, upper)) * norm;
    }
  }
  return out;
}

std::span<const std::uint8_t> preprocessor_model(std::size_t bands) {
  if (bands == 128) {
    static const std::vector<std::uint8_t> kWide = build(128);
    return kWide;
  }
  static const std::vector<std::uint8_t> kEighty = build(80);
  return kEighty;
}

}  // namespace lumra::asr::whisper
