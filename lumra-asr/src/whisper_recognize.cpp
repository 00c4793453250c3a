#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "lumra/asr/whisper.hpp"
#include "lumra/base/diag.hpp"
#include "lumra/base/error.hpp"
#include "whisper_state.hpp"

namespace lumra::asr {

using whisper::Decoded;
using whisper::Encoded;
using whisper::TokenId;

namespace {

constexpr float kSilence = 0.001f;

bool silent(std::span<const float> samples) {
  return std::all_of(samples.begin(), samples.end(),
                     [](float s) { return std::fabs(s) < kSilence; });
}

Ort::MemoryInfo cpu_memory() {
  return Ort::MemoryInfo("Cpu", OrtDeviceAllocator, 0, OrtMemTypeDefault);
}

// The device memory of an accelerator; CPU memory for the CPU.
Ort::MemoryInfo device_memory(const runtime::Accelerator& a) {
  if (const auto* cuda = std::get_if<runtime::Cuda>(&a)) {
    return Ort::MemoryInfo("Cuda", OrtDeviceAllocator, cuda->device, OrtMemTypeDefault);
  }
  if (const auto* dml = std::get_if<runtime::DirectMl>(&a)) {
    return Ort::MemoryInfo("DML", OrtDeviceAllocator, dml->device.value_or(0), OrtMemTypeDefault);
  }
  return cpu_memory();
}

template <class F>
auto run_ort(F&& f) -> std::expected<std::invoke_result_t<F>, Error> {
  LUMRA_TRY(r, runtime::ort_try(std::forward<F>(f)), whisper::inference);
  if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// A session that cannot list its outputs has none that can be used.
bool has_output(const Ort::Session& session, std::string_view name) {
  try {
    Ort::AllocatorWithDefaultOptions allocator;
    for (std::size_t i = 0; i < session.GetOutputCount(); ++i) {
      if (session.GetOutputNameAllocated(i, allocator).get() == name) return true;
    }
  } catch (const Ort::Exception&) {
  }
  return false;
}

// The last `vocab` of the `count` values of a tensor whose elements are `T`.
template <class T>
std::vector<float> last_as_floats(const Ort::Value& value, std::size_t count, std::size_t vocab) {
  const T* data = value.GetTensorData<T>();
  std::vector<float> out(vocab);
  std::transform(data + (count - vocab), data + count, out.begin(),
                 [](T x) { return static_cast<float>(x); });
  return out;
}

struct Step {
  std::vector<float> logits;
  std::vector<std::string> names;
  std::vector<Ort::Value> outputs;
};

// One run of the decoder binding over `ids`; the logits of the last position.
[[nodiscard]] std::expected<Step, Error> decoder_step(
    Ort::Session& session, Ort::IoBinding& binding, std::span<const std::int64_t> ids,
    bool use_cache_branch, const std::vector<std::string>& output_names,
    const Ort::MemoryInfo& cache_memory, std::size_t vocab) {
  const auto bind_and_run = [&] {
    const Ort::MemoryInfo cpu = cpu_memory();
    const std::array<std::int64_t, 2> ids_shape = {1, static_cast<std::int64_t>(ids.size())};
    auto ids_value = Ort::Value::CreateTensor<std::int64_t>(
        cpu, const_cast<std::int64_t*>(ids.data()), ids.size(), ids_shape.data(), 2);
    bool flag[1] = {use_cache_branch};
    const std::array<std::int64_t, 1> flag_shape = {1};
    auto flag_value = Ort::Value::CreateTensor<bool>(cpu, flag, 1, flag_shape.data(), 1);
    binding.BindInput("input_ids", ids_value);
    binding.BindInput("use_cache_branch", flag_value);
    binding.ClearBoundOutputs();
    for (const std::string& name : output_names) {
      binding.BindOutput(name.c_str(), name == "logits" ? cpu : cache_memory);
    }
    session.Run(Ort::RunOptions{nullptr}, binding);
    Step step;
    step.names = binding.GetOutputNames();
    step.outputs = binding.GetOutputValues();
    return step;
  };
  LUMRA_TRY(ran, run_ort(bind_and_run));
  Step& step = *ran;
  const auto at = std::find(step.names.begin(), step.names.end(), "logits");
  if (at == step.names.end()) {
    return std::unexpected(Error::model(fmt::format("decoder has no {}", "logits")));
  }
  const Ort::Value& logits = step.outputs[static_cast<std::size_t>(at - step.names.begin())];
  const auto copy_logits = [&]() -> std::optional<std::string> {
    const auto info = logits.GetTensorTypeAndShapeInfo();
    const std::vector<std::int64_t> shape = info.GetShape();
    const std::size_t count = info.GetElementCount();
    if (shape.empty() || shape.back() != static_cast<std::int64_t>(vocab) || count < vocab) {
      return fmt::format("decoder logits of shape {} for {} tokens", whisper::shape_text(shape),
                         vocab);
    }
    // Half-precision exports give float16 logits; the buffer holds `count` of its own type.
    switch (const auto type = info.GetElementType()) {
      case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
        step.logits = last_as_floats<float>(logits, count, vocab);
        break;
      case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
        step.logits = last_as_floats<Ort::Float16_t>(logits, count, vocab);
        break;
      case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
        step.logits = last_as_floats<double>(logits, count, vocab);
        break;
      default:
        return fmt::format("decoder logits of element type {}", static_cast<int>(type));
    }
    return std::nullopt;
  };
  LUMRA_TRY(refused, run_ort(copy_logits));
  if (*refused) return std::unexpected(Error::model(std::move(**refused)));
  return std::move(*ran);
}

}  // namespace

// --- encoding ------------------------------------------------------------------------------

namespace {

[[nodiscard]] std::expected<Encoded, Error> encode_here(Whisper::State& state,
                                                        std::span<const float> samples,
                                                        bool on_device) {
  const bool counts = std::holds_alternative<runtime::Cuda>(state.accelerator) && on_device;
  if (auto kept = std::exchange(state.encoded, std::nullopt)) {
    if (kept->on_device == counts &&
        std::equal(kept->samples.begin(), kept->samples.end(), samples.begin(), samples.end())) {
      return std::move(*kept);
    }
  }
  const std::size_t n = samples.size();
  if (!has_output(state.preprocessor, "features")) {
    return std::unexpected(Error::model("preprocessor has no features"));
  }
  const auto preprocess = [&] {
    const Ort::MemoryInfo cpu = cpu_memory();
    const std::array<std::int64_t, 2> shape = {1, static_cast<std::int64_t>(n)};
    std::int64_t length = static_cast<std::int64_t>(n);
    const std::array<std::int64_t, 1> one = {1};
    std::array<Ort::Value, 2> inputs = {
        Ort::Value::CreateTensor<float>(cpu, const_cast<float*>(samples.data()), n, shape.data(),
                                        2),
        Ort::Value::CreateTensor<std::int64_t>(cpu, &length, 1, one.data(), 1)};
    const std::array<const char*, 2> input_names = {"waveforms", "waveforms_lens"};
    const std::array<const char*, 1> output_names = {"features"};
    state.runs.preprocessor += 1;
    auto out = state.preprocessor.Run(Ort::RunOptions{nullptr}, input_names.data(), inputs.data(),
                                      2, output_names.data(), 1);
    return std::move(out.front());
  };
  LUMRA_TRY(features, run_ort(preprocess));
  if (!has_output(state.encoder, "last_hidden_state")) {
    return std::unexpected(Error::model("encoder has no last_hidden_state"));
  }
  auto encoded = run_ort([&]() -> std::expected<Ort::Value, Error> {
    const Ort::MemoryInfo cpu = cpu_memory();
    Ort::IoBinding binding(state.encoder);
    std::vector<float> frames;
    if (state.window) {
      const auto shape = features->GetTensorTypeAndShapeInfo().GetShape();
      if (shape.size() != 3 || shape[0] != 1 ||
          shape[1] != static_cast<std::int64_t>(state.bands)) {
        return std::unexpected(
            Error::model(fmt::format("features of shape {}", whisper::shape_text(shape))));
      }
      const float w = whisper::window_seconds(n);
      const auto h = std::min<std::int64_t>(std::lround(w * 100.0f), 3000);
      const std::int64_t bands = shape[1];
      const std::int64_t t = shape[2];
      const std::int64_t f = std::min(t, h) / 2 * 2;
      const float* data = features->GetTensorData<float>();
      frames.resize(static_cast<std::size_t>(bands * f));
      for (std::int64_t b = 0; b < bands; ++b) {
        std::copy_n(data + b * t, f, frames.begin() + b * f);
      }
      const std::array<std::int64_t, 3> frames_shape = {1, bands, f};
      binding.BindInput("input_features",
                        Ort::Value::CreateTensor<float>(cpu, frames.data(), frames.size(),
                                                        frames_shape.data(), 3));
      const auto width = static_cast<std::int64_t>(state.window->width);
      const auto rows = static_cast<std::int64_t>(state.window->table.size()) / width;
      const std::int64_t used = std::min(rows, f / 2);
      const std::array<std::int64_t, 2> table_shape = {used, width};
      binding.BindInput("embed_positions.weight",
                        Ort::Value::CreateTensor<float>(cpu, state.window->table.data(),
                                                        static_cast<std::size_t>(used * width),
                                                        table_shape.data(), 2));
    } else {
      binding.BindInput("input_features", *features);
    }
    if (counts) {
      binding.BindOutput("last_hidden_state", device_memory(state.accelerator));
    } else {
      binding.BindOutput("last_hidden_state", cpu);
    }
    LUMRA_TRY(options, runtime::encoder_run_options(state.accelerator), whisper::inference);
    {
      auto turn = runtime::directml_turn(state.accelerator);
      state.runs.encoder += 1;
      state.encoder.Run(*options, binding);
    }
    auto outputs = binding.GetOutputValues();
    if (outputs.empty()) return std::unexpected(Error::model("encoder has no last_hidden_state"));
    return std::move(outputs.front());
  });
  if (!encoded) return std::unexpected(encoded.error());
  if (!*encoded) return std::unexpected(encoded->error());
  return Encoded{std::vector<float>(samples.begin(), samples.end()), counts, std::move(**encoded)};
}

[[nodiscard]] std::expected<Encoded, Error> encode(Whisper::State& s,
                                                   std::span<const float> samples, bool on_device) {
  auto here = encode_here(s, samples, on_device);
  if (here || !s.cpu_encoder) return here;
  base::diag(whisper::kDiagPrefix,
             fmt::format("Whisper's encoder failed on {} ({}); it runs on the CPU from now on",
                         runtime::display_text(s.accelerator), here.error().message()));
  const std::filesystem::path folder = *std::exchange(s.cpu_encoder, std::nullopt);
  const runtime::Accelerator cpu = runtime::Cpu{};
  const auto pair = Whisper::files(folder, cpu);
  LUMRA_TRY(loaded, whisper::commit_encoder(cpu, folder / pair.first));
  s.encoder = std::move(loaded->session);
  s.window = std::move(loaded->window);
  s.accelerator = cpu;
  s.speed = pair.first == "encoder_model_int8.onnx" ? Speed::Limited : Speed::TooSlow;
  s.encoded.reset();
  return encode_here(s, samples, on_device);
}

// --- decoding ------------------------------------------------------------------------------

[[nodiscard]] std::expected<Ort::IoBinding, Error> first_binding(Whisper::State& s,
                                                                 const Ort::Value& encoded) {
  return run_ort([&] {
    Ort::IoBinding binding(s.decoder);
    binding.BindInput("encoder_hidden_states", encoded);
    Ort::AllocatorWithDefaultOptions allocator;
    const std::array<std::int64_t, 4> shape = {1, s.heads, 0, s.head_dim};
    for (const std::string& name : s.cache_inputs) {
      auto empty = Ort::Value::CreateTensor(allocator, shape.data(), shape.size(), s.cache_type);
      binding.BindInput(name.c_str(), empty);
    }
    return binding;
  });
}

[[nodiscard]] std::expected<Decoded, Error> decode(Whisper::State& s, const Ort::Value& encoded,
                                                   const Ort::MemoryInfo& cache_memory,
                                                   bool with_prompt, std::size_t limit,
                                                   std::optional<float> speech_end) {
  const auto& p = s.prompts;
  const whisper::DecodeRequest request = whisper::decode_request(
      s.prompt, p.previous(), p.hints(), p.joins(), p.context(), with_prompt, limit, speech_end);
  LUMRA_TRY(binding, first_binding(s, encoded));
  const std::size_t vocab = s.pieces.size();
  const whisper::StepFunction step = [&](std::span<const std::int64_t> ids,
                                         bool first) -> std::expected<std::vector<float>, Error> {
    std::expected<Step, Error> ran;
    {
      auto turn = runtime::directml_turn(s.decoder_on);
      s.runs.decoder_steps += 1;
      ran = decoder_step(s.decoder, *binding, ids, !first, s.decoder_outputs, cache_memory, vocab);
    }
    if (!ran) return std::unexpected(ran.error());
    for (const std::string& input : s.cache_inputs) {
      // The cross-attention caches of the first step serve the whole window.
      if (!first && input.find(".decoder.") == std::string::npos) continue;
      std::string output = input;
      output.replace(0, std::string_view("past_key_values.").size(), "present.");
      const auto at = std::find(ran->names.begin(), ran->names.end(), output);
      if (at == ran->names.end()) {
        return std::unexpected(Error::model(fmt::format("decoder has no {}", output)));
      }
      const auto bind_cache = [&] {
        binding->BindInput(input.c_str(),
                           ran->outputs[static_cast<std::size_t>(at - ran->names.begin())]);
      };
      LUMRA_TRY(bound, run_ort(bind_cache));
    }
    return std::move(ran->logits);
  };
  return whisper::decode_loop(s.rules, vocab, request, step);
}

[[nodiscard]] std::expected<Decoded, Error> run_window(Whisper::State& state,
                                                       std::span<const float> samples,
                                                       bool on_device) {
  LUMRA_TRY(encoded, encode(state, samples, on_device));
  const std::size_t n = samples.size();
  std::optional<Ort::MemoryInfo> memory;
  auto described =
      run_ort([&] { memory.emplace(on_device ? device_memory(state.decoder_on) : cpu_memory()); });
  if (!described) {
    state.encoded = std::move(*encoded);
    return std::unexpected(described.error());
  }
  std::optional<float> speech_end;
  if (state.window) {
    const float w = whisper::window_seconds(n);
    if (std::lround(w * 100.0f) < 3000) {
      speech_end = static_cast<float>(whisper::speech_end(samples)) / 16000.0f;
    }
  }
  const auto limit =
      static_cast<std::size_t>(std::ceil(static_cast<double>(n) / 16000.0 * 12.0)) + 24;
  auto result = [&]() -> std::expected<Decoded, Error> {
    auto decoded = decode(state, encoded->output, *memory, true, limit, speech_end);
    if (!decoded) return decoded;
    const auto& p = state.prompts;
    const bool applies = whisper::context_applies(p.context(), state.prompt[1]);
    const std::span<const TokenId> context =
        applies ? std::span<const TokenId>(p.context()->ids) : std::span<const TokenId>();
    const whisper::Judgement judged =
        whisper::judge(*decoded, state.rules, p.hints(), p.joins(), context);
    if (judged.astray) {
      decoded = decode(state, encoded->output, *memory, false, limit, speech_end);
      if (!decoded) return decoded;
    }
    if (applies && state.prompts.note_misled(judged.misled)) {
      base::diag(whisper::kDiagPrefix,
                 fmt::format("the sentence said before led Whisper astray in {} of the last {} "
                             "windows; recognizing without it for the rest of the run",
                             3, 8));
    }
    return decoded;
  }();
  state.encoded = std::move(*encoded);
  return result;
}

template <class Run>
auto with_cache_fallback(Whisper::State& s, Run&& run) -> decltype(run(false)) {
  if (!s.on_device) return run(false);
  auto first = run(true);
  if (first) return first;
  base::diag(whisper::kDiagPrefix,
             fmt::format("Whisper cannot keep its decoder cache in GPU memory ({}); using CPU "
                         "memory from now on, which is slower",
                         first.error().message()));
  s.on_device = false;
  return run(false);
}

}  // namespace

std::expected<Decoded, Error> Whisper::transcribe(std::span<const float> samples) {
  return with_cache_fallback(
      *state_, [&](bool on_device) { return run_window(*state_, samples, on_device); });
}

std::expected<Transcript, Error> Whisper::recognize(std::span<const float> samples) {
  Transcript out;
  float logprob_total = 0.0f;
  std::size_t steps_total = 0;
  for (std::size_t at = 0; at < samples.size(); at += whisper::kWindowSamples) {
    const auto window = samples.subspan(at, std::min(whisper::kWindowSamples, samples.size() - at));
    if (silent(window)) continue;
    LUMRA_TRY(decoded, transcribe(window));
    const float start = static_cast<float>(at) / 16000.0f;
    const float duration = static_cast<float>(window.size()) / 16000.0f;
    for (Token& t : whisper::window_tokens(state_->rules, state_->pieces, decoded->ids, duration)) {
      t.time += start;
      out.tokens.push_back(std::move(t));
    }
    logprob_total += decoded->logprob_sum;
    steps_total += decoded->steps;
  }
  if (!out.tokens.empty()) {
    out.mean_logprob = logprob_total / static_cast<float>(std::max<std::size_t>(steps_total, 1));
  }
  return out;
}

std::expected<Transcript, Error> Whisper::recognize_at(std::uint64_t,
                                                       std::span<const float> samples, bool) {
  return recognize(samples);
}

std::expected<std::optional<LanguageGuess>, Error> Whisper::identify(
    std::span<const float> samples) {
  return identify_among(samples, {});
}

std::expected<std::optional<LanguageGuess>, Error> Whisper::identify_among(
    std::span<const float> samples, std::span<const std::string> candidates) {
  State& s = *state_;
  if (s.prompts.languages().empty() || samples.empty()) return std::nullopt;
  const auto heard = samples.first(std::min(samples.size(), whisper::kWindowSamples));
  if (silent(heard)) return std::nullopt;
  using Guess = std::expected<std::optional<LanguageGuess>, Error>;
  return with_cache_fallback(s, [&](bool on_device) -> Guess {
    LUMRA_TRY(encoded, encode(s, heard, on_device));
    auto guess = [&]() -> Guess {
      LUMRA_TRY(binding, first_binding(s, encoded->output));
      const std::array<std::int64_t, 1> start = {s.prompt[0]};
      const Ort::MemoryInfo cpu = cpu_memory();
      std::expected<Step, Error> step;
      {
        auto turn = runtime::directml_turn(s.decoder_on);
        s.runs.decoder_steps += 1;
        step = decoder_step(s.decoder, *binding, start, false, s.decoder_outputs, cpu,
                            s.pieces.size());
      }
      if (!step) return std::unexpected(step.error());
      std::vector<std::pair<const whisper::Language*, float>> scored;
      for (const whisper::Language& l : s.prompts.languages()) {
        if (!candidates.empty() &&
            std::find(candidates.begin(), candidates.end(), l.code) == candidates.end()) {
          continue;
        }
        // A NaN would otherwise pass the maximum unnoticed and make the probability NaN.
        if (l.id < step->logits.size() && std::isfinite(step->logits[l.id])) {
          scored.emplace_back(&l, step->logits[l.id]);
        }
      }
      if (scored.empty()) return std::nullopt;
      const auto best =
          std::max_element(scored.begin(), scored.end(),
                           [](const auto& a, const auto& b) { return a.second < b.second; });
      const float m = best->second;
      if (!std::isfinite(m)) return std::nullopt;
      double sum = 0.0;
      for (const auto& [language, logit] : scored) sum += std::exp(double(logit) - m);
      return LanguageGuess{best->first->code, static_cast<float>(1.0 / sum)};
    }();
    s.encoded = std::move(*encoded);
    return guess;
  });
}

}  // namespace lumra::asr
