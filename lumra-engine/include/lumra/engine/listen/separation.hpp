#pragma once

// Puts voice separation between the session's audio and the recognisers while the
// viewing flag is on: loads the model on first use, hands back what it still holds
// when separation stops, and switches itself off for good when it cannot go on.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lumra/engine/core/events.hpp"
#include "lumra/engine/core/services.hpp"
#include "lumra/engine/listen/error.hpp"
#include "lumra/separate/separate.hpp"

namespace lumra::engine::listen {

// What the filter needs of a separator; the real one stands behind `separator_loader`.
class VoiceSeparator {
 public:
  virtual ~VoiceSeparator() = default;
  [[nodiscard]] virtual std::expected<std::vector<float>, Error> push(
      std::span<const float> samples) = 0;
  [[nodiscard]] virtual std::expected<std::vector<float>, Error> finish() = 0;
  virtual bool keeps_up() const = 0;
};

using SeparatorLoader = std::function<std::expected<std::unique_ptr<VoiceSeparator>, Error>(
    const std::filesystem::path&)>;

std::unique_ptr<VoiceSeparator> voice_separator(separate::Separator separator);
// Loads the separation model of a folder with the real separator.
SeparatorLoader separator_loader();

struct Filtered {
  std::vector<core::Frame> frames;
  std::optional<core::notice::SeparationOff> notice;
  bool separated = false;
};

class Voices {
 public:
  static constexpr std::size_t kFrame = 512;

  Voices(std::optional<std::filesystem::path> model, SeparatorLoader load = separator_loader());

  Filtered filter(std::vector<core::Frame> frames, bool enabled);
  // Everything still held, the last frame padded with zeros.
  std::vector<core::Frame> release(std::size_t frame_length);
  std::vector<core::Frame> whole_frames(std::size_t frame_length);
  Filtered turn_off(std::vector<core::Frame> frames, bool slow, std::string reason);
  // The source started again: what was held belongs to the old audio.
  void reset();

  bool off() const { return off_; }

 private:
  std::vector<float> pending_;
  std::optional<std::filesystem::path> model_;
  std::unique_ptr<VoiceSeparator> separator_;
  SeparatorLoader load_;
  bool off_ = false;
  bool produced_ = false;
};

}  // namespace lumra::engine::listen
