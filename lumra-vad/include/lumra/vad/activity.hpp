#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace lumra::vad {

enum class ActivityState : std::uint8_t { Quiet = 0, Speaking = 1, Stopping = 2 };

enum class ActivityChange { Started, Stopped };

// Tracks speech start and stop over a stream of per-frame voice decisions.
class Activity {
 public:
  // `state` is the number of an ActivityState; an unknown number counts as Quiet.
  static Activity at(std::uint32_t start_ms, std::uint32_t window_ms, std::uint32_t stop_ms,
                     std::uint8_t state);

  std::optional<ActivityChange> push(bool voiced);
  // Speech has started, declared from outside; nothing is reported.
  void started();
  // Speech has stopped, declared from outside; its end will not be reported.
  void stopped();

  ActivityState state() const { return state_; }
  std::size_t window_frames() const { return window_frames_; }
  std::size_t needed() const { return needed_; }
  std::size_t stop_frames() const { return stop_frames_; }
  std::size_t voiced() const { return voiced_; }
  std::size_t silent_run() const { return silent_run_; }
  std::size_t recent_len() const { return recent_len_; }

 private:
  Activity(std::size_t window_frames, std::size_t needed, std::size_t stop_frames,
           ActivityState state);
  void forget();

  std::size_t window_frames_;
  std::size_t needed_;
  std::size_t stop_frames_;
  std::vector<bool> recent_;  // circular, room for window_frames_
  std::size_t recent_head_ = 0;
  std::size_t recent_len_ = 0;
  std::size_t voiced_ = 0;
  std::size_t silent_run_ = 0;
  ActivityState state_;
};

}  // namespace lumra::vad
