#pragma once

// Finds the application's own playback in the microphone: a two-minute ring of the
// loudness envelope of what was played, and a correlation of a heard piece against it.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "lumra/base/clock.hpp"
#include "lumra/engine/core/config.hpp"
#include "lumra/engine/core/neighbours.hpp"
#include "lumra/engine/core/time.hpp"

namespace lumra::engine::listen {

// A shared handle: clones share one record.
class Playback {
 public:
  static constexpr std::size_t kBlock = 256;    // 16 ms at 16 kHz
  static constexpr std::size_t kSlots = 7500;   // 120 s of blocks
  static constexpr std::size_t kShortest = 75;  // 1.2 s
  static constexpr std::size_t kDelay = 25;     // blocks the microphone may lag, 400 ms
  static constexpr std::size_t kLags = 32;
  static constexpr float kPlaying = 0.004f;
  static constexpr double kMatch = 0.85;

  explicit Playback(core::ClockRef clock = core::real_clock_ref());
  static std::optional<Playback> of(const std::shared_ptr<core::Playback>& record);
  std::shared_ptr<core::Playback> record() const;

  // Audio that was played; `at` is when its last sample was heard.
  void hear(std::span<const float> samples, base::Instant at) const;
  // Whether microphone audio ending at `at` is our own playback.
  bool is_leak(std::span<const float> samples, base::Instant at) const;
  // A batch of frames whose last sample was heard at `at`, each frame stamped with
  // its own end.
  void hear_batch(std::span<const std::vector<float>> frames, base::Instant at) const;

 private:
  struct Ring;
  explicit Playback(std::shared_ptr<Ring> ring) : ring_(std::move(ring)) {}
  std::shared_ptr<Ring> ring_;
};

// The listener's sample count at one reading of the clock.
struct CaptureClock {
  std::uint64_t samples = 0;
  base::Instant at{};
};

// Whether a finished line from `start` is our own playback, for a session that checks
// its lines against the record.
bool from_playback(const core::EngineConfig& config, const std::optional<CaptureClock>& clock,
                   std::span<const float> audio, std::uint64_t start);

}  // namespace lumra::engine::listen
