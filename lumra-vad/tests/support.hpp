#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumra/vad/listener.hpp"

namespace lumra::vad::testing {

// Scores handed out one per frame from a list the test fills; a missing score is 0.
struct Script {
  std::deque<float> scores;
  std::optional<std::string> fail_next;  // the next frame fails with this text
  int clears = 0;
  std::size_t frames = 0;
};

class ScriptedScorer final : public FrameScorer {
 public:
  explicit ScriptedScorer(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  [[nodiscard]] std::expected<float, Error> probability(std::span<const float> frame) override;
  void clear() override { ++script_->clears; }

 private:
  std::shared_ptr<Script> script_;
};

struct Scripted {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  Listener listener;

  explicit Scripted(std::uint32_t close_ms = kNormalCloseMs, std::uint32_t max_ms = kLongestUnitMs);
  void add(float score, std::size_t frames = 1);
  // Pushes one frame of a constant level.
  Outcome push(float sample = 0.1f);
};

// The 32-bit floats of a raw file.
std::vector<float> read_floats(const std::filesystem::path& path);

}  // namespace lumra::vad::testing
