#include "lumra/asr/whisper.hpp"

#include <fmt/format.h>

#include <cstring>
#include <limits>
#include <system_error>

#include "lumra/base/diag.hpp"
#include "lumra/base/error.hpp"
#include "lumra/runtime/buffer.hpp"
#include "lumra/runtime/projection.hpp"
#include "lumra/runtime/window.hpp"
#include "whisper_mel.hpp"
#include "whisper_state.hpp"

namespace lumra::asr {

namespace fs = std::filesystem;
using whisper::TokenId;
using whisper::TokenMap;

namespace whisper {

namespace {

thread_local bool t_short_windows = false;

constexpr TokenId kSignedMax = static_cast<TokenId>(std::numeric_limits<std::int64_t>::max());
constexpr std::size_t kTableRows = 1500;

const FilePair kInt8Pair = {"encoder_model_int8.onnx", "decoder_model_merged_int8.onnx"};
const FilePair kHalfPair = {"encoder_model_fp16.onnx", "decoder_model_merged_fp16.onnx"};

bool is_cpu(const runtime::Accelerator& a) { return std::holds_alternative<runtime::Cpu>(a); }

bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::uint64_t size_or_zero(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

std::string file_name(const fs::path& path) { return path.filename().string(); }

Error read_error(const fs::path& path, const runtime::BufferError& e) {
  if (e.code()) return Error::read(path.string(), e.code());
  return Error::read(path.string(), e.message());
}

[[nodiscard]] std::expected<Ort::Session, Error> session_from(
    const runtime::Accelerator& accelerator, std::span<const std::uint8_t> bytes) {
  LUMRA_TRY(options, runtime::session(accelerator), inference);
  LUMRA_TRY(session, runtime::commit_bytes(*options, bytes), inference);
  return std::move(*session);
}

}  // namespace

bool short_windows() { return t_short_windows; }
void set_short_windows(bool on) { t_short_windows = on; }

Error inference(const runtime::Error& e) { return Error::inference(e.message()); }

std::string shape_text(const std::vector<std::int64_t>& shape) {
  return fmt::format("[{}]", fmt::join(shape, ", "));
}

std::expected<Ort::Session, Error> commit(const runtime::Accelerator& accelerator,
                                          const fs::path& path) {
  LUMRA_TRY(options, runtime::session(accelerator), inference);
  LUMRA_TRY(session, runtime::commit_file(*options, path), inference);
  return std::move(*session);
}

std::expected<CommittedEncoder, Error> commit_encoder(const runtime::Accelerator& accelerator,
                                                      const fs::path& path) {
  if (!is_cpu(accelerator) || !short_windows()) {
    LUMRA_TRY(session, commit(accelerator, path));
    return CommittedEncoder{std::move(*session), std::nullopt};
  }
  auto bytes = runtime::Buffer::read(path);
  if (!bytes) return std::unexpected(read_error(path, bytes.error()));
  const std::string name = file_name(path);
  auto rewritten = runtime::window::rewrite(bytes->bytes());
  const auto accepted = [&] {
    if (!rewritten) return false;
    const auto& p = rewritten->positions();
    return p.name == "embed_positions.weight" && !p.half && p.width > 0 &&
           p.data.size() / (4 * p.width) == kTableRows;
  };
  if (!accepted()) {
    base::diag(
        kDiagPrefix,
        fmt::format("{} hears its whole 30 s window (it cannot be made to hear less)", name));
    LUMRA_TRY(session, session_from(accelerator, bytes->bytes()));
    return CommittedEncoder{std::move(*session), std::nullopt};
  }
  auto out = runtime::Buffer::zeroed(rewritten->len());
  if (!out) return std::unexpected(read_error(path, out.error()));
  if (auto written = rewritten->write_to(out->bytes_mut()); !written) {
    return std::unexpected(Error::read(path.string(), written.error().message()));
  }
  const auto& positions = rewritten->positions();
  Window window;
  window.width = positions.width;
  window.table.resize(positions.data.size() / 4);
  std::memcpy(window.table.data(), positions.data.data(), window.table.size() * 4);
  LUMRA_TRY(session, session_from(accelerator, out->bytes()));
  return CommittedEncoder{std::move(*session), std::move(window)};
}

std::expected<Ort::Session, Error> commit_decoder(const runtime::Accelerator& accelerator,
                                                  const fs::path& path) {
  if (!is_cpu(accelerator)) return commit(accelerator, path);
  const std::string name = file_name(path);
  std::optional<runtime::Buffer> out;
  {
    auto bytes = runtime::Buffer::read(path);
    if (!bytes) return std::unexpected(read_error(path, bytes.error()));
    auto projected = runtime::projection::once(bytes->bytes());
    if (!projected) return commit(accelerator, path);
    auto zeroed = runtime::Buffer::zeroed(projected->len());
    if (!zeroed) return std::unexpected(read_error(path, zeroed.error()));
    if (auto written = projected->write_to(zeroed->bytes_mut()); !written) {
      return std::unexpected(Error::read(path.string(), written.error().message()));
    }
    out = std::move(*zeroed);
  }
  base::diag(kDiagPrefix, fmt::format("{} turns its output projection around once at load", name));
  auto session = session_from(accelerator, out->bytes());
  if (session) return session;
  base::diag(kDiagPrefix, fmt::format("{} did not load rewritten ({}): loaded as it is", name,
                                      session.error().message()));
  return commit(accelerator, path);
}

}  // namespace whisper

// --- the model folder ---------------------------------------------------------------------

whisper::FilePair Whisper::files(const fs::path& folder, const runtime::Accelerator& accelerator) {
  if (whisper::is_cpu(accelerator) && whisper::regular_file(folder / whisper::kInt8Pair.first) &&
      whisper::regular_file(folder / whisper::kInt8Pair.second)) {
    return whisper::kInt8Pair;
  }
  return whisper::kHalfPair;
}

Speed Whisper::speed(const fs::path& folder, const runtime::Accelerator& accelerator) {
  if (!whisper::is_cpu(accelerator)) return Speed::RealTime;
  return files(folder, accelerator) == whisper::kInt8Pair ? Speed::Limited : Speed::TooSlow;
}

std::uint64_t Whisper::gpu_memory_needed(const fs::path& folder) {
  const std::uint64_t s = whisper::size_or_zero(folder / whisper::kHalfPair.first) +
                          whisper::size_or_zero(folder / whisper::kHalfPair.second);
  return s + (3 * s) / 4;
}

std::uint64_t Whisper::gpu_memory_needed_split(const fs::path& folder) {
  const std::uint64_t e = whisper::size_or_zero(folder / whisper::kHalfPair.first);
  return e + (3 * e) / 5;
}

std::expected<std::unique_ptr<Whisper>, Error> Whisper::load_unsaturated(
    const fs::path& folder, std::string_view language, const runtime::Accelerator& encoder_on,
    const runtime::Accelerator& decoder_on) {
  using whisper::kSignedMax;
  LUMRA_TRY(vocab, whisper::read_json(folder / "vocab.json"));
  LUMRA_TRY(added, whisper::read_json(folder / "added_tokens.json"));
  const fs::path config_path = folder / "generation_config.json";
  auto config_text = whisper::read_all(config_path);
  if (!config_text) return std::unexpected(Error::read(config_path.string(), config_text.error()));
  auto config = whisper::parse_generation_config(*config_text);
  if (!config) {
    return std::unexpected(
        Error::model(fmt::format("{}: {}", config_path.string(), config.error().detail())));
  }

  const auto lookup = [&](std::string_view token) -> std::optional<TokenId> {
    if (const auto it = added->find(token); it != added->end()) return it->second;
    if (const auto it = vocab->find(token); it != vocab->end()) return it->second;
    return std::nullopt;
  };
  const auto special = [&](std::string_view token) -> std::expected<TokenId, Error> {
    if (auto id = lookup(token)) return *id;
    return std::unexpected(Error::model(fmt::format("added_tokens.json has no {}", token)));
  };
  const auto signed_id = [](TokenId id) -> std::expected<std::int64_t, Error> {
    if (id > kSignedMax) return std::unexpected(Error::model("token id out of range"));
    return static_cast<std::int64_t>(id);
  };

  const auto language_id = lookup(fmt::format("<|{}|>", primary_subtag(language)));
  if (!language_id) {
    return std::unexpected(
        Error::model(fmt::format("the model does not transcribe {}", asr::quoted(language))));
  }
  LUMRA_TRY(start_token, special("<|startoftranscript|>"));
  LUMRA_TRY(start, signed_id(*start_token));
  LUMRA_TRY(language_token, signed_id(*language_id));
  LUMRA_TRY(transcribe_token, special("<|transcribe|>"));
  LUMRA_TRY(transcribe, signed_id(*transcribe_token));
  LUMRA_TRY(end, special("<|endoftext|>"));
  LUMRA_TRY(first_timestamp, special("<|0.00|>"));

  LUMRA_TRY(pieces, whisper::pieces(*vocab, *added));
  auto languages = whisper::languages_of(*added);

  const auto encoder_file = files(folder, encoder_on).first;
  const auto decoder_file = files(folder, decoder_on).second;
  LUMRA_TRY(encoder, whisper::commit_encoder(encoder_on, folder / encoder_file));

  const bool cantonese = added->contains("<|yue|>");
  LUMRA_TRY(small, runtime::small_cpu_session(), whisper::inference);
  auto preprocessor =
      runtime::commit_bytes(*small, whisper::preprocessor_model(cantonese ? 128 : 80));
  if (!preprocessor) return std::unexpected(whisper::inference(preprocessor.error()));

  LUMRA_TRY(decoder, whisper::commit_decoder(decoder_on, folder / decoder_file));

  auto state = std::make_unique<State>();
  auto described = runtime::ort_try([&] {
    Ort::AllocatorWithDefaultOptions allocator;
    for (std::size_t i = 0; i < decoder->GetInputCount(); ++i) {
      std::string name = decoder->GetInputNameAllocated(i, allocator).get();
      if (name.starts_with("past_key_values.")) state->cache_inputs.push_back(std::move(name));
    }
    for (std::size_t i = 0; i < decoder->GetOutputCount(); ++i) {
      state->decoder_outputs.emplace_back(decoder->GetOutputNameAllocated(i, allocator).get());
    }
  });
  if (!described) return std::unexpected(whisper::inference(described.error()));
  if (state->cache_inputs.empty()) {
    return std::unexpected(Error::model(fmt::format("{} has no cache inputs", decoder_file)));
  }
  std::optional<std::vector<std::int64_t>> shape;
  ONNXTensorElementDataType cache_type = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
  auto shaped = runtime::ort_try([&] {
    Ort::AllocatorWithDefaultOptions allocator;
    for (std::size_t i = 0; i < decoder->GetInputCount(); ++i) {
      if (decoder->GetInputNameAllocated(i, allocator).get() != state->cache_inputs.front()) {
        continue;
      }
      const Ort::TypeInfo info = decoder->GetInputTypeInfo(i);
      if (info.GetONNXType() == ONNX_TYPE_TENSOR) {
        shape = info.GetTensorTypeAndShapeInfo().GetShape();
        cache_type = info.GetTensorTypeAndShapeInfo().GetElementType();
      }
      break;
    }
  });
  if (!shaped) return std::unexpected(whisper::inference(shaped.error()));
  if (!shape) {
    return std::unexpected(Error::model(fmt::format("{} has no cache inputs", decoder_file)));
  }
  if (shape->size() != 4) {
    return std::unexpected(
        Error::model(fmt::format("decoder cache of shape {}", whisper::shape_text(*shape))));
  }
  const std::int64_t heads = (*shape)[1];
  const std::int64_t head_dim = (*shape)[3];
  if (heads < 1 || head_dim < 1 || *first_timestamp >= pieces->size()) {
    return std::unexpected(Error::model(fmt::format("decoder cache of shape {} for {} tokens",
                                                    whisper::shape_text(*shape), pieces->size())));
  }

  state->speed = speed(folder, encoder_on);
  state->preprocessor = std::move(*preprocessor);
  state->encoder = std::move(encoder->session);
  state->window = std::move(encoder->window);
  state->decoder = std::move(*decoder);
  state->pieces = std::move(*pieces);
  state->prompt = {*start, *language_token, *transcribe};
  std::optional<std::int64_t> previous;
  if (const auto it = added->find("<|startofprev|>");
      it != added->end() && it->second <= kSignedMax) {
    previous = static_cast<std::int64_t>(it->second);
  }
  state->prompts = whisper::Prompts(previous, state->pieces, std::move(languages));
  state->rules = whisper::Rules{*end,
                                config->no_timestamps_token_id,
                                *first_timestamp,
                                config->max_initial_timestamp_index,
                                std::move(config->suppress_tokens),
                                std::move(config->begin_suppress_tokens)};
  state->accelerator = encoder_on;
  state->decoder_on = decoder_on;
  if (whisper::is_cpu(decoder_on) && runtime::is_gpu(encoder_on)) state->cpu_encoder = folder;
  state->on_device = runtime::is_gpu(decoder_on);
  state->heads = heads;
  state->head_dim = head_dim;
  // Half-precision exports keep their caches in float16 too; anything else starts as float.
  if (cache_type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16) state->cache_type = cache_type;
  state->bands = cantonese ? 128 : 80;
  return std::unique_ptr<Whisper>(new Whisper(std::move(state)));
}

Whisper::Whisper(std::unique_ptr<State> state) : state_(std::move(state)) {}
Whisper::~Whisper() = default;

std::expected<void, Error> Whisper::set_language(std::string_view tag) {
  const auto id = state_->prompts.language_id(tag);
  if (!id) {
    return std::unexpected(
        Error::model(fmt::format("the model does not transcribe {}", asr::quoted(tag))));
  }
  if (*id > whisper::kSignedMax) return std::unexpected(Error::model("token id out of range"));
  state_->prompt[1] = static_cast<std::int64_t>(*id);
  return {};
}

Speed Whisper::speed() const { return state_->speed; }

void Whisper::set_hints(std::span<const std::string> hints) { state_->prompts.set_hints(hints); }

void Whisper::set_context(std::string_view language, std::string_view text) {
  state_->prompts.set_context(language, text);
}

void Whisper::forget() {
  state_->encoded.reset();
  state_->prompts.forget();
}

std::expected<void, Error> Whisper::check() {
  const std::vector<float> silence(kSampleRate, 0.0f);
  LUMRA_TRY(decoded, transcribe(silence));
  return {};
}

std::string Whisper::debug_text() const {
  const State& s = *state_;
  const auto some = [](bool present, const std::string& what) {
    return present ? fmt::format("Some({})", what) : std::string("None");
  };
  const whisper::Rules& r = s.rules;
  return fmt::format(
      "Whisper {{ speed: {}, encoded: {}, preprocessor: Session, encoder: Session, window: {}, "
      "decoder: Session, pieces: [{} pieces], prompt: [{}], previous: {}, hints: [{} ids], "
      "joins: [{}], context: {}, misled: {}, context_off: {}, ranks: {}, languages: [{} "
      "languages], rules: Rules {{ end: {}, no_timestamps: {}, timestamp_begin: {}, "
      "max_initial_timestamp: {}, suppress: [{}], begin_suppress: [{}] }}, cache_inputs: [{}], "
      "decoder_outputs: [{}], accelerator: {}, decoder_on: {}, cpu_encoder: {}, on_device: {}, "
      "heads: {}, head_dim: {} }}",
      asr::debug_text(s.speed),
      some(s.encoded.has_value(),
           fmt::format("{} samples", s.encoded ? s.encoded->samples.size() : 0)),
      some(s.window.has_value(), fmt::format("width {}", s.window ? s.window->width : 0)),
      s.pieces.size(), fmt::join(s.prompt, ", "),
      some(s.prompts.previous().has_value(), std::to_string(s.prompts.previous().value_or(0))),
      s.prompts.hints().size(), fmt::join(s.prompts.joins(), ", "),
      some(s.prompts.context().has_value(),
           fmt::format("{} ids", s.prompts.context() ? s.prompts.context()->ids.size() : 0)),
      s.prompts.misled(), s.prompts.context_off(), some(s.prompts.has_ranks(), "built"),
      s.prompts.languages().size(), r.end, r.no_timestamps, r.timestamp_begin,
      r.max_initial_timestamp, fmt::join(r.suppress, ", "), fmt::join(r.begin_suppress, ", "),
      fmt::join(s.cache_inputs, ", "), fmt::join(s.decoder_outputs, ", "),
      runtime::debug_text(s.accelerator), runtime::debug_text(s.decoder_on),
      some(s.cpu_encoder.has_value(), s.cpu_encoder ? s.cpu_encoder->string() : ""), s.on_device,
      s.heads, s.head_dim);
}

const std::array<std::int64_t, 3>& Whisper::prompt() const { return state_->prompt; }
const whisper::Prompts& Whisper::prompts() const { return state_->prompts; }
const whisper::Rules& Whisper::rules() const { return state_->rules; }
const std::vector<std::string>& Whisper::pieces() const { return state_->pieces; }
std::optional<std::size_t> Whisper::window_width() const {
  if (!state_->window) return std::nullopt;
  return state_->window->width;
}
bool Whisper::has_encoding() const { return state_->encoded.has_value(); }
const runtime::Accelerator& Whisper::accelerator() const { return state_->accelerator; }
Whisper::Runs Whisper::runs() const { return state_->runs; }

}  // namespace lumra::asr
