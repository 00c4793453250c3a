#include "lumra/separate/separate.hpp"
#include "lumra/base/error.hpp"

#include <onnxruntime_cxx_api.h>

#include <fmt/format.h>
#include <array>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

#include "model_file.hpp"

namespace lumra::separate {

namespace {

constexpr Layout kLayout{344, 86, 86};
constexpr std::uint32_t kIntraOpThreads = 2;
constexpr std::int64_t kRate = 16000;

[[nodiscard]] std::expected<Ort::SessionOptions, Error> options() {
  LUMRA_TRY(options, runtime::small_cpu_session(), Error::runtime_error);
  LUMRA_TRY(set, runtime::ort_try([&] { options->SetIntraOpNumThreads(kIntraOpThreads); }),
            Error::runtime_error);
  return std::move(*options);
}

}  // namespace

struct Model::Impl {
  Ort::Session session;
  Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  std::array<std::vector<float>, 3> copies;
};

Model::Model(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Model::Model(Model&&) noexcept = default;
Model& Model::operator=(Model&&) noexcept = default;
Model::~Model() = default;

std::expected<Model, Error> Model::load(const std::filesystem::path& folder) {
  const auto path = folder / kModelFile;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return std::unexpected(Error::message_error(fmt::format("{}: not found", path.string())));
  }
  LUMRA_TRY(opts, options());
  LUMRA_TRY(session, runtime::commit_file(*opts, path), Error::runtime_error);
  return Model(std::make_unique<Impl>(std::move(*session)));
}

std::expected<Model, Error> Model::builtin() {
  LUMRA_TRY(opts, options());
  const std::string_view bytes = detail::builtin_model();
  LUMRA_TRY(
      session,
      runtime::commit_bytes(
          *opts, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())),
      Error::runtime_error);
  return Model(std::make_unique<Impl>(std::move(*session)));
}

std::expected<Masks, Error> Model::masks(std::span<const float> m0, std::span<const float> m1,
                                         std::span<const float> m2, std::size_t frames) {
  const std::array<std::span<const float>, 3> inputs = {m0, m1, m2};
  auto ran = runtime::ort_try([&] {
    std::array<Ort::Value, 3> tensors{Ort::Value(nullptr), Ort::Value(nullptr),
                                      Ort::Value(nullptr)};
    for (std::size_t r = 0; r < 3; ++r) {
      impl_->copies[r].assign(inputs[r].begin(), inputs[r].end());
      const std::array<std::int64_t, 2> shape = {static_cast<std::int64_t>(frames),
                                                 static_cast<std::int64_t>(kModelBins[r])};
      tensors[r] = Ort::Value::CreateTensor<float>(impl_->memory, impl_->copies[r].data(),
                                                   impl_->copies[r].size(), shape.data(), 2);
    }
    const char* in_names[] = {"m0", "m1", "m2"};
    const char* out_names[] = {"s0", "s1", "s2"};
    auto outputs =
        impl_->session.Run(Ort::RunOptions{nullptr}, in_names, tensors.data(), 3, out_names, 3);
    Masks masks;
    for (std::size_t r = 0; r < 3; ++r) {
      auto& out = outputs[r];
      if (!out.IsTensor())
        throw Ort::Exception(fmt::format("output s{} is not a tensor", r), ORT_FAIL);
      const auto info = out.GetTensorTypeAndShapeInfo();
      if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        throw Ort::Exception(fmt::format("output s{} is not a float tensor", r), ORT_FAIL);
      }
      if (out.GetTensorMemoryInfo().GetDeviceType() != OrtMemoryInfoDeviceType_CPU) {
        throw Ort::Exception(fmt::format("output s{} is not in CPU memory", r), ORT_FAIL);
      }
      const float* data = out.GetTensorData<float>();
      masks[r].assign(data, data + info.GetElementCount());
    }
    return masks;
  });
  if (!ran) return std::unexpected(Error::runtime_error(ran.error()));
  return std::move(*ran);
}

bool Load::add(Duration heard, Duration spent) {
  const auto add_checked = [](Duration a, Duration b) {
    if (b.count() > std::numeric_limits<Duration::rep>::max() - a.count()) {
      throw std::overflow_error("separation load: duration overflow");
    }
    return a + b;
  };
  heard_ = add_checked(heard_, heard);
  spent_ = add_checked(spent_, spent);
  if (heard_ < std::chrono::seconds(5)) return slow_ < 2;
  const double ratio =
      std::chrono::duration<double>(spent_).count() / std::chrono::duration<double>(heard_).count();
  slow_ = ratio > 0.5 ? slow_ + 1 : 0;
  heard_ = spent_ = Duration{0};
  return slow_ < 2;
}

Separator::Separator(std::unique_ptr<Masker> masker) : stream_(std::move(masker), kLayout) {}

std::expected<Separator, Error> Separator::load(const std::filesystem::path& folder) {
  LUMRA_TRY(model, Model::load(folder));
  return Separator(std::make_unique<Model>(std::move(*model)));
}

std::expected<Separator, Error> Separator::builtin() {
  LUMRA_TRY(model, Model::builtin());
  return Separator(std::make_unique<Model>(std::move(*model)));
}

float Separator::mix(float separated) {
  float x = 0;
  if (!dry_.empty()) {
    x = dry_.front();
    dry_.pop_front();
  }
  return dry_mix_ * x + separated;
}

std::expected<std::vector<float>, Error> Separator::push(std::span<const float> samples) {
  const auto began = std::chrono::steady_clock::now();
  dry_.insert(dry_.end(), samples.begin(), samples.end());
  auto out = stream_.push(samples);
  const auto heard =
      std::chrono::nanoseconds(static_cast<std::int64_t>(samples.size()) * (1'000'000'000 / kRate));
  const auto spent = std::chrono::steady_clock::now() - began;
  if (!load_.add(heard, std::chrono::duration_cast<Load::Duration>(spent))) keeps_up_ = false;
  if (!out) {
    dry_.clear();
    return std::unexpected(out.error());
  }
  for (float& y : *out) y = mix(y);
  return out;
}

std::expected<std::vector<float>, Error> Separator::finish() {
  auto out = stream_.finish();
  if (out) {
    for (float& y : *out) y = mix(y);
  }
  dry_.clear();
  return out;
}

}  // namespace lumra::separate
