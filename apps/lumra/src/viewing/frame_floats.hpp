#pragma once

// One decoded frame's sound as interleaved floats at the rate asked for; the resampler is
// made again whenever the frames' format, rate or channels change.

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <span>
#include <vector>

struct AVFrame;
struct SwrContext;

namespace lumra::viewing {

class FrameFloats {
 public:
  FrameFloats() = default;
  FrameFloats(const FrameFloats&) = delete;
  FrameFloats& operator=(const FrameFloats&) = delete;
  ~FrameFloats();

  // False when the frame cannot be converted. A frame with channels but no samples gives
  // no floats: nothing of the frame before it is left to be counted again.
  [[nodiscard]] bool convert(const AVFrame& frame, int to_rate);
  std::span<const float> floats() const { return interleaved_; }

 private:
  SwrContext* resampler_ = nullptr;
  // What `resampler_` was made for.
  int format_ = -1;
  AVChannelLayout layout_{};
  int rate_ = 0;
  std::vector<float> interleaved_;
};

}  // namespace lumra::viewing
