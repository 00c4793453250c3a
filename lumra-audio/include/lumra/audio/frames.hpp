#pragma once

// The per-sample path of capture: downmix to mono, resample to 16 kHz, cut into
// frames of 512 samples; and the clock through which deliveries tell the capture
// thread that sound arrives.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lumra/audio/capture.hpp"
#include "lumra/audio/resample.hpp"
#include "lumra/base/channel.hpp"
#include "lumra/base/clock.hpp"

namespace lumra::audio {

// A signed 24-bit sample held in the low bits of a 32-bit word.
struct I24 {
  std::int32_t value;
};

template <class T>
float to_f32(T x);
template <>
inline float to_f32(std::int8_t x) {
  return static_cast<float>(x) * 0x1p-7f;
}
template <>
inline float to_f32(std::int16_t x) {
  return static_cast<float>(x) * 0x1p-15f;
}
template <>
inline float to_f32(I24 x) {
  return static_cast<float>(x.value) * 0x1p-23f;
}
template <>
inline float to_f32(std::int32_t x) {
  return static_cast<float>(x) * 0x1p-31f;
}
template <>
inline float to_f32(std::uint8_t x) {
  return static_cast<float>(static_cast<int>(x) - 128) * 0x1p-7f;
}
template <>
inline float to_f32(std::uint16_t x) {
  return static_cast<float>(static_cast<int>(x) - 32768) * 0x1p-15f;
}
template <>
inline float to_f32(float x) {
  return x;
}
template <>
inline float to_f32(double x) {
  return static_cast<float>(x);
}

// Shared by a source's callbacks and the capture thread; lock-free.
class Clock {
 public:
  explicit Clock(const base::Clock& time) : time_(&time), started_(time.now()) {}

  // One delivery of `chunk_ms` of sound has just ended.
  void delivered(std::uint64_t chunk_ms);
  std::uint64_t elapsed_ms() const;

  std::uint64_t last_ms() const { return last_ms_.load(std::memory_order_relaxed); }
  std::uint64_t longest_chunk_ms() const {
    return longest_chunk_ms_.load(std::memory_order_relaxed);
  }
  base::Instant started() const { return started_; }

 private:
  const base::Clock* time_;
  base::Instant started_;
  std::atomic<std::uint64_t> last_ms_{0};
  std::atomic<std::uint64_t> longest_chunk_ms_{0};
};

// ⌊frames × 1000 ÷ rate⌋ for `samples` interleaved samples of `channels` channels.
std::uint64_t chunk_ms(std::size_t samples, std::uint16_t channels, std::uint32_t rate);

// Offers a frame without blocking; a frame that does not fit is counted as dropped.
void offer_frame(base::Sender<Frame>& frames, Frame frame, std::atomic<std::uint64_t>& dropped);

class Framer {
 public:
  Framer(Resampler resampler, std::size_t out_capacity, std::uint16_t channels);

  template <class T>
  void push(std::span<const T> samples, base::Sender<Frame>& frames,
            std::atomic<std::uint64_t>& dropped) {
    const std::size_t c = channels_;
    const std::size_t groups = samples.size() / c;
    if (scratch_.size() < groups) scratch_.resize(groups);
    const float inv = 1.0f / static_cast<float>(c);
    const T* p = samples.data();
    for (std::size_t i = 0; i < groups; ++i, p += c) {
      float sum = 0.0f;
      for (std::size_t k = 0; k < c; ++k) sum += to_f32(p[k]);
      scratch_[i] = sum * inv;
    }
    cut(std::span<const float>(scratch_.data(), groups), frames, dropped);
  }

  const Resampler& resampler() const { return resampler_; }
  std::size_t pending() const { return out_.size(); }

 private:
  void cut(std::span<const float> mono, base::Sender<Frame>& frames,
           std::atomic<std::uint64_t>& dropped);

  Resampler resampler_;
  std::vector<float> scratch_;
  std::vector<float> out_;
  std::uint16_t channels_;
};

}  // namespace lumra::audio
