#pragma once

// Windowed-sinc rational resampler (Hann window, six zero crossings each side).

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace lumra::audio {

class Resampler {
 public:
  // Nothing when a rate is 0 or the reduced ratio has a side above 2000.
  static std::optional<Resampler> make(std::uint32_t from, std::uint32_t to);

  // Appends the block and every output that can now be computed.
  void process(std::span<const float> block, std::vector<float>& out);
  // Computes outputs from the pending input until fewer than `taps` remain or
  // `limit` outputs have been made since the start of the stream.
  void run(std::vector<float>& out, std::size_t limit = std::numeric_limits<std::size_t>::max());
  // Flushes the tail so the stream's output is exactly ⌈L × taken ÷ M⌉ samples, then
  // gets ready for a new stream.
  void finish(std::vector<float>& out);

  // Appends to the pending input without running (the framer runs once per delivery).
  void feed(std::span<const float> block);

  std::size_t phases() const { return filters_.size(); }
  std::size_t taps() const { return taps_; }
  std::size_t step() const { return step_; }
  std::size_t half() const { return half_; }
  std::size_t taken() const { return taken_; }
  std::size_t made() const { return made_; }
  const std::vector<std::vector<float>>& filters() const { return filters_; }

 private:
  Resampler() = default;
  void pack();

  std::vector<std::vector<float>> filters_;
  std::vector<float> packed_;         // each phase's run of taps, `width_` apart
  std::vector<std::size_t> offsets_;  // where each phase's run starts among its taps
  std::size_t width_ = 1;
  std::vector<float> input_;
  std::size_t step_ = 1;
  std::size_t half_ = 0;
  std::size_t taps_ = 1;
  std::size_t taken_ = 0;
  std::size_t made_ = 0;
};

}  // namespace lumra::audio
