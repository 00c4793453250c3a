#include "lumra/asr/parakeet.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>
#include <system_error>
#include <utility>

#include "lumra/asr/whisper_text.hpp"
#include "lumra/base/error.hpp"
#include "lumra/base/text.hpp"
#include "parakeet_mel.hpp"
#include "whisper_state.hpp"

namespace lumra::asr {

namespace fs = std::filesystem;

namespace parakeet {

namespace {

constexpr std::size_t kBands = 128;

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = text.find(from, pos);
    out.append(text.substr(pos, at - pos));
    if (at == std::string_view::npos) break;
    out.append(to);
    pos = at + from.size();
  }
  return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) out.push_back(line);
    if (last) break;
    pos = end + 1;
  }
  return out;
}

std::optional<std::uint64_t> id_of(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

}  // namespace

std::expected<Vocabulary, Error> parse_vocab(std::string_view text) {
  const std::vector<std::string_view> lines = lines_of(text);
  // Real vocabularies are dense; an id far past the line count would only cost memory.
  const std::uint64_t bound =
      std::min<std::uint64_t>(whisper::kLargestTokenId, 4 * std::uint64_t{lines.size()} + 1024);
  Vocabulary out;
  for (const std::string_view line : lines) {
    const std::size_t space = line.rfind(' ');
    if (space == std::string_view::npos) {
      return std::unexpected(Error::model(fmt::format("bad vocab line {}", quoted(line))));
    }
    const auto id = id_of(line.substr(space + 1));
    if (!id || *id >= bound) {
      return std::unexpected(Error::model(fmt::format("bad vocab id {}", quoted(line))));
    }
    if (*id >= out.pieces.size()) out.pieces.resize(*id + 1);
    out.pieces[*id] = replace_all(line.substr(0, space), "\u2581", " ");
  }
  const auto blank = std::find(out.pieces.begin(), out.pieces.end(), "<blk>");
  if (blank == out.pieces.end()) {
    return std::unexpected(Error::model("vocab.txt has no <blk> token"));
  }
  out.blank = static_cast<TokenId>(blank - out.pieces.begin());
  return out;
}

std::expected<Vocabulary, Error> read_vocab(const fs::path& folder) {
  const fs::path path = folder / "vocab.txt";
  LUMRA_TRY(text, whisper::read_all(path),
            [&](std::error_code e) { return Error::read(path.string(), e); });
  if (!base::text::is_valid_utf8(*text)) {
    return std::unexpected(Error::read(path.string(), "stream did not contain valid UTF-8"));
  }
  return parse_vocab(*text);
}

std::expected<std::int64_t, Error> first(std::span<const std::int64_t> values,
                                         std::string_view what) {
  if (values.empty()) return std::unexpected(Error::model(fmt::format("no {}", what)));
  return values.front();
}

std::expected<Padded, Error> pad_frames(std::vector<float> features, std::size_t mels,
                                        std::size_t frames, std::size_t frame_bucket,
                                        std::size_t min_frames) {
  const Error bad = Error::model("bad preprocessor output shape");
  const std::size_t bucket = std::max<std::size_t>(frame_bucket, 1);
  const std::size_t wanted = std::max(min_frames, frames);
  if (wanted > std::numeric_limits<std::size_t>::max() - (bucket - 1)) {
    return std::unexpected(bad);
  }
  const std::size_t target = (wanted + bucket - 1) / bucket * bucket;
  if (target == frames) return Padded{std::move(features), frames};
  if (mels != 0 && target > std::numeric_limits<std::int64_t>::max() / mels) {
    return std::unexpected(bad);
  }
  std::vector<float> out(mels * target, 0.0f);
  for (std::size_t m = 0; m < mels; ++m) {
    std::copy_n(features.begin() + static_cast<std::ptrdiff_t>(m * frames), frames,
                out.begin() + static_cast<std::ptrdiff_t>(m * target));
  }
  return Padded{std::move(out), target};
}

bool has_int8(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / kEncoderInt8, ec) &&
         fs::is_regular_file(folder / kDecoderInt8, ec);
}

}  // namespace parakeet

struct Parakeet::State {
  Ort::Session preprocessor{nullptr};
  Ort::Session encoder{nullptr};
  Ort::Session decoder{nullptr};
  std::vector<std::string> vocab;
  TokenId blank = 0;
  std::size_t frame_bucket = 1;
  std::size_t min_frames = 0;
  runtime::Accelerator accelerator;
  TermBoost boost;
  std::size_t decoder_steps = 0;
};

namespace {

using parakeet::kEncoderWidth;
using parakeet::kStateValues;

template <class F>
auto run_ort(F&& f) -> std::expected<std::invoke_result_t<F>, Error> {
  LUMRA_TRY(r, runtime::ort_try(std::forward<F>(f)), whisper::inference);
  return std::move(*r);
}

Ort::MemoryInfo cpu_memory() {
  return Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
}

template <class T>
std::vector<T> values_of(const Ort::Value& value) {
  const std::size_t count = value.GetTensorTypeAndShapeInfo().GetElementCount();
  const T* data = value.GetTensorData<T>();
  return std::vector<T>(data, data + count);
}

std::uint64_t size_or_zero(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

struct Features {
  std::vector<float> values;
  std::size_t frames = 0;
  std::int64_t valid = 0;
};

// The outputs of a model that takes values and their valid length: the values' shape,
// the values (read in place, inside the outputs kept here) and the lengths.
struct Ran {
  std::vector<Ort::Value> outputs;
  std::vector<std::int64_t> shape;
  std::span<const float> values;
  std::vector<std::int64_t> lengths;
};

[[nodiscard]] std::expected<Ran, Error> run_with_length(
    Ort::Session& session, const Ort::RunOptions& options, const std::array<const char*, 2>& in,
    const std::array<const char*, 2>& out, std::span<const float> values,
    const std::vector<std::int64_t>& shape, std::int64_t length) {
  return run_ort([&] {
    const Ort::MemoryInfo cpu = cpu_memory();
    const std::array<std::int64_t, 1> one = {1};
    std::array<Ort::Value, 2> inputs = {
        Ort::Value::CreateTensor<float>(cpu, const_cast<float*>(values.data()), values.size(),
                                        shape.data(), shape.size()),
        Ort::Value::CreateTensor<std::int64_t>(cpu, &length, 1, one.data(), 1)};
    Ran ran;
    ran.outputs = session.Run(options, in.data(), inputs.data(), 2, out.data(), 2);
    const Ort::Value& first = ran.outputs[0];
    const auto info = first.GetTensorTypeAndShapeInfo();
    ran.shape = info.GetShape();
    ran.values = {first.GetTensorData<float>(), info.GetElementCount()};
    ran.lengths = values_of<std::int64_t>(ran.outputs[1]);
    return ran;
  });
}

[[nodiscard]] std::expected<Features, Error> preprocess(Parakeet::State& s,
                                                        std::span<const float> samples) {
  LUMRA_TRY(ran, run_with_length(s.preprocessor, Ort::RunOptions{nullptr},
                                 {"waveforms", "waveforms_lens"}, {"features", "features_lens"},
                                 samples, {1, static_cast<std::int64_t>(samples.size())},
                                 static_cast<std::int64_t>(samples.size())));
  const auto& shape = ran->shape;
  const auto values = ran->values;
  if (shape.size() != 3 || shape[0] != 1 || shape[1] < 0 || shape[2] < 0 ||
      values.size() != static_cast<std::size_t>(shape[1]) * static_cast<std::size_t>(shape[2])) {
    return std::unexpected(Error::model("bad preprocessor output shape"));
  }
  const auto mels = static_cast<std::size_t>(shape[1]);
  LUMRA_TRY(padded,
            parakeet::pad_frames(std::vector<float>(values.begin(), values.end()), mels,
                                 static_cast<std::size_t>(shape[2]), s.frame_bucket, s.min_frames));
  LUMRA_TRY(valid, parakeet::first(ran->lengths, "feature lengths"));
  return Features{std::move(padded->values), padded->frames, *valid};
}

// Frame-major encoder output and the number of frames to decode.
struct Encoded {
  std::vector<float> frames;
  std::size_t count = 0;
};

std::expected<Encoded, Error> encode(Parakeet::State& s, Features& features) {
  const auto turn = runtime::directml_turn(s.accelerator);
  LUMRA_TRY(options, runtime::encoder_run_options(s.accelerator), whisper::inference);
  LUMRA_TRY(ran, run_with_length(s.encoder, *options, {"audio_signal", "length"},
                                 {"outputs", "encoded_lengths"}, features.values,
                                 {1, std::int64_t{parakeet::kBands},
                                  static_cast<std::int64_t>(features.frames)},
                                 features.valid));
  const auto& shape = ran->shape;
  const auto values = ran->values;
  if (shape.size() != 3 || shape[0] != 1 || shape[1] != std::int64_t{kEncoderWidth} ||
      shape[2] < 0 || values.size() != kEncoderWidth * static_cast<std::size_t>(shape[2])) {
    return std::unexpected(
        Error::model(fmt::format("encoder output of shape {}, expected [1, {}, T]",
                                 whisper::shape_text(shape), kEncoderWidth)));
  }
  const auto t = static_cast<std::size_t>(shape[2]);
  Encoded out;
  out.frames.resize(values.size());
  // Turned to frame-major a few frames at a time: a frame's channels lie 4 KB apart in
  // the output, and going down one frame at a time each write missed the cache.
  constexpr std::size_t kBlock = 16;
  for (std::size_t f0 = 0; f0 < t; f0 += kBlock) {
    const std::size_t f1 = std::min(t, f0 + kBlock);
    for (std::size_t c = 0; c < kEncoderWidth; ++c) {
      const float* from = values.data() + c * t;
      for (std::size_t f = f0; f < f1; ++f) out.frames[f * kEncoderWidth + c] = from[f];
    }
  }
  LUMRA_TRY(length, parakeet::first(ran->lengths, "encoded lengths"));
  out.count =
      std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(*length, 0)), t);
  return out;
}

// The index of the first largest value.
std::size_t argmax(std::span<const float> values) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (values[i] > values[best]) best = i;
  }
  return best;
}

float log_softmax_at(std::span<const float> z, std::size_t index) {
  float m = -std::numeric_limits<float>::infinity();
  for (const float v : z) {
    if (!std::isnan(v) && v > m) m = v;
  }
  float sum = 0.0f;
  for (const float v : z) sum += std::exp(v - m);
  return z[index] - m - std::log(sum);
}

// One step's outputs, read in place: the logits, and the states that a written token
// carries on (copied only then; a blank keeps the states it was given).
struct DecoderOut {
  std::vector<Ort::Value> outputs;
  std::span<const float> logits;

  std::span<const float> state(std::size_t i) const {
    const auto& v = outputs[i];
    return {v.GetTensorData<float>(), v.GetTensorTypeAndShapeInfo().GetElementCount()};
  }
};

std::expected<DecoderOut, Error> decoder_step(Parakeet::State& s, std::span<const float> frame,
                                              TokenId last, std::vector<float>& state_1,
                                              std::vector<float>& state_2) {
  return run_ort([&] {
    const Ort::MemoryInfo cpu = cpu_memory();
    const std::array<std::int64_t, 3> frame_shape = {1, std::int64_t{kEncoderWidth}, 1};
    const std::array<std::int64_t, 2> target_shape = {1, 1};
    const std::array<std::int64_t, 1> one = {1};
    const std::array<std::int64_t, 3> state_shape = {2, 1, 640};
    std::int32_t target = last <= static_cast<TokenId>(std::numeric_limits<std::int32_t>::max())
                              ? static_cast<std::int32_t>(last)
                              : 0;
    std::int32_t target_length = 1;
    // The session only reads its inputs: the states are handed over in place.
    std::array<Ort::Value, 5> inputs = {
        Ort::Value::CreateTensor<float>(cpu, const_cast<float*>(frame.data()), frame.size(),
                                        frame_shape.data(), 3),
        Ort::Value::CreateTensor<std::int32_t>(cpu, &target, 1, target_shape.data(), 2),
        Ort::Value::CreateTensor<std::int32_t>(cpu, &target_length, 1, one.data(), 1),
        Ort::Value::CreateTensor<float>(cpu, state_1.data(), state_1.size(), state_shape.data(), 3),
        Ort::Value::CreateTensor<float>(cpu, state_2.data(), state_2.size(), state_shape.data(),
                                        3)};
    const std::array<const char*, 5> in = {"encoder_outputs", "targets", "target_length",
                                           "input_states_1", "input_states_2"};
    const std::array<const char*, 3> out = {"outputs", "output_states_1", "output_states_2"};
    DecoderOut result;
    result.outputs =
        s.decoder.Run(Ort::RunOptions{nullptr}, in.data(), inputs.data(), 5, out.data(), 3);
    result.logits = result.state(0);
    return result;
  });
}

std::expected<Transcript, Error> decode(Parakeet::State& s, const Encoded& encoded) {
  const std::size_t v = s.vocab.size();
  std::vector<float> state_1(kStateValues, 0.0f), state_2(kStateValues, 0.0f);
  Walk walk(s.boost);
  Transcript out;
  TokenId last = s.blank;
  std::size_t count = 0;
  std::size_t t = 0;
  while (t < encoded.count) {
    const std::span<const float> frame(encoded.frames.data() + t * kEncoderWidth, kEncoderWidth);
    ++s.decoder_steps;
    LUMRA_TRY(step, decoder_step(s, frame, last, state_1, state_2));
    const std::span<const float> all = step->logits;
    if (all.size() <= v) {
      return std::unexpected(Error::model(
          fmt::format("decoder output of {} values for a vocabulary of {}", all.size(), v)));
    }
    const std::span<const float> logits(all.data(), v);
    const std::span<const float> durations(all.data() + v, all.size() - v);
    const TokenId best = argmax(logits);
    const std::size_t duration = argmax(durations);
    const TokenId token = walk.choose(logits, best, s.blank, s.vocab);
    if (token != s.blank) {
      walk.wrote(token);
      const auto next_1 = step->state(1), next_2 = step->state(2);
      if (next_1.size() != kStateValues || next_2.size() != kStateValues) {
        return std::unexpected(
            Error::model(fmt::format("decoder states of {} and {} values, expected {}",
                                     next_1.size(), next_2.size(), kStateValues)));
      }
      if (next_1.data() != state_1.data()) std::ranges::copy(next_1, state_1.begin());
      if (next_2.data() != state_2.data()) std::ranges::copy(next_2, state_2.begin());
      last = token;
      if (!is_special_piece(s.vocab[token])) {
        out.tokens.push_back(Token{s.vocab[token], log_softmax_at(logits, token),
                                   static_cast<float>(t) * parakeet::kFrameSeconds});
      }
      ++count;
    }
    if (duration > 0) {
      t += duration;
      count = 0;
    } else if (token == s.blank || count >= parakeet::kMaxTokensPerFrame) {
      t += 1;
      count = 0;
    }
  }
  return out;
}

}  // namespace

std::expected<std::unique_ptr<Parakeet>, Error> Parakeet::load_files(
    const fs::path& folder, const runtime::Accelerator& accelerator, std::string_view encoder_file,
    std::string_view decoder_file) {
  LUMRA_TRY(vocab, parakeet::read_vocab(folder));
  auto state = std::make_unique<State>();
  LUMRA_TRY(small, runtime::small_cpu_session(), whisper::inference);
  LUMRA_TRY(preprocessor, runtime::commit_bytes(*small, parakeet::preprocessor_model()),
            whisper::inference);
  LUMRA_TRY(encoder, whisper::commit(accelerator, folder / encoder_file));
  const bool directml = std::holds_alternative<runtime::DirectMl>(accelerator);
  LUMRA_TRY(decoder, whisper::commit(directml ? runtime::Accelerator(runtime::Cpu{}) : accelerator,
                                     folder / decoder_file));
  state->preprocessor = std::move(*preprocessor);
  state->encoder = std::move(*encoder);
  state->decoder = std::move(*decoder);
  state->vocab = std::move(vocab->pieces);
  state->blank = vocab->blank;
  state->frame_bucket = directml ? 160 : 1;
  state->min_frames = directml ? 1280 : 0;
  state->accelerator = accelerator;
  return std::unique_ptr<Parakeet>(new Parakeet(std::move(state)));
}

std::expected<std::unique_ptr<Parakeet>, Error> Parakeet::load_int8(
    const fs::path& folder, const runtime::Accelerator& accelerator) {
  if (parakeet::has_int8(folder)) {
    return load_files(folder, accelerator, parakeet::kEncoderInt8, parakeet::kDecoderInt8);
  }
  return load_files(folder, accelerator, parakeet::kEncoder, parakeet::kDecoder);
}

std::uint64_t Parakeet::gpu_memory_needed(const fs::path& folder) {
  const std::uint64_t total = size_or_zero(folder / parakeet::kEncoder) +
                              size_or_zero(folder / "encoder-model.onnx.data") +
                              size_or_zero(folder / parakeet::kDecoder);
  return total + total / 5;
}

Parakeet::Parakeet(std::unique_ptr<State> state) : state_(std::move(state)) {}
Parakeet::~Parakeet() = default;

std::string Parakeet::debug_text() const {
  const State& s = *state_;
  return fmt::format(
      "Parakeet {{ preprocessor: Session, encoder: Session, decoder: Session, vocab: [{} pieces], "
      "blank: {}, frame_bucket: {}, min_frames: {}, accelerator: {}, boost: {} }}",
      s.vocab.size(), s.blank, s.frame_bucket, s.min_frames, runtime::debug_text(s.accelerator),
      s.boost.debug_text());
}

std::expected<Transcript, Error> Parakeet::recognize(std::span<const float> samples) {
  State& s = *state_;
  s.decoder_steps = 0;
  if (samples.empty()) return Transcript{};
  LUMRA_TRY(features, preprocess(s, samples));
  // One valid frame has no variance to normalise by: its features would be NaN.
  if (features->valid < 2) return Transcript{};
  LUMRA_TRY(encoded, encode(s, *features));
  if (encoded->count == 0) return Transcript{};
  return decode(s, *encoded);
}

std::expected<void, Error> Parakeet::set_language(std::string_view tag) {
  return std::unexpected(Error::model("cannot switch to " + quoted(tag)));
}

void Parakeet::set_hints(std::span<const std::string> hints) {
  TermBoost boost(hints, state_->vocab);
  state_->boost = std::move(boost);
}

void Parakeet::forget() { set_hints({}); }

std::expected<Transcript, Error> Parakeet::recognize_at(std::uint64_t,
                                                        std::span<const float> samples, bool) {
  return recognize(samples);
}

const std::vector<std::string>& Parakeet::vocab() const { return state_->vocab; }
TokenId Parakeet::blank() const { return state_->blank; }
const TermBoost& Parakeet::boost() const { return state_->boost; }
std::size_t Parakeet::decoder_steps() const { return state_->decoder_steps; }

}  // namespace lumra::asr
