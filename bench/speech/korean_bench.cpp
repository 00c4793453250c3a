// The Korean voice's frame loop on the tiny test models (500 frames, the cached
// predictor), against the same graphs run as bare ONNX Runtime sessions in a
// hand-written loop that picks each code by argmax: our overhead per frame. Then the
// talker's int8 compute rewrite at load (read, rewrite, load from memory) against
// loading the same file unchanged, on 16 quantised products of 1024 x 1024.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "lumra/runtime/buffer.hpp"
#include "lumra/runtime/int8_compute.hpp"
#include "lumra/runtime/runtime.hpp"
#include "lumra/speech/korean.hpp"
#include "lumra/testing/korean_voice.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace rt = lumra::runtime;
namespace korean = lumra::speech::korean;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 9;
const std::string kText(40, 'a');  // 40 ids: the 500-frame limit

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Ort::Session open(const fs::path& file) {
  auto options = rt::session(rt::Cpu{});
  auto s = rt::commit_file(options.value(), file);
  if (!s) throw std::runtime_error(s.error().message());
  return std::move(*s);
}

std::vector<std::string> names(const Ort::Session& s, bool inputs) {
  Ort::AllocatorWithDefaultOptions a;
  std::vector<std::string> out;
  for (std::size_t i = 0; i < (inputs ? s.GetInputCount() : s.GetOutputCount()); ++i)
    out.emplace_back(inputs ? s.GetInputNameAllocated(i, a).get()
                            : s.GetOutputNameAllocated(i, a).get());
  return out;
}

// A session with its input and output names, looked up once.
struct Model {
  explicit Model(const fs::path& file) : session(open(file)) {
    in = names(session, true);
    out = names(session, false);
    for (auto& n : in) in_ptrs.push_back(n.c_str());
    for (auto& n : out) out_ptrs.push_back(n.c_str());
  }
  std::vector<Ort::Value> run(std::vector<Ort::Value>& values) {
    return session.Run(Ort::RunOptions{nullptr}, in_ptrs.data(), values.data(), values.size(),
                       out_ptrs.data(), out_ptrs.size());
  }
  Ort::Session session;
  std::vector<std::string> in, out;
  std::vector<const char*> in_ptrs, out_ptrs;
};

template <class T>
Ort::Value tensor(std::vector<T>& data, std::vector<std::int64_t> shape) {
  static const auto mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  return Ort::Value::CreateTensor<T>(mem, data.data(), data.size(), shape.data(), shape.size());
}

Ort::Value empty_cache() {
  Ort::AllocatorWithDefaultOptions a;
  const std::int64_t shape[] = {1, 8, 0, 128};
  return Ort::Value::CreateTensor<float>(a, shape, 4);
}

std::int64_t argmax(const Ort::Value& v, std::size_t from, std::size_t n) {
  const float* p = v.GetTensorData<float>() + from;
  return std::max_element(p, p + n) - p;
}

// The same runs as the voice: the two embedders and the prefill, then per frame fifteen
// cached predictor steps, the residual embedder and one talker step.
double bare_loop(const fs::path& folder, std::size_t frames) {
  Model text(folder / "text_embed.onnx"), codec(folder / "codec_embed.onnx"),
      talker(folder / "talker_cache.onnx"), predictor(folder / "code_predictor_cache.onnx"),
      residual(folder / "residual_embed.onnx");
  const std::size_t u = kText.size();
  std::vector<std::int64_t> text_ids(u + 6, 1097),
      codec_ids = {2154, 2156, 2064, 2157, 2864, 2148, 2149};
  const auto start = Clock::now();
  std::vector<Ort::Value> in;
  in.push_back(tensor(text_ids, {1, static_cast<std::int64_t>(text_ids.size())}));
  auto t = text.run(in);
  in.clear();
  in.push_back(tensor(codec_ids, {1, 7}));
  auto c = codec.run(in);
  std::vector<float> rows((u + 11) * 1024);
  const float* tp = t[0].GetTensorData<float>();
  std::copy(tp, tp + (u + 6) * 1024, rows.begin());
  const float* cp = c[0].GetTensorData<float>();
  for (std::size_t i = 0; i < 5 * 1024; ++i) rows[(u + 6) * 1024 + i] = cp[i];
  std::vector<Ort::Value> cache;
  cache.push_back(empty_cache());
  cache.push_back(empty_cache());
  std::int64_t position = 0;
  auto step = [&](std::vector<float>& r) {
    const auto n = static_cast<std::int64_t>(r.size() / 1024);
    std::vector<std::int64_t> pos(3 * n), mask(position + n, 1);
    for (std::int64_t k = 0; k < 3 * n; ++k) pos[k] = position + k % n;
    std::vector<Ort::Value> v;
    v.push_back(tensor(r, {1, n, 1024}));
    v.push_back(tensor(pos, {3, 1, n}));
    v.push_back(tensor(mask, {1, position + n}));
    for (auto& x : cache) v.push_back(std::move(x));
    auto out = talker.run(v);
    position += n;
    cache.clear();
    for (std::size_t i = 2; i < out.size(); ++i) cache.push_back(std::move(out[i]));
    return out;
  };
  auto out = step(rows);
  for (std::size_t f = 0; f < frames; ++f) {
    std::vector<std::int64_t> frame(16);
    frame[0] = argmax(out[0], 0, 2048);
    std::vector<float> hidden(out[1].GetTensorData<float>(), out[1].GetTensorData<float>() + 1024);
    std::vector<Ort::Value> pc;
    pc.push_back(empty_cache());
    pc.push_back(empty_cache());
    for (std::int64_t k = 0; k < 15; ++k) {
      std::vector<float> none;
      std::vector<std::int64_t> id = {frame[k] + (k ? 2048 * k + 1024 : 0)}, head = {k};
      std::vector<Ort::Value> v;
      v.push_back(k == 0 ? tensor(hidden, {1, 1, 1024}) : tensor(none, {1, 0, 1024}));
      v.push_back(tensor(id, {1}));
      v.push_back(tensor(head, {1}));
      for (auto& x : pc) v.push_back(std::move(x));
      auto o = predictor.run(v);
      frame[k + 1] = argmax(o[0], 0, 2048);
      pc.clear();
      for (std::size_t i = 1; i < o.size(); ++i) pc.push_back(std::move(o[i]));
    }
    std::vector<Ort::Value> v;
    v.push_back(tensor(frame, {1, 16}));
    auto e = residual.run(v);
    std::vector<float> next(e[0].GetTensorData<float>(), e[0].GetTensorData<float>() + 1024);
    out = step(next);
  }
  return seconds_since(start);
}

double our_loop(korean::Voice& voice, std::size_t& frames) {
  const auto ids = voice.encode(kText);
  const auto start = Clock::now();
  auto made = voice.make_frames(ids, [](std::optional<korean::Piece>) {
    return std::expected<void, lumra::speech::Error>{};
  });
  if (!made) throw std::runtime_error(made.error().message());
  frames = made->frames;
  return seconds_since(start);
}

}  // namespace

int main() {
  lumra::testing::TempDir dir;
  const fs::path folder = lumra::testing::make_korean_voice(dir / "voice", {"stop=100000"});
  auto voice = korean::Voice::load_speaker(folder, rt::Cpu{}, std::int64_t{2864}, 2064, "a");
  if (!voice) {
    fmt::print(stderr, "{}\n", voice.error().message());
    return 1;
  }
  std::size_t frames = 0;
  std::vector<double> ours, bare;
  for (int r = 0; r < kRounds; ++r) {
    ours.push_back(our_loop(**voice, frames));
    bare.push_back(bare_loop(folder, frames));
  }
  const double o = frames / median(ours), b = frames / median(bare);
  fmt::print(
      "korean frame loop ({} frames, tiny models): {:.0f} frames/s; bare sessions {:.0f} frames/s; "
      "time ratio {:.3f} (goal <= 1.05)\n",
      frames, o, b, b / o);

  const fs::path talker =
      lumra::testing::make_quantised_model(dir / "talker.onnx", {"layers=16", "k=1024", "n=1024"});
  std::vector<double> plain, rewritten, edit;
  for (int r = 0; r < kRounds; ++r) {
    auto start = Clock::now();
    (void)open(talker);
    plain.push_back(seconds_since(start));
    start = Clock::now();
    auto bytes = rt::Buffer::read(talker).value();
    auto changed = rt::int8_compute::with_int8_compute(bytes.bytes()).value();
    edit.push_back(seconds_since(start));
    auto s = rt::commit_bytes(rt::session(rt::Cpu{}).value(), changed.bytes());
    if (!s) throw std::runtime_error(s.error().message());
    rewritten.push_back(seconds_since(start));
  }
  fmt::print(
      "talker load with the int8 compute rewrite ({} MB): {:.1f} ms (reading and rewriting "
      "{:.1f} ms); plain load {:.1f} ms; ratio {:.2f}\n",
      fs::file_size(talker) >> 20, median(rewritten) * 1e3, median(edit) * 1e3, median(plain) * 1e3,
      median(rewritten) / median(plain));
  return 0;
}
