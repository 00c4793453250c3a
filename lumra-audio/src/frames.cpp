#include "lumra/audio/frames.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

namespace lumra::audio {

void Clock::delivered(std::uint64_t chunk) {
  last_ms_.store(elapsed_ms(), std::memory_order_relaxed);
  std::uint64_t seen = longest_chunk_ms_.load(std::memory_order_relaxed);
  while (chunk > seen &&
         !longest_chunk_ms_.compare_exchange_weak(seen, chunk, std::memory_order_relaxed)) {
  }
}

std::uint64_t Clock::elapsed_ms() const {
  auto d = time_->now() - started_;
  if (d.count() <= 0) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return static_cast<std::uint64_t>(ms);
}

std::uint64_t chunk_ms(std::size_t samples, std::uint16_t channels, std::uint32_t rate) {
  std::uint64_t frames = samples / std::max<std::uint16_t>(channels, 1);
  return frames * 1000 / std::max<std::uint32_t>(rate, 1);
}

void offer_frame(base::Sender<Frame>& frames, Frame frame, std::atomic<std::uint64_t>& dropped) {
  if (!frames.try_send(std::move(frame))) dropped.fetch_add(1, std::memory_order_relaxed);
}

Framer::Framer(Resampler resampler, std::size_t out_capacity, std::uint16_t channels)
    : resampler_(std::move(resampler)), channels_(std::max<std::uint16_t>(channels, 1)) {
  out_.reserve(out_capacity);
}

void Framer::cut(std::span<const float> mono, base::Sender<Frame>& frames,
                 std::atomic<std::uint64_t>& dropped) {
  resampler_.feed(mono);
  resampler_.run(out_);
  std::size_t at = 0;
  while (out_.size() - at >= kFrameSamples) {
    auto first = out_.begin() + static_cast<std::ptrdiff_t>(at);
    offer_frame(frames, Frame(first, first + kFrameSamples), dropped);
    at += kFrameSamples;
  }
  out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace lumra::audio
