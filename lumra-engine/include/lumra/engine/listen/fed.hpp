#pragma once

// Audio the application hands a session (the phone that has the floor), read back as
// 512-sample frames at the pace of live 16 kHz audio, each frame with a speaker tag.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "lumra/base/clock.hpp"
#include "lumra/engine/core/services.hpp"
#include "lumra/engine/core/time.hpp"

namespace lumra::engine::listen {

// A shared handle: clones share one queue.
class AudioFeed {
 public:
  static constexpr std::size_t kCapacity = 320000;  // 20 s

  AudioFeed();
  // False when the samples would overflow the queue: nothing is taken then.
  bool push(std::uint32_t speaker, std::span<const float> samples) const;
  void clear() const;

 private:
  friend class Reader;
  struct Queue;
  std::shared_ptr<Queue> queue_;
};

class Reader {
 public:
  static constexpr std::size_t kFrame = 512;
  static constexpr std::chrono::milliseconds kPeriod{32};
  static constexpr std::size_t kBacklog = 31;  // frames allowed to wait, about 1 s

  explicit Reader(AudioFeed feed, core::ClockRef clock = core::real_clock_ref());

  // The frames due now, possibly none; waits at most 100 ms.
  std::vector<core::Frame> frames();
  // The speaker tag of each frame of the last batch.
  const std::vector<std::uint32_t>& tags() const { return tags_; }

 private:
  AudioFeed feed_;
  core::ClockRef clock_;
  std::vector<std::uint32_t> tags_;
  base::Instant start_;
  std::uint64_t delivered_ = 0;
};

}  // namespace lumra::engine::listen
