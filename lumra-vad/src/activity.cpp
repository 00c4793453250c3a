#include "lumra/vad/activity.hpp"

#include <algorithm>

namespace lumra::vad {

namespace {

std::size_t frames_of(std::uint32_t ms) {
  return std::max<std::size_t>(1, (static_cast<std::size_t>(ms) + 31) / 32);
}

}  // namespace

Activity Activity::at(std::uint32_t start_ms, std::uint32_t window_ms, std::uint32_t stop_ms,
                      std::uint8_t state) {
  const std::size_t window = frames_of(window_ms);
  const std::size_t needed = std::min(window, frames_of(start_ms));
  ActivityState s = ActivityState::Quiet;
  if (state == 1) s = ActivityState::Speaking;
  if (state == 2) s = ActivityState::Stopping;
  return Activity(window, needed, frames_of(stop_ms), s);
}

Activity::Activity(std::size_t window_frames, std::size_t needed, std::size_t stop_frames,
                   ActivityState state)
    : window_frames_(window_frames),
      needed_(needed),
      stop_frames_(stop_frames),
      recent_(window_frames, false),
      state_(state) {}

void Activity::forget() {
  recent_head_ = 0;
  recent_len_ = 0;
  voiced_ = 0;
  silent_run_ = 0;
}

std::optional<ActivityChange> Activity::push(bool v) {
  if (v) {
    silent_run_ = 0;
  } else if (silent_run_ != static_cast<std::size_t>(-1)) {
    ++silent_run_;
  }

  if (state_ != ActivityState::Quiet) {
    if (silent_run_ < stop_frames_) return std::nullopt;
    const bool report = state_ == ActivityState::Speaking;
    state_ = ActivityState::Quiet;
    forget();
    if (report) return ActivityChange::Stopped;
    return std::nullopt;
  }

  if (recent_len_ == window_frames_) {
    if (recent_[recent_head_]) --voiced_;
    recent_head_ = (recent_head_ + 1) % window_frames_;
    --recent_len_;
  }
  recent_[(recent_head_ + recent_len_) % window_frames_] = v;
  ++recent_len_;
  if (v) ++voiced_;
  if (voiced_ < needed_) return std::nullopt;
  state_ = ActivityState::Speaking;
  forget();
  return ActivityChange::Started;
}

void Activity::started() {
  if (state_ == ActivityState::Speaking) return;
  state_ = ActivityState::Speaking;
  forget();
}

void Activity::stopped() {
  if (state_ != ActivityState::Speaking) return;
  state_ = ActivityState::Stopping;
  forget();
}

}  // namespace lumra::vad
