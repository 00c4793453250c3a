#include "lumra/speech/korean.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "korean_detail.hpp"
#include "korean_tokenizer.hpp"
#include "lumra/base/channel.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/runtime/buffer.hpp"
#include "lumra/runtime/int8_compute.hpp"

namespace lumra::speech::korean {

const std::array<std::string_view, 8> kFiles = {
    "text_embed.onnx",     "codec_embed.onnx", "talker_cache.onnx", "code_predictor.onnx",
    "residual_embed.onnx", "tok_decoder.onnx", "vocab.json",        "merges.txt"};

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTalkerFile = "talker_cache.onnx";
constexpr std::string_view kCachedFile = "code_predictor_cache.onnx";
constexpr std::size_t kVocab = 3072;
constexpr std::size_t kCodes = 2048;
// Text-side ids of the conditioning.
constexpr std::int64_t kRole[] = {151644, 77091, 198};
constexpr std::int64_t kTextStart = 151672, kTextEnd = 151673, kTextPad = 151671;
// Codec-side ids.
constexpr std::int64_t kThink = 2154, kLanguageStart = 2156, kLanguageEnd = 2157, kPad = 2148,
                       kStart = 2149;
constexpr std::size_t kFirstPiece = 10, kPieceEvery = 20;

Error failed(std::string message) { return Error::synthesis(std::move(message)); }
Error runtime_failed(const runtime::Error& e) { return failed(e.message()); }

// The runtime's C++ calls outside a run (tensors, names) throw; their text is the error.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    return std::unexpected(failed(e.what()));
  }
}

bool regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

const Ort::MemoryInfo& cpu_memory() {
  static const Ort::MemoryInfo info =
      Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  return info;
}

template <class T>
Ort::Value view(std::span<T> data, const std::vector<std::int64_t>& shape) {
  return Ort::Value::CreateTensor<T>(cpu_memory(), data.data(), data.size(), shape.data(),
                                     shape.size());
}

Ort::Value empty_floats(const std::vector<std::int64_t>& shape) {
  Ort::AllocatorWithDefaultOptions allocator;
  return Ort::Value::CreateTensor<float>(allocator, shape.data(), shape.size());
}

std::vector<Ort::Value> empty_cache(std::size_t count) {
  std::vector<Ort::Value> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(empty_floats({1, 8, 0, 128}));
  return out;
}

// A float tensor's values; nothing when the value is not one.
std::optional<std::span<const float>> floats(const Ort::Value& value) {
  if (!value || !value.IsTensor()) return std::nullopt;
  auto info = value.GetTensorTypeAndShapeInfo();
  if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) return std::nullopt;
  return std::span<const float>(value.GetTensorData<float>(), info.GetElementCount());
}

std::vector<std::string> names(const Ort::Session& s, bool inputs) {
  Ort::AllocatorWithDefaultOptions allocator;
  std::vector<std::string> out;
  const std::size_t n = inputs ? s.GetInputCount() : s.GetOutputCount();
  for (std::size_t i = 0; i < n; ++i) {
    out.emplace_back(inputs ? s.GetInputNameAllocated(i, allocator).get()
                            : s.GetOutputNameAllocated(i, allocator).get());
  }
  return out;
}

std::vector<const char*> pointers(const std::vector<std::string>& names) {
  std::vector<const char*> out;
  for (const auto& n : names) out.push_back(n.c_str());
  return out;
}

std::expected<std::vector<Ort::Value>, Error> run(Ort::Session& session,
                                                  const std::vector<std::string>& in_names,
                                                  std::vector<Ort::Value>& inputs,
                                                  const std::vector<std::string>& out_names) {
  auto in = pointers(in_names);
  auto out = pointers(out_names);
  auto result = runtime::ort_try([&] {
    return session.Run(Ort::RunOptions{nullptr}, in.data(), inputs.data(), inputs.size(),
                       out.data(), out.size());
  });
  if (!result) return std::unexpected(runtime_failed(result.error()));
  return std::move(*result);
}

// The runtime's failure to load a file of the voice.
auto load_failed(std::string_view file, const runtime::Accelerator& accelerator) {
  return [file, &accelerator](const runtime::Error& e) {
    return failed(std::string(file) + " on " + runtime::display_text(accelerator) + ": " +
                  e.message());
  };
}

// Creates the session the way every file of the voice is opened.
std::expected<Ort::Session, Error> open_model(const fs::path& folder, std::string_view file,
                                              const runtime::Accelerator& accelerator) {
  const fs::path path = folder / file;
  if (!regular(path)) return std::unexpected(failed(path.string() + " not found"));
  LUMRA_TRY(options, runtime::session(accelerator), load_failed(file, accelerator));
  LUMRA_TRY(session, runtime::commit_file(*options, path), load_failed(file, accelerator));
  return std::move(*session);
}

// On the CPU the talker's quantised products compute with int8 activations; the file
// is read once and the rewritten bytes loaded from memory.
std::expected<Ort::Session, Error> open_talker(const fs::path& folder,
                                               const runtime::Accelerator& accelerator) {
  if (!std::holds_alternative<runtime::Cpu>(accelerator)) {
    return open_model(folder, kTalkerFile, accelerator);
  }
  const fs::path path = folder / kTalkerFile;
  if (!regular(path)) return std::unexpected(failed(path.string() + " not found"));
  auto bytes = runtime::Buffer::read(path);
  if (!bytes) return std::unexpected(failed(path.string() + ": " + bytes.error().message()));
  auto rewritten = runtime::int8_compute::with_int8_compute(bytes->bytes());
  if (!rewritten) return open_model(folder, kTalkerFile, accelerator);
  LUMRA_TRY(options, runtime::session(accelerator), load_failed(kTalkerFile, accelerator));
  LUMRA_TRY(session, runtime::commit_bytes(*options, rewritten->bytes()),
            load_failed(kTalkerFile, accelerator));
  return std::move(*session);
}

std::expected<std::vector<float>, Error> embed(Ort::Session& session,
                                               std::vector<std::int64_t> ids) {
  std::vector<Ort::Value> in;
  in.push_back(view<std::int64_t>(ids, {1, static_cast<std::int64_t>(ids.size())}));
  auto in_names = names(session, true);
  auto out_names = names(session, false);
  if (in_names.empty() || out_names.empty())
    return std::unexpected(failed("embedding of an unexpected width"));
  in_names.resize(1);
  LUMRA_TRY(out, run(session, in_names, in, {out_names[0]}));
  auto values = floats((*out)[0]);
  if (!values || values->size() != ids.size() * kWidth)
    return std::unexpected(failed("embedding of an unexpected width"));
  return std::vector<float>(values->begin(), values->end());
}

std::uint64_t splitmix(std::uint64_t& state) {
  state += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

bool runs_here() { return false; }

bool runs_in(const fs::path& folder) { return runs_here() || regular(folder / kCachedFile); }

bool installed(const fs::path& folder) {
  return std::all_of(kFiles.begin(), kFiles.end(),
                     [&](std::string_view f) { return regular(folder / f); });
}

std::size_t sample(std::span<const float> logits, std::uint64_t& state) {
  std::vector<std::size_t> candidates;
  candidates.reserve(logits.size());
  for (std::size_t i = 0; i < logits.size(); ++i) {
    if (std::isfinite(logits[i])) candidates.push_back(i);
  }
  if (candidates.empty()) return 0;
  const std::size_t keep = std::min<std::size_t>(candidates.size(), 50);
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(keep),
                    candidates.end(),
                    [&](std::size_t a, std::size_t b) { return logits[a] > logits[b]; });
  candidates.resize(keep);
  const float top = logits[candidates[0]];
  std::array<double, 50> weights{};
  double sum = 0;
  for (std::size_t i = 0; i < keep; ++i) {
    const float scaled = (logits[candidates[i]] - top) / 0.9f;
    weights[i] = std::exp(static_cast<double>(scaled));
    sum += weights[i];
  }
  const double r = static_cast<double>(splitmix(state) >> 11) * 0x1p-53;
  double target = r * sum;
  for (std::size_t i = 0; i < keep; ++i) {
    target -= weights[i];
    if (target <= 0) return candidates[i];
  }
  return candidates.back();
}

void penalise(std::span<float> logits, std::span<const std::int64_t> history) {
  std::vector<bool> done(logits.size());
  for (std::int64_t code : history) {
    if (code < 0 || static_cast<std::size_t>(code) >= logits.size()) continue;
    const auto i = static_cast<std::size_t>(code);
    if (done[i]) continue;
    done[i] = true;
    logits[i] = logits[i] < 0 ? logits[i] * 1.05f : logits[i] / 1.05f;
  }
}

Piece Piece::of(const std::vector<std::array<std::int64_t, kCodebooks>>& frames, std::size_t n,
                std::size_t e) {
  const std::size_t b = std::min(e, n > kPieceFrames ? n - kPieceFrames : 0);
  Piece p;
  p.codes.reserve(kPieceFrames * kCodebooks);
  for (std::size_t i = b; i < n; ++i)
    p.codes.insert(p.codes.end(), frames[i].begin(), frames[i].end());
  while (p.codes.size() < kPieceFrames * kCodebooks) {
    p.codes.insert(p.codes.end(), frames[n - 1].begin(), frames[n - 1].end());
  }
  p.skip = e - b;
  p.take = n - e;
  return p;
}

struct Voice::Sessions {
  Ort::Session text{nullptr}, codec{nullptr}, talker{nullptr}, residual{nullptr},
      predictor{nullptr};
  std::optional<Ort::Session> decoder;
};

Voice::~Voice() = default;

std::expected<std::unique_ptr<Voice>, Error> Voice::load_speaker(
    const fs::path& folder, const runtime::Accelerator& accelerator, Speaker speaker,
    std::int64_t language, std::string_view warm_up) {
  return guarded(
      [&] { return load_parts(folder, accelerator, std::move(speaker), language, warm_up); });
}

std::expected<std::unique_ptr<Voice>, Error> Voice::load_parts(
    const fs::path& folder, const runtime::Accelerator& accelerator, Speaker speaker,
    std::int64_t language, std::string_view warm_up) {
  if (auto* v = std::get_if<std::vector<float>>(&speaker); v && v->size() != kWidth)
    return std::unexpected(failed("a speaker vector of an unexpected width"));
  LUMRA_TRY(tokenizer, Tokenizer::load(folder));
  std::unique_ptr<Voice> voice(new Voice);
  voice->tokenizer_ = std::make_unique<Tokenizer>(std::move(*tokenizer));
  voice->sessions_ = std::make_unique<Sessions>();
  Sessions& s = *voice->sessions_;
  LUMRA_TRY(talker, open_talker(folder, accelerator));
  s.talker = std::move(*talker);
  voice->talker_in_ = names(s.talker, true);
  voice->talker_out_ = names(s.talker, false);
  const std::size_t inputs = voice->talker_in_.size();
  if (inputs <= 3 || voice->talker_out_.size() != inputs - 3 + 2)
    return std::unexpected(failed(std::string(kTalkerFile) + " has an unexpected cache"));
  const runtime::Accelerator cpu = runtime::Cpu{};
  LUMRA_TRY(text, open_model(folder, "text_embed.onnx", cpu));
  s.text = std::move(*text);
  LUMRA_TRY(codec, open_model(folder, "codec_embed.onnx", cpu));
  s.codec = std::move(*codec);
  LUMRA_TRY(residual, open_model(folder, "residual_embed.onnx", cpu));
  s.residual = std::move(*residual);
  if (std::holds_alternative<runtime::Cpu>(accelerator) && regular(folder / kCachedFile)) {
    LUMRA_TRY(cached, open_model(folder, kCachedFile, cpu));
    const auto in = names(*cached, true);
    const std::size_t outs = cached->GetOutputCount();
    if (in.size() < 4 || in[0] != "talker_hidden" || in[1] != "id" || in[2] != "head" ||
        outs != in.size() - 3 + 1) {
      return std::unexpected(failed(std::string(kCachedFile) + " has unexpected inputs"));
    }
    voice->predictor_cache_.assign(in.begin() + 3, in.end());
    s.predictor = std::move(*cached);
  } else {
    LUMRA_TRY(plain, open_model(folder, "code_predictor.onnx", accelerator));
    s.predictor = std::move(*plain);
  }
  voice->predictor_out_ = names(s.predictor, false);
  auto decoder = open_model(folder, "tok_decoder.onnx", accelerator);
  if (!decoder && !std::holds_alternative<runtime::Cpu>(accelerator))
    decoder = open_model(folder, "tok_decoder.onnx", cpu);
  if (!decoder) return std::unexpected(std::move(decoder).error());
  s.decoder = std::move(*decoder);
  voice->speaker_ = std::move(speaker);
  voice->accelerator_ = accelerator;
  voice->warm_up_ = warm_up;
  voice->language_ = language;
  return voice;
}

std::expected<std::unique_ptr<Voice>, Error> Voice::load(const fs::path& folder) {
  if (!runs_in(folder)) {
    return std::unexpected(
        failed("the Korean voice runs only under CUDA or with " + std::string(kCachedFile)));
  }
  LUMRA_TRY(voice,
            load_speaker(folder, runtime::Cpu{}, std::int64_t{2864}, 2064, "네, 알겠습니다."));
  LUMRA_TRY(measured, (*voice)->measure());
  return std::move(*voice);
}

std::vector<std::int64_t> Voice::encode(std::string_view text) const {
  return tokenizer_->encode(text);
}

std::expected<Voice::Step, Error> Voice::talk(std::span<const float> rows, std::int64_t first,
                                              std::vector<Ort::Value>& cache) {
  const auto n = static_cast<std::int64_t>(rows.size() / kWidth);
  const std::int64_t end = first + n;
  std::vector<float> data(rows.begin(), rows.end());
  std::vector<std::int64_t> positions;
  for (int r = 0; r < 3; ++r) {
    for (std::int64_t p = first; p < end; ++p) positions.push_back(p);
  }
  std::vector<std::int64_t> mask(static_cast<std::size_t>(end), 1);
  std::vector<Ort::Value> in;
  in.push_back(view<float>(data, {1, n, static_cast<std::int64_t>(kWidth)}));
  in.push_back(view<std::int64_t>(positions, {3, 1, n}));
  in.push_back(view<std::int64_t>(mask, {1, end}));
  for (auto& c : cache) in.push_back(std::move(c));
  cache.clear();
  LUMRA_TRY(out, run(sessions_->talker, talker_in_, in, talker_out_));
  auto logits = out->empty() ? std::nullopt : floats((*out)[0]);
  if (!logits) return std::unexpected(failed("talker output missing"));
  if (logits->size() < kVocab) return std::unexpected(failed("talker output too short"));
  auto hidden = out->size() < 2 ? std::nullopt : floats((*out)[1]);
  if (!hidden) return std::unexpected(failed("talker output missing"));
  if (hidden->size() < kWidth) return std::unexpected(failed("talker output too short"));
  if (out->size() - 2 != cache_count()) return std::unexpected(failed("talker cache incomplete"));
  Step step{{logits->end() - kVocab, logits->end()}, {hidden->end() - kWidth, hidden->end()}};
  for (std::size_t i = 2; i < out->size(); ++i) cache.push_back(std::move((*out)[i]));
  return step;
}

std::expected<void, Error> Voice::predict(std::span<const float> hidden,
                                          std::array<std::int64_t, kCodebooks>& frame) {
  std::vector<float> h(hidden.begin(), hidden.end());
  Ort::Session& predictor = sessions_->predictor;
  if (predictor_cache_.empty()) {
    static const std::vector<std::string> in_names = {"talker_hidden", "codec_ids"};
    const auto& out_names = predictor_out_;
    std::fill(frame.begin() + 1, frame.end(), 0);
    for (std::size_t k = 1; k < kCodebooks; ++k) {
      std::array<std::int64_t, kCodebooks> ids = frame;
      std::vector<Ort::Value> in;
      in.push_back(view<float>(h, {1, static_cast<std::int64_t>(kWidth)}));
      in.push_back(view<std::int64_t>(ids, {1, static_cast<std::int64_t>(kCodebooks)}));
      LUMRA_TRY(out, run(predictor, in_names, in, out_names));
      auto logits = out->empty() ? std::nullopt : floats((*out)[0]);
      if (!logits || logits->size() < k * kCodes)
        return std::unexpected(failed("code predictor output too short"));
      frame[k] =
          static_cast<std::int64_t>(sample(logits->subspan((k - 1) * kCodes, kCodes), state_));
    }
    return {};
  }
  std::vector<std::string> in_names = {"talker_hidden", "id", "head"};
  in_names.insert(in_names.end(), predictor_cache_.begin(), predictor_cache_.end());
  const auto& out_names = predictor_out_;
  auto cache = empty_cache(predictor_cache_.size());
  for (std::size_t k = 0; k + 1 < kCodebooks; ++k) {
    const auto step = static_cast<std::int64_t>(k);
    // One table of ids: the talker's 3072 entries, then 2048 per further codebook.
    std::array<std::int64_t, 1> id = {k == 0 ? frame[0] : frame[k] + 2048 * step + 1024};
    std::array<std::int64_t, 1> head = {step};
    std::vector<Ort::Value> in;
    in.push_back(k == 0 ? view<float>(h, {1, 1, static_cast<std::int64_t>(kWidth)})
                        : empty_floats({1, 0, static_cast<std::int64_t>(kWidth)}));
    in.push_back(view<std::int64_t>(id, {1}));
    in.push_back(view<std::int64_t>(head, {1}));
    for (auto& c : cache) in.push_back(std::move(c));
    cache.clear();
    LUMRA_TRY(out, run(predictor, in_names, in, out_names));
    auto logits = out->empty() ? std::nullopt : floats((*out)[0]);
    if (!logits) return std::unexpected(failed("code predictor output missing"));
    if (logits->size() < kCodes) return std::unexpected(failed("code predictor output too short"));
    frame[k + 1] = static_cast<std::int64_t>(sample(logits->first(kCodes), state_));
    if (out->size() - 1 != predictor_cache_.size())
      return std::unexpected(failed("code predictor cache incomplete"));
    for (std::size_t i = 1; i < out->size(); ++i) cache.push_back(std::move((*out)[i]));
  }
  return {};
}

std::expected<Frames, Error> Voice::make_frames(std::span<const std::int64_t> ids,
                                                const PieceCallback& on_piece) {
  return guarded([&] { return frames_of(ids, on_piece); });
}

std::expected<Frames, Error> Voice::frames_of(std::span<const std::int64_t> ids,
                                              const PieceCallback& on_piece) {
  const std::size_t u = ids.size();
  std::vector<std::int64_t> text_ids(std::begin(kRole), std::end(kRole));
  text_ids.insert(text_ids.end(), ids.begin(), ids.end());
  text_ids.insert(text_ids.end(), {kTextStart, kTextEnd, kTextPad});
  const auto* vector = std::get_if<std::vector<float>>(&speaker_);
  const std::int64_t speaker_id = vector ? kPad : std::get<std::int64_t>(speaker_);
  LUMRA_TRY(t, embed(sessions_->text, std::move(text_ids)));
  LUMRA_TRY(c, embed(sessions_->codec,
                     {kThink, kLanguageStart, language_, kLanguageEnd, speaker_id, kPad, kStart}));
  if (vector) std::copy(vector->begin(), vector->end(), c->begin() + 4 * kWidth);
  auto trow = [&](std::size_t i) { return std::span<const float>(*t).subspan(i * kWidth, kWidth); };
  auto crow = [&](std::size_t i) { return std::span<const float>(*c).subspan(i * kWidth, kWidth); };
  const auto pad = trow(u + 5);

  std::vector<float> rows;
  rows.reserve((u + 11) * kWidth);
  auto add = [&](std::span<const float> a, std::optional<std::span<const float>> b) {
    for (std::size_t i = 0; i < kWidth; ++i) rows.push_back(b ? a[i] + (*b)[i] : a[i]);
  };
  for (std::size_t i = 0; i < 3; ++i) add(trow(i), std::nullopt);
  for (std::size_t i = 0; i < 5; ++i) add(pad, crow(i));
  add(trow(u + 3), crow(5));
  for (std::size_t i = 0; i < u; ++i) add(trow(3 + i), crow(5));
  add(trow(u + 4), crow(5));
  add(pad, crow(6));

  auto cache = empty_cache(cache_count());
  LUMRA_TRY(step, talk(rows, 0, cache));
  auto position = static_cast<std::int64_t>(u + 11);
  const std::size_t limit = std::min<std::size_t>(12 * u, 470) + 30;
  std::vector<std::array<std::int64_t, kCodebooks>> frames;
  std::vector<std::int64_t> history;
  std::size_t handed = 0;
  Clock::time_point first_at, last_at;
  static const std::vector<std::string> residual_in = {"codec_ids"};
  const auto residual_out = names(sessions_->residual, false);

  while (true) {
    std::vector<float>& logits = step->logits;
    for (std::size_t i = kCodes; i < kVocab; ++i) {
      if (i != static_cast<std::size_t>(kStop)) logits[i] = -std::numeric_limits<float>::infinity();
    }
    penalise(logits, history);
    const auto c0 = static_cast<std::int64_t>(sample(logits, state_));
    if (c0 == kStop) break;
    history.push_back(c0);
    std::array<std::int64_t, kCodebooks> frame{};
    frame[0] = c0;
    LUMRA_TRY(predicted, predict(step->hidden, frame));
    frames.push_back(frame);
    last_at = Clock::now();
    if (frames.size() == 1) first_at = last_at;

    const std::size_t n = frames.size();
    const bool due = n >= (handed == 0 ? kFirstPiece : handed + kPieceEvery);
    std::optional<Piece> piece;
    if (due) {
      piece = Piece::of(frames, n, handed);
      handed = n;
    }
    LUMRA_TRY(called, on_piece(std::move(piece)));
    if (n >= limit) break;

    std::vector<Ort::Value> in;
    in.push_back(view<std::int64_t>(frame, {1, static_cast<std::int64_t>(kCodebooks)}));
    LUMRA_TRY(out, run(sessions_->residual, residual_in, in, residual_out));
    auto row = out->empty() ? std::nullopt : floats((*out)[0]);
    if (!row || row->size() != kWidth)
      return std::unexpected(failed("embedding of an unexpected width"));
    std::vector<float> next(kWidth);
    for (std::size_t i = 0; i < kWidth; ++i) next[i] = (*row)[i] + pad[i];
    LUMRA_TRY(stepped, talk(next, position++, cache));
    step = std::move(stepped);
  }
  const std::size_t n = frames.size();
  if (n > handed) {
    LUMRA_TRY(called, on_piece(Piece::of(frames, n, handed)));
  }
  Frames result{n, 0};
  if (n > 0) {
    const double span = std::chrono::duration<double>(last_at - first_at).count();
    result.seconds_per_frame = span / static_cast<double>(n < 3 ? 1 : n - 1);
  }
  return result;
}

namespace {

std::expected<Speech, Error> decode_piece(Ort::Session& decoder, Piece piece) {
  static const std::vector<std::string> in_names = {"audio_codes"};
  const auto out_names = names(decoder, false);
  if (out_names.empty()) return std::unexpected(failed("decoder output too short"));
  std::vector<Ort::Value> in;
  in.push_back(view<std::int64_t>(piece.codes, {1, static_cast<std::int64_t>(kPieceFrames),
                                                static_cast<std::int64_t>(kCodebooks)}));
  LUMRA_TRY(out, run(decoder, in_names, in, {out_names[0]}));
  auto wave = floats((*out)[0]);
  const std::size_t end = (piece.skip + piece.take) * kFrameSamples;
  if (!wave || wave->size() < end) return std::unexpected(failed("decoder output too short"));
  return Speech{{wave->begin() + static_cast<std::ptrdiff_t>(piece.skip * kFrameSamples),
                 wave->begin() + static_cast<std::ptrdiff_t>(end)},
                kRate};
}

std::expected<Speech, Error> decode(Ort::Session& decoder, Piece piece) {
  return guarded([&] { return decode_piece(decoder, std::move(piece)); });
}

}  // namespace

std::expected<Pace, Error> Voice::speak_paced(std::string_view text, const SpeechSink& sink) {
  const auto ids = encode(text);
  if (ids.empty()) return Pace{};
  if (!sessions_->decoder) return std::unexpected(failed("the Korean voice's decoder was lost"));
  Ort::Session decoder = std::move(*sessions_->decoder);
  sessions_->decoder.reset();

  using Result = std::expected<Speech, Error>;
  std::atomic<bool> panicked = false;
  double decode_seconds = 0;
  std::size_t decoded = 0;
  // Made before the channels, so that however the call ends the piece channel closes
  // before the decoder thread is joined.
  std::jthread worker;
  auto [pieces_tx, pieces_rx] = base::unbounded<Piece>();
  auto [results_tx, results_rx] = base::unbounded<Result>();
  auto started = base::try_spawn(
      "korean-decoder", "the Korean voice's decoder",
      [&, rx = std::move(pieces_rx), tx = std::move(results_tx)](std::stop_token) mutable {
        while (auto piece = rx.recv()) {
          const auto start = Clock::now();
          Result result = decode(decoder, std::move(*piece));
          decode_seconds += std::chrono::duration<double>(Clock::now() - start).count();
          ++decoded;
          if (!tx.send(std::move(result))) break;
        }
      },
      [&](const std::string& report) {
        panicked = true;
        base::report_to_stderr(report);
      });
  if (!started) {
    sessions_->decoder = std::move(decoder);
    return std::unexpected(failed(started.error().message()));
  }
  worker = std::move(*started);

  std::size_t in_flight = 0;
  auto frames = make_frames(ids, [&](std::optional<Piece> piece) -> std::expected<void, Error> {
    if (piece) {
      if (!pieces_tx.send(std::move(*piece)))
        return std::unexpected(failed("the Korean voice's decoder stopped"));
      ++in_flight;
    }
    while (in_flight > 0) {
      auto ready = results_rx.try_recv();
      if (!ready) break;
      --in_flight;
      if (!*ready) return std::unexpected(std::move(*ready).error());
      sink(std::move(**ready));
    }
    return {};
  });
  { auto closed = std::move(pieces_tx); }

  std::optional<Error> error;
  for (; in_flight > 0; --in_flight) {
    auto result = results_rx.recv();
    if (!result) break;
    if (!*result) {
      if (!error) error = std::move(*result).error();
    } else if (frames && !error) {
      sink(std::move(**result));
    }
  }
  worker.join();
  if (panicked && !error) error = failed("the Korean voice's decoder failed");
  sessions_->decoder = std::move(decoder);
  if (error) return std::unexpected(std::move(*error));
  if (!frames) return std::unexpected(std::move(frames).error());
  return Pace{frames->frames, frames->seconds_per_frame,
              decode_seconds / static_cast<double>(std::max<std::size_t>(decoded, 1))};
}

std::expected<Speech, Error> Voice::synthesize(std::string_view text) {
  Speech all{{}, kRate};
  LUMRA_TRY(spoken, speak_paced(text, [&](Speech piece) {
              all.samples.insert(all.samples.end(), piece.samples.begin(), piece.samples.end());
            }));
  return all;
}

std::expected<void, Error> Voice::measure() {
  const SpeechSink drop = [](Speech) {};
  LUMRA_TRY(warm, speak_paced(warm_up_, drop));
  LUMRA_TRY(timed, speak_paced(warm_up_, drop));
  pace_ = timed->frames == 0
              ? 0
              : std::max(timed->seconds_per_frame, timed->seconds_per_piece / kPieceEvery);
  return {};
}

}  // namespace lumra::speech::korean
