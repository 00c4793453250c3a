// The stock voice's work per second of speech on a tiny model (each symbol becomes 75 ms
// of samples), against a bare ONNX Runtime session on the same model fed the same id
// rows, style rows and speed, made ready before the clock starts, its waveforms joined as
// ours are: the difference is our overhead (the converter, the piece cut, the symbol
// lookups). Both sessions use the same thread counts. Median of 14 rounds over a Spanish
// text of about 1,000 words.

#include <fmt/format.h>
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "lumra/base/text.hpp"
#include "lumra/runtime/runtime.hpp"
#include "lumra/speech/bundled.hpp"
#include "lumra/speech/g2p/spanish.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/fixtures.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace {

namespace bundled = lumra::speech::bundled;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kHop = 1800;  // samples per symbol: 75 ms at 24 kHz
constexpr int kRounds = 7;

const char* const kSentences[] = {
    "El presupuesto de 2025 creció un 12,5% hasta 3.500.000 dólares y el equipo lo aprobó.",
    "Mina dijo que el segundo plan funciona, pero necesitamos el informe antes del viernes.",
    "Enviaré las diapositivas actualizadas a todos antes de que empiece la reunión.",
    "Las cifras de Halvor fueron 1.984 unidades en marzo y 2.310 en abril.",
    "¿Podrías explicarnos la previsión trimestral y los planes de contratación?",
};

struct Run {
  std::vector<std::int64_t> ids;  // with the 0 at each end
  std::vector<float> style;
};

// The runs a waveform of the tiny model spells out: per run each id `kHop` times, then
// the style row's sum and the speed.
std::vector<Run> runs_of(const std::vector<float>& s, const std::vector<float>& table) {
  std::vector<Run> out;
  for (std::size_t i = 0; i + kHop < s.size();) {
    Run r;
    r.ids.push_back(0);
    for (i += kHop; i < s.size() && s[i] != 0; i += kHop)
      r.ids.push_back(static_cast<std::int64_t>(s[i]));
    r.ids.push_back(0);
    const auto row = static_cast<std::size_t>(s[i + kHop] / bundled::kStyleWidth);
    r.style.assign(table.begin() + static_cast<std::ptrdiff_t>(row * bundled::kStyleWidth),
                   table.begin() + static_cast<std::ptrdiff_t>((row + 1) * bundled::kStyleWidth));
    out.push_back(std::move(r));
    i += kHop + 2;
  }
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  lumra::testing::TempDir dir("lumra-stock-bench");
  lumra::testing::make_model(dir, "model_quantized.onnx", "stock_voice",
                             {"hop=" + std::to_string(kHop)});
  std::string text;
  while (text.size() < 6000)
    for (const char* s : kSentences) text += std::string(s) + " ";

  // Every symbol of the text's phonemes has an id; row r of the style table holds r.
  std::set<char32_t> symbols;
  for (char32_t c : lumra::base::text::to_u32(lumra::speech::g2p::Spanish().phonemes(text)))
    symbols.insert(c);
  std::string vocab;
  std::int64_t id = 1;
  for (char32_t c : symbols) {
    if (c == U'"' || c == U'\\' || c < 0x20) continue;
    vocab +=
        fmt::format("{}\"{}\": {}", vocab.empty() ? "" : ", ", lumra::base::text::to_utf8(c), id++);
  }
  lumra::testing::write_file(dir / "tokenizer.json", "{\"model\": {\"vocab\": {" + vocab + "}}}");
  std::vector<float> table(510 * bundled::kStyleWidth);
  for (std::size_t i = 0; i < table.size(); ++i)
    table[i] = static_cast<float>(i / bundled::kStyleWidth);
  std::string bytes(table.size() * sizeof(float), '\0');
  std::memcpy(bytes.data(), table.data(), bytes.size());
  lumra::testing::write_file(dir / "ef_dora.bin", bytes);

  auto voice = bundled::BundledVoice::load_voice(dir.path(), "es", false, std::nullopt);
  if (!voice) {
    fmt::print(stderr, "{}\n", voice.error().message());
    return 1;
  }
  auto first = voice->synthesize(text, 1.0);
  if (!first) {
    fmt::print(stderr, "{}\n", first.error().message());
    return 1;
  }
  const double speech_seconds = static_cast<double>(first->samples.size()) / bundled::kSampleRate;
  const std::vector<Run> runs = runs_of(first->samples, table);

  // The bare session: the runtime's environment and the voice's own thread counts.
  auto options = lumra::runtime::with_cpu_threads(
      std::clamp<std::size_t>(lumra::runtime::available_threads().value_or(8) / 4, 2, 4),
      [] { return lumra::runtime::session(lumra::runtime::Cpu{}); });
  if (!options) return 1;
  auto bare = lumra::runtime::commit_file(*options, dir / "model_quantized.onnx");
  if (!bare) {
    fmt::print(stderr, "{}\n", bare.error().message());
    return 1;
  }
  const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  const std::array<const char*, 3> inputs = {"input_ids", "style", "speed"};
  const std::array<const char*, 1> outputs = {"waveform"};
  // Like ours, the waveforms are joined into one buffer, as any caller reading a text
  // aloud needs them.
  auto bare_round = [&] {
    float speed = 1.0f;
    std::vector<Ort::Value> waves;
    std::size_t samples = 0;
    for (Run r : runs) {
      const std::array<std::int64_t, 2> id_shape = {1, static_cast<std::int64_t>(r.ids.size())};
      const std::array<std::int64_t, 2> style_shape = {1, 256};
      const std::array<std::int64_t, 1> speed_shape = {1};
      std::array<Ort::Value, 3> in = {
          Ort::Value::CreateTensor<std::int64_t>(memory, r.ids.data(), r.ids.size(),
                                                 id_shape.data(), 2),
          Ort::Value::CreateTensor<float>(memory, r.style.data(), r.style.size(),
                                          style_shape.data(), 2),
          Ort::Value::CreateTensor<float>(memory, &speed, 1, speed_shape.data(), 1)};
      auto out = bare->Run(Ort::RunOptions{nullptr}, inputs.data(), in.data(), in.size(),
                           outputs.data(), outputs.size());
      samples += out[0].GetTensorTypeAndShapeInfo().GetElementCount();
      waves.push_back(std::move(out[0]));
    }
    std::vector<float> joined;
    joined.reserve(samples);
    for (const Ort::Value& w : waves)
      joined.insert(joined.end(), w.GetTensorData<float>(),
                    w.GetTensorData<float>() + w.GetTensorTypeAndShapeInfo().GetElementCount());
    return joined.size();
  };

  std::vector<double> ours, theirs;
  auto ms = [&](auto&& work) {
    const auto t0 = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / speech_seconds;
  };
  // The two take turns going first, so neither always finds the other's memory warm.
  for (int round = 0; round < 2 * kRounds; ++round) {
    std::size_t ours_samples = 0, bare_samples = 0;
    auto run_ours = [&] {
      ours.push_back(ms([&] {
        auto s = voice->synthesize(text, 1.0);
        ours_samples = s ? s->samples.size() : 0;
      }));
    };
    auto run_bare = [&] { theirs.push_back(ms([&] { bare_samples = bare_round(); })); };
    if (round % 2 == 0) {
      run_ours();
      run_bare();
    } else {
      run_bare();
      run_ours();
    }
    if (ours_samples == 0 || ours_samples != bare_samples) {
      fmt::print(stderr, "the two sessions gave different audio\n");
      return 1;
    }
  }
  const double a = median(ours), b = median(theirs);
  fmt::print("stock voice, tiny model: {:.0f} s of speech in {} model runs, {} characters\n",
             speech_seconds, runs.size(), text.size());
  fmt::print("  ours:                {:8.3f} ms per second of speech\n", a);
  fmt::print("  bare ONNX Runtime:   {:8.3f} ms per second of speech\n", b);
  fmt::print("  overhead:            {:8.3f} ms per second of speech ({:+.1f}%)\n", a - b,
             100.0 * (a - b) / b);
  return 0;
}
