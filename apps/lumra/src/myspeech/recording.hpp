#pragma once

// The recording of the user's own voice for enrolment: one recording at a time, up to
// a minute of 16 kHz microphone audio kept in memory with a level report every 100 ms,
// held for its taker at most 10 s after it ended, then dropped. The recording never
// reaches the disk; only the voice print made from it does (sealed).

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lumra/base/channel.hpp"
#include "lumra/base/json.hpp"
#include "lumra/base/thread.hpp"

namespace lumra::myspeech {

using Json = base::Json;

inline constexpr std::size_t kRecordRate = 16'000;
inline constexpr std::size_t kLongestRecording = 60 * kRecordRate;
inline constexpr std::size_t kShortestRecording = 5 * kRecordRate;

// A frame of the microphone within the wait, a time-out or the end of the capture.
using NextFrame =
    std::function<std::expected<std::vector<float>, base::RecvFailure>(std::chrono::milliseconds)>;
// The microphone by name (none: the default input); none when it cannot start.
using OpenMicrophone = std::function<std::optional<NextFrame>(const std::optional<std::string>&)>;
OpenMicrophone real_microphone();

// (20·log10(max(peak, 1e-6)) + 50) / 50 within 0 … 1: −50 dBFS and below empty.
double level_of(float peak);

class Enrollment {
 public:
  class Surroundings {
   public:
    virtual ~Surroundings() = default;
    // The microphone by name (none: the default input); none when it cannot start.
    virtual std::optional<NextFrame> microphone(const std::optional<std::string>& name) = 0;
    // Emits one "my-voice" payload.
    virtual void emit(const Json& payload) = 0;
    // How long a finished recording waits for its taker.
    virtual std::chrono::milliseconds hold() { return std::chrono::milliseconds{10'000}; }
  };
  explicit Enrollment(std::shared_ptr<Surroundings> around) : around_(std::move(around)) {}
  ~Enrollment();
  Enrollment(const Enrollment&) = delete;
  Enrollment& operator=(const Enrollment&) = delete;

  // "recording" when one is under way.
  [[nodiscard]] std::expected<void, std::string> start(std::optional<std::string> microphone);
  // The samples; none when nothing was recording or the recording was given up.
  std::optional<std::vector<float>> take();
  bool recording();

 private:
  struct Recording {
    std::shared_ptr<std::atomic<bool>> stop;
    // Broken when the thread failed.
    std::future<std::optional<std::vector<float>>> result;
  };
  std::vector<float> record(const std::optional<std::string>& microphone,
                            const std::atomic<bool>& stop);
  std::optional<std::vector<float>> hand_over(const std::shared_ptr<std::atomic<bool>>& stop,
                                              std::vector<float> samples);

  std::shared_ptr<Surroundings> around_;
  std::mutex mutex_;  // guards slot_
  std::optional<Recording> slot_;
  // Declared last: its end joins the recording threads before the rest goes.
  base::Crew threads_;
};

}  // namespace lumra::myspeech
