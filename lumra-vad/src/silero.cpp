#include "lumra/vad/silero.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "lumra/base/error.hpp"
#include "lumra_vad_embedded.hpp"
#include "session.hpp"

namespace lumra::vad {

namespace {
constexpr const char* kInputNames[] = {"input", "state", "sr"};
constexpr const char* kOutputNames[] = {"output", "stateN"};
constexpr std::size_t kInput = Silero::kContext + kFrameSamples;
}  // namespace

struct Silero::Impl {
  explicit Impl(Ort::Session s) : session(std::move(s)) {}

  Ort::Session session;
  Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  Ort::RunOptions run_options{nullptr};
  std::array<float, kInput> input{};
  std::array<float, kStateSize> state{};
  std::int64_t sr = 16000;
};

Silero::Silero(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Silero::Silero(Silero&&) noexcept = default;
Silero& Silero::operator=(Silero&&) noexcept = default;
Silero::~Silero() = default;

std::expected<Silero, Error> Silero::create() {
  LUMRA_TRY(session, detail::small_session_from_bytes(embedded_file("silero_vad_v5.onnx")));
  return Silero(std::make_unique<Impl>(std::move(*session)));
}

std::expected<float, Error> Silero::probability(std::span<const float> frame) {
  if (frame.size() != kFrameSamples) return std::unexpected(Error("a frame must hold 512 samples"));
  Impl& m = *impl_;
  std::copy(frame.begin(), frame.end(), m.input.begin() + kContext);
  auto result = detail::ort_guard([&] {
    // The state goes in as a copy, so a failed run leaves it as it was.
    std::array<float, kStateSize> state_in = m.state;
    const std::int64_t input_shape[] = {1, static_cast<std::int64_t>(kInput)};
    const std::int64_t state_shape[] = {2, 1, 128};
    Ort::Value inputs[] = {
        Ort::Value::CreateTensor<float>(m.memory, m.input.data(), m.input.size(), input_shape, 2),
        Ort::Value::CreateTensor<float>(m.memory, state_in.data(), state_in.size(), state_shape, 3),
        Ort::Value::CreateTensor<std::int64_t>(m.memory, &m.sr, 1, nullptr, 0),
    };
    auto outputs = m.session.Run(m.run_options, kInputNames, inputs, 3, kOutputNames, 2);
    const auto& out = outputs[0];
    if (out.GetTensorTypeAndShapeInfo().GetElementCount() < 1)
      throw Ort::Exception("the voice model gave no probability", ORT_FAIL);
    const float p = out.GetTensorData<float>()[0];
    const auto& next = outputs[1];
    if (next.GetTensorTypeAndShapeInfo().GetElementCount() != kStateSize)
      throw Ort::Exception("the voice model gave a state of an unexpected size", ORT_FAIL);
    std::copy_n(next.GetTensorData<float>(), kStateSize, m.state.begin());
    return p;
  });
  if (!result) return result;
  std::copy(m.input.end() - kContext, m.input.end(), m.input.begin());
  return result;
}

void Silero::clear() {
  impl_->input.fill(0.0f);
  impl_->state.fill(0.0f);
}

std::span<const float> Silero::state() const { return impl_->state; }
std::span<const float> Silero::context() const {
  return std::span<const float>(impl_->input).first(kContext);
}

}  // namespace lumra::vad
