#pragma once

// Live capture: a handle that delivers a steady stream of 16 kHz mono frames of 512
// samples from the microphone, the computer's sound or one application's sound.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "lumra/base/channel.hpp"
#include "lumra/base/clock.hpp"

namespace lumra::platform::audio {
class Host;
}

namespace lumra::audio {

inline constexpr std::size_t kFrameSamples = 512;
inline constexpr std::uint32_t kFrameRate = 16000;

// Exactly kFrameSamples mono samples at kFrameRate, nominally in -1 … 1.
using Frame = std::vector<float>;

enum class Source {
  Microphone,
  SystemAudio,
};

struct CaptureOptions {
  std::optional<std::string> device;  // absent or blank: the default device
  std::optional<std::string> app;     // with SystemAudio: this application's sound
  std::chrono::milliseconds check_every{2000};
  std::size_t capacity = 312;  // frames; 0 counts as 1
  Source source = Source::Microphone;
  bool without_own = false;
};

struct Status {
  struct Opened {
    std::string name;
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    bool operator==(const Opened&) const = default;
  };
  struct Note {
    std::string text;
    // The next source goes on with the same sound: the computer's whole sound gives way
    // to the named application's own, which it held, so what is being said runs on.
    bool carries_on = false;
    bool operator==(const Note&) const = default;
  };
  struct Permission {
    bool system = false;
    bool denied = false;
    bool operator==(const Permission&) const = default;
  };
  struct AppSound {
    std::string app;
    bool capturing = false;
    bool permission_off = false;
    bool operator==(const AppSound&) const = default;
  };
  using Value = std::variant<Opened, Note, Permission, AppSound>;

  Value value;
  bool operator==(const Status&) const = default;
};

struct Control {
  struct Stop {
    bool operator==(const Stop&) const = default;
  };
  struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
  };
  struct AppClosed {
    bool operator==(const AppClosed&) const = default;
  };
  using Value = std::variant<Stop, Failed, AppClosed>;

  Value value;
};

class [[nodiscard]] Error {
 public:
  enum class Kind {
    SystemUnsupported,
    NoDevice,
    NoMatchingDevice,
    UnsupportedRate,
    UnsupportedFormat,
    AudioSystem,
    AppSoundFailed,
    AppSoundPermission,
    ThreadStart,
  };

  static Error system_unsupported() { return Error(Kind::SystemUnsupported); }
  static Error no_device() { return Error(Kind::NoDevice); }
  static Error no_matching_device(std::string wanted) {
    return Error(Kind::NoMatchingDevice, std::move(wanted));
  }
  static Error unsupported_rate(std::uint32_t rate) {
    Error e(Kind::UnsupportedRate);
    e.rate_ = rate;
    return e;
  }
  static Error unsupported_format(std::string name) {
    return Error(Kind::UnsupportedFormat, std::move(name));
  }
  static Error audio_system(std::string text) { return Error(Kind::AudioSystem, std::move(text)); }
  static Error app_sound_failed(std::string text) {
    return Error(Kind::AppSoundFailed, std::move(text));
  }
  static Error app_sound_permission() { return Error(Kind::AppSoundPermission); }
  static Error thread_start() { return Error(Kind::ThreadStart); }

  Kind kind() const { return kind_; }
  // The field: the wanted name, the format's name or the library's text.
  const std::string& text() const { return text_; }
  std::uint32_t rate() const { return rate_; }
  // The user-facing text.
  std::string message() const;
  bool operator==(const Error&) const = default;

 private:
  explicit Error(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  std::uint32_t rate_ = 0;
};

// The capture thread's wiring; tests swap the host and the clock.
struct CaptureEnvironment {
  std::shared_ptr<platform::audio::Host> host;  // null: the process's default host
  const base::Clock* clock = nullptr;           // null: the real clock
};

class Capture {
 public:
  // Fails only for a combination this platform cannot capture; everything else is
  // reported later on `status` while the capture keeps trying.
  [[nodiscard]] static std::expected<Capture, Error> start(CaptureOptions options);
  [[nodiscard]] static std::expected<Capture, Error> start(CaptureOptions options,
                                                           CaptureEnvironment env);

  Capture(Capture&&) noexcept;
  Capture& operator=(Capture&&) noexcept;
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  // Stops the capture and waits for its thread.
  ~Capture();

  std::uint64_t dropped_frames() const;

  base::Receiver<Frame> frames;
  base::Receiver<Status> status;

 private:
  Capture() = default;
  void stop();

  base::Sender<Control> control_;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_;
  std::jthread thread_;
};

// The user's choice of the system's voice processing on the microphone; streams
// open the same way whatever it holds.
void set_mic_processing(bool on);
bool mic_processing();

}  // namespace lumra::audio
