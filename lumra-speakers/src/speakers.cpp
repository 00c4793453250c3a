#include "lumra/speakers/speakers.hpp"
#include "lumra/base/error.hpp"

#include <onnxruntime_cxx_api.h>

#include <array>

#include "features.hpp"
#include "lumra/runtime/cpu_session.hpp"

namespace lumra::speakers {

namespace {

constexpr float kRate = 16000.0f;
constexpr float kShortest = 0.6f;

float duration(std::span<const float> samples) {
  return static_cast<float>(samples.size()) / kRate;
}

[[nodiscard]] std::expected<Ort::SessionOptions, runtime::Error> options() {
  return runtime::cpu_session({.intra_op = 2, .inter_op = 1});
}

}  // namespace

struct Embedder::Impl {
  Ort::Session session;
  Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
};

Embedder::Embedder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Embedder::Embedder(Embedder&&) noexcept = default;
Embedder& Embedder::operator=(Embedder&&) noexcept = default;
Embedder::~Embedder() = default;

std::expected<Embedder, Error> Embedder::load(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return std::unexpected(Error::message_error(path.string() + " not found"));
  }
  LUMRA_TRY(opts, options(), Error::model_error);
  LUMRA_TRY(session, runtime::commit_file(*opts, path), Error::model_error);
  return Embedder(std::make_unique<Impl>(std::move(*session)));
}

std::expected<std::optional<std::vector<float>>, Error> Embedder::embed(
    std::span<const float> samples) {
  const std::vector<float> frames = features(samples);
  if (frames.empty()) return std::optional<std::vector<float>>();
  const std::size_t count = frames.size() / kMelBands;
  std::vector<float> bands(frames.size());
  for (std::size_t t = 0; t < count; ++t) {
    for (std::size_t m = 0; m < kMelBands; ++m) bands[m * count + t] = frames[t * kMelBands + m];
  }
  auto ran = runtime::ort_try([&] {
    auto length = static_cast<std::int64_t>(count);
    const std::array<std::int64_t, 3> shape = {1, static_cast<std::int64_t>(kMelBands), length};
    const std::array<std::int64_t, 1> length_shape = {1};
    std::array<Ort::Value, 2> inputs = {
        Ort::Value::CreateTensor<float>(impl_->memory, bands.data(), bands.size(), shape.data(), 3),
        Ort::Value::CreateTensor<std::int64_t>(impl_->memory, &length, 1, length_shape.data(), 1)};
    const char* in_names[] = {"audio_signal", "length"};
    const char* out_names[] = {"embs"};
    auto outputs =
        impl_->session.Run(Ort::RunOptions{nullptr}, in_names, inputs.data(), 2, out_names, 1);
    auto& out = outputs[0];
    if (!out.IsTensor()) throw Ort::Exception("output embs is not a tensor", ORT_FAIL);
    const auto info = out.GetTensorTypeAndShapeInfo();
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
      throw Ort::Exception("output embs is not a float tensor", ORT_FAIL);
    }
    if (out.GetTensorMemoryInfo().GetDeviceType() != OrtMemoryInfoDeviceType_CPU) {
      throw Ort::Exception("output embs is not in CPU memory", ORT_FAIL);
    }
    const float* data = out.GetTensorData<float>();
    return std::vector<float>(data, data + info.GetElementCount());
  });
  if (!ran) return std::unexpected(Error::model_error(ran.error()));
  return std::optional(unit(std::move(*ran)));
}

std::expected<Speakers, Error> Speakers::load(const std::filesystem::path& path,
                                              std::optional<std::uint32_t> expected) {
  LUMRA_TRY(embedder, Embedder::load(path));
  return Speakers(expected, std::move(*embedder));
}

std::expected<std::optional<SpeakerNumber>, Error> Speakers::assign(
    std::span<const float> samples) {
  const float d = duration(samples);
  if (d < kShortest && clusters_.live() == 0) return std::optional<SpeakerNumber>();
  LUMRA_TRY(embedding, embedder_.embed(samples));
  if (!*embedding) return std::optional<SpeakerNumber>();
  if (d < kShortest) {
    const auto near = clusters_.closest(**embedding);
    return near ? std::optional(number_of(near->slot)) : std::nullopt;
  }
  return clusters_.assign(**embedding, d);
}

std::expected<std::optional<SpeakerNumber>, Error> Speakers::guess(std::span<const float> samples) {
  if (clusters_.live() == 0 || duration(samples) < kShortest) return std::optional<SpeakerNumber>();
  LUMRA_TRY(embedding, embedder_.embed(samples));
  if (!*embedding) return std::optional<SpeakerNumber>();
  const auto near = clusters_.closest(**embedding);
  if (near && near->closeness >= clusters_.threshold()) return std::optional(number_of(near->slot));
  return std::optional<SpeakerNumber>();
}

bool Speakers::merge(SpeakerNumber a, SpeakerNumber b) {
  if (a == 0 || b == 0 || a == b || !clusters_.is_live(a - 1) || !clusters_.is_live(b - 1)) {
    return false;
  }
  clusters_.join(a - 1, b - 1);
  return true;
}

std::expected<bool, Error> Speakers::differ(std::span<const float> x, std::span<const float> y) {
  if (std::min(duration(x), duration(y)) < kShortest) return false;
  LUMRA_TRY(ex, embedder_.embed(x));
  LUMRA_TRY(ey, embedder_.embed(y));
  if (!*ex || !*ey) return false;
  const float s = closeness(**ex, **ey);
  return s < clusters_.threshold() - 0.1f;
}

}  // namespace lumra::speakers
