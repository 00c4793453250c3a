#include "support.hpp"

#include <cstring>
#include <stdexcept>

#include "lumra/testing/files.hpp"

namespace lumra::vad::testing {

std::expected<float, Error> ScriptedScorer::probability(std::span<const float>) {
  if (script_->fail_next) {
    std::string text = *std::exchange(script_->fail_next, std::nullopt);
    return std::unexpected(Error(text));
  }
  ++script_->frames;
  if (script_->scores.empty()) return 0.0f;
  float p = script_->scores.front();
  script_->scores.pop_front();
  return p;
}

Scripted::Scripted(std::uint32_t close_ms, std::uint32_t max_ms)
    : listener(Listener::with_scorer(std::make_unique<ScriptedScorer>(script), Thresholds{},
                                     close_ms, max_ms)) {}

void Scripted::add(float score, std::size_t frames) {
  for (std::size_t i = 0; i < frames; ++i) script->scores.push_back(score);
}

Outcome Scripted::push(float sample) {
  std::vector<float> frame(kFrameSamples, sample);
  auto out = listener.push(frame);
  if (!out) throw std::runtime_error(out.error().message());
  return std::move(*out);
}

std::vector<float> read_floats(const std::filesystem::path& path) {
  const std::string bytes = lumra::testing::read_file(path);
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

}  // namespace lumra::vad::testing
