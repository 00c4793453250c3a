#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>

#include "lumra/vad/error.hpp"

namespace lumra::vad {

inline constexpr std::size_t kFrameSamples = 512;

// What the listener asks of a voice model: one score per frame, and a way to forget
// everything heard. Tests put scripted scores here.
class FrameScorer {
 public:
  virtual ~FrameScorer() = default;
  [[nodiscard]] virtual std::expected<float, Error> probability(std::span<const float> frame) = 0;
  virtual void clear() = 0;
};

// The Silero voice-activity model carried inside the program.
class Silero final : public FrameScorer {
 public:
  static constexpr std::size_t kContext = 64;
  static constexpr std::size_t kStateSize = 256;

  [[nodiscard]] static std::expected<Silero, Error> create();

  Silero(Silero&&) noexcept;
  Silero& operator=(Silero&&) noexcept;
  ~Silero() override;

  // The probability that the frame (exactly 512 samples) holds speech. On failure
  // the recurrent state and the context stay as they were.
  [[nodiscard]] std::expected<float, Error> probability(std::span<const float> frame) override;
  // Zeros the recurrent state and the context; the session stays.
  void clear() override;

  std::span<const float> state() const;
  std::span<const float> context() const;

 private:
  struct Impl;
  explicit Silero(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumra::vad
