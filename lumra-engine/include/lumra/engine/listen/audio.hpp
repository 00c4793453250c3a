#pragma once

// The session's audio source: live capture, a recording played once or looped,
// samples read to their end, or audio the application feeds. Every source hands out
// 512-sample frames of 16 kHz mono audio and the same status messages.

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lumra/base/clock.hpp"
#include "lumra/engine/core/services.hpp"
#include "lumra/engine/listen/error.hpp"

namespace lumra::engine::listen {

inline constexpr std::size_t kFrame = 512;

// Audio the application pushes, tagged by speaker, read back at real-time pace.
struct FeedQueue {
  static constexpr std::size_t kCapacity = 320000;
  std::mutex mutex;
  std::deque<float> samples;
  std::deque<std::pair<std::size_t, std::uint32_t>> runs;
};

namespace status {
struct Opened {
  std::string name;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  bool operator==(const Opened&) const = default;
};
struct Stopped {
  std::string reason;
  // The next source goes on with the same sound (the whole sound gives way to the
  // application's own), so the speech in hand runs on across the change.
  bool carries_on = false;
  bool operator==(const Stopped&) const = default;
};
struct Permission {
  bool system = false;
  bool denied = false;
  bool operator==(const Permission&) const = default;
};
struct AppAudio {
  std::string app;
  bool alone = false;
  bool denied = false;
  bool operator==(const AppAudio&) const = default;
};
}  // namespace status
using SourceStatus = std::variant<status::Opened, status::Stopped, status::Permission,
                                  status::AppAudio>;

// A session source as the listening loop reads it.
class Source : public core::Audio {
 public:
  // One waiting status, or none.
  virtual std::optional<SourceStatus> status() = 0;
  // Frames the capture dropped since it opened.
  virtual std::uint64_t dropped_frames() const { return 0; }
  // Speaker tags of the last batch's frames (fed audio only).
  virtual const std::vector<std::uint32_t>& tags() const;
  virtual bool fed() const { return false; }
  // A source that can go on after a pause where it stopped (a recording), rather than
  // be closed and opened anew.
  virtual bool resumable() const { return false; }
  // Goes on after a pause: the next frame is due now and the source reports itself
  // opened again.
  virtual void resume() {}
};
using SourceBox = std::unique_ptr<Source>;

// A source handed over as a plain core audio source: no statuses of its own.
SourceBox adopt(core::AudioBox audio);

// A finishing session's source as the next session takes it over: the frames the first
// had read but not heard come first, and it says `first` (that it opened, as the first
// session had been told, or a stop the first had not taken in yet) before its own
// statuses.
SourceBox continued(SourceBox source, std::deque<core::Frame> unheard,
                    std::optional<SourceStatus> first);

class AudioFeed {
 public:
  AudioFeed() : queue_(std::make_shared<FeedQueue>()) {}
  // False when the queue would hold more than 20 s.
  bool push(std::uint32_t speaker, std::span<const float> samples);
  void clear();
  const std::shared_ptr<FeedQueue>& queue() const { return queue_; }

 private:
  std::shared_ptr<FeedQueue> queue_;
};

// The capture service's error text on refusal.
[[nodiscard]] std::expected<SourceBox, Error> open(const core::Input& input,
                                                   std::uint8_t capture_option,
                                                   const base::Clock& clock);

// Hours of audio in any of the formats read below; a larger recording is not read.
inline constexpr std::size_t kLargestRecording = std::size_t(1) << 30;

// A whole WAV file as 16 kHz mono samples (PCM of 8 to 32 bits or 32-bit float, any
// channel count and rate).
[[nodiscard]] std::expected<std::vector<float>, Error> read_wav(
    std::span<const std::uint8_t> bytes);
[[nodiscard]] std::expected<std::vector<float>, Error> read_wav_file(
    const std::filesystem::path& path);

}  // namespace lumra::engine::listen
