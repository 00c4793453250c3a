// Real-time factor of Whisper recognition on a model of Whisper tiny's size (random
// weights), against a bare loop that runs the same preprocessor, encoder and decoder
// sessions for the same number of decoder steps.
//
//   lumra_whisper_bench [model folder]     (without one, a folder is generated)

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "lumra/asr/whisper.hpp"
#include "lumra/runtime/runtime.hpp"
#include "lumra/testing/fixtures.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "whisper_mel.hpp"
#include "whisper_state.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumra;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool generate(const fs::path& out) {
  try {
    lumra::testing::run_python(LUMRA_WHISPER_MODELS_PY, {"tiny", out.string()});
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return false;
  }
}

std::vector<float> audio(double seconds) {
  std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    out[i] =
        static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * (180 + 40 * std::sin(t)) * t)) +
        noise(rng);
  }
  return out;
}

// The sessions of a Whisper folder run by hand: greedy steps, no rules, no guards.
class BareLoop {
 public:
  explicit BareLoop(const fs::path& folder, bool short_windows) {
    const runtime::Accelerator cpu = runtime::Cpu{};
    const auto pair = asr::Whisper::files(folder, cpu);
    auto encoder = short_windows ? asr::with_short_windows([&] {
      return asr::whisper::commit_encoder(cpu, folder / pair.first);
    })
                                 : asr::whisper::commit_encoder(cpu, folder / pair.first);
    auto decoder = asr::whisper::commit_decoder(cpu, folder / pair.second);
    auto small = runtime::small_cpu_session();
    auto pre = runtime::commit_bytes(*small, asr::whisper::preprocessor_model(80));
    if (!encoder || !decoder || !pre) throw std::runtime_error("cannot load the sessions");
    encoder_ = std::move(encoder->session);
    window_ = std::move(encoder->window);
    decoder_ = std::move(*decoder);
    preprocessor_ = std::move(*pre);
    Ort::AllocatorWithDefaultOptions allocator;
    for (std::size_t i = 0; i < decoder_.GetInputCount(); ++i) {
      std::string name = decoder_.GetInputNameAllocated(i, allocator).get();
      if (name.starts_with("past_key_values.")) caches_.push_back(name);
    }
    for (std::size_t i = 0; i < decoder_.GetOutputCount(); ++i) {
      outputs_.emplace_back(decoder_.GetOutputNameAllocated(i, allocator).get());
    }
  }

  void run(std::vector<float> samples, std::size_t steps,
           const std::array<std::int64_t, 3>& prompt) {
    const Ort::MemoryInfo cpu = Ort::MemoryInfo("Cpu", OrtDeviceAllocator, 0, OrtMemTypeDefault);
    const std::int64_t n = static_cast<std::int64_t>(samples.size());
    std::int64_t length = n;
    const std::array<std::int64_t, 2> wave_shape = {1, n};
    const std::array<std::int64_t, 1> one = {1};
    std::array<Ort::Value, 2> inputs = {
        Ort::Value::CreateTensor<float>(cpu, samples.data(), samples.size(), wave_shape.data(), 2),
        Ort::Value::CreateTensor<std::int64_t>(cpu, &length, 1, one.data(), 1)};
    const std::array<const char*, 2> in_names = {"waveforms", "waveforms_lens"};
    const char* features_name = "features";
    auto features = preprocessor_.Run(Ort::RunOptions{nullptr}, in_names.data(), inputs.data(), 2,
                                      &features_name, 1);

    Ort::IoBinding encoding(encoder_);
    std::vector<float> frames;
    if (window_) {
      const std::int64_t f = std::min<std::int64_t>(
          std::lround(asr::whisper::window_seconds(samples.size()) * 100.0f), 3000);
      const float* data = features[0].GetTensorData<float>();
      frames.resize(static_cast<std::size_t>(80 * f));
      for (std::int64_t b = 0; b < 80; ++b) std::copy_n(data + b * 3000, f, frames.begin() + b * f);
      const std::array<std::int64_t, 3> shape = {1, 80, f};
      encoding.BindInput("input_features", Ort::Value::CreateTensor<float>(
                                               cpu, frames.data(), frames.size(), shape.data(), 3));
      const auto width = static_cast<std::int64_t>(window_->width);
      const std::array<std::int64_t, 2> rows = {f / 2, width};
      encoding.BindInput(
          "embed_positions.weight",
          Ort::Value::CreateTensor<float>(cpu, window_->table.data(),
                                          static_cast<std::size_t>(f / 2 * width), rows.data(), 2));
    } else {
      encoding.BindInput("input_features", features[0]);
    }
    encoding.BindOutput("last_hidden_state", cpu);
    encoder_.Run(Ort::RunOptions{nullptr}, encoding);
    Ort::Value encoded = std::move(encoding.GetOutputValues().front());

    Ort::IoBinding binding(decoder_);
    binding.BindInput("encoder_hidden_states", encoded);
    Ort::AllocatorWithDefaultOptions allocator;
    const std::array<std::int64_t, 4> empty_shape = {1, 6, 0, 64};
    for (const auto& name : caches_) {
      binding.BindInput(name.c_str(),
                        Ort::Value::CreateTensor<float>(allocator, empty_shape.data(), 4));
    }
    std::vector<std::int64_t> ids(prompt.begin(), prompt.end());
    for (std::size_t step = 0; step < steps; ++step) {
      const std::array<std::int64_t, 2> ids_shape = {1, static_cast<std::int64_t>(ids.size())};
      bool flag = step > 0;
      binding.BindInput("input_ids", Ort::Value::CreateTensor<std::int64_t>(
                                         cpu, ids.data(), ids.size(), ids_shape.data(), 2));
      binding.BindInput("use_cache_branch",
                        Ort::Value::CreateTensor<bool>(cpu, &flag, 1, one.data(), 1));
      binding.ClearBoundOutputs();
      for (const auto& name : outputs_) binding.BindOutput(name.c_str(), cpu);
      decoder_.Run(Ort::RunOptions{nullptr}, binding);
      auto values = binding.GetOutputValues();
      const auto names = binding.GetOutputNames();
      const auto& logits = values[0];
      const std::size_t count = logits.GetTensorTypeAndShapeInfo().GetElementCount();
      const std::size_t vocab =
          static_cast<std::size_t>(logits.GetTensorTypeAndShapeInfo().GetShape().back());
      const float* last = logits.GetTensorData<float>() + (count - vocab);
      const auto best = std::max_element(last, last + vocab) - last;
      for (const auto& input : caches_) {
        if (step > 0 && input.find(".decoder.") == std::string::npos) continue;
        std::string output = "present." + input.substr(std::string("past_key_values.").size());
        const auto at = std::find(names.begin(), names.end(), output) - names.begin();
        binding.BindInput(input.c_str(), values[static_cast<std::size_t>(at)]);
      }
      ids.assign(1, best);
    }
  }

 private:
  Ort::Session preprocessor_{nullptr};
  Ort::Session encoder_{nullptr};
  Ort::Session decoder_{nullptr};
  std::optional<asr::whisper::Window> window_;
  std::vector<std::string> caches_;
  std::vector<std::string> outputs_;
};

}  // namespace

int main(int argc, char** argv) {
  fs::path folder;
  std::optional<lumra::testing::TempDir> generated;
  if (argc > 1) {
    folder = argv[1];
  } else {
    folder = generated.emplace("lumra-whisper-bench") / "tiny";
    std::fprintf(stderr, "writing a Whisper-tiny-sized model to %s\n", folder.c_str());
    if (!generate(folder)) {
      std::fprintf(stderr, "the model generator failed\n");
      return 1;
    }
  }
  struct Case {
    const char* name;
    double seconds;
    bool short_windows;
  };
  const std::vector<Case> cases = {
      {"10 s, whole window", 10, false},
      {"30 s, whole window", 30, false},
      {"3 s, short window", 3, true},
      {"10 s, short window", 10, true},
  };
  constexpr int kRounds = 5;
  std::printf("%-22s %8s %12s %12s %8s\n", "stretch", "steps", "recognize", "bare loop", "ratio");
  for (const Case& c : cases) {
    const auto load = [&] {
      return asr::Whisper::load_unsaturated(folder, "en", runtime::Cpu{}, runtime::Cpu{});
    };
    auto whisper = c.short_windows ? asr::with_short_windows(load) : load();
    if (!whisper) {
      std::fprintf(stderr, "%s\n", whisper.error().message().c_str());
      return 1;
    }
    BareLoop bare(folder, c.short_windows);
    const std::vector<float> samples = audio(c.seconds);
    auto& w = **whisper;
    // Warm up both, and learn how many steps the recogniser takes.
    const std::size_t before = w.runs().decoder_steps;
    if (!w.recognize(samples)) return 1;
    const std::size_t steps = w.runs().decoder_steps - before;
    bare.run(samples, steps, w.prompt());
    double ours = 1e30, theirs = 1e30;
    for (int round = 0; round < kRounds; ++round) {
      w.forget();  // no kept encoding: every round encodes again
      auto start = Clock::now();
      if (!w.recognize(samples)) return 1;
      ours = std::min(ours, seconds_since(start));
      start = Clock::now();
      bare.run(samples, steps, w.prompt());
      theirs = std::min(theirs, seconds_since(start));
    }
    std::printf("%-22s %8zu %9.3f RTF %9.3f RTF %7.3fx\n", c.name, steps, ours / c.seconds,
                theirs / c.seconds, ours / theirs);
  }
  return 0;
}
