#pragma once

// The audio layer under capture and playback: hosts, devices, input and output streams
// and one application's sound. Two hosts stand behind it: PulseAudio (also served by
// PipeWire) and an in-process stand-in for tests (audio_standin.hpp).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::platform::audio {

// The sample formats an audio library may name. Capture handles the first eight.
enum class SampleFormat {
  I8,
  I16,
  I24,  // held in the low 24 bits of 32-bit words
  I32,
  U8,
  U16,
  F32,
  F64,
  I64,
  U24,
  U32,
  U64,
  DsdU8,
  DsdU16,
  DsdU32,
};

// "i8", "i16", "i24", "i32", "u8", "u16", "f32", "f64", "i64", "u24", ...
std::string_view format_name(SampleFormat f);
// Bytes one sample occupies in a delivery.
std::size_t format_bytes(SampleFormat f);

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::F32;
  bool operator==(const StreamConfig&) const = default;
};

// The one failure of the audio layer: devices, streams and one application's sound.
struct [[nodiscard]] AudioError {
  enum class Kind {
    BufferXrun,  // an under- or overrun on a running stream
    Permission,  // access refused (the recording permission of application sound)
    Other,
    DeviceBusy,          // another application holds the device
    RouteChanged,        // the stream was moved to another device
    DeviceNotAvailable,  // the device went away
    HostUnavailable,     // no sound server to talk to
    InvalidInput,
    RealtimeDenied,  // real-time scheduling refused for the audio thread
    ResourceLimit,
    StreamInvalidated,  // the stream must be rebuilt (its server connection died)
    ConfigNotSupported,
    NotSupported,
    Backend,  // an unclassified failure of the sound server
  };
  Kind kind = Kind::Other;
  std::string message;  // the library's own text

  // The message, or the kind's own text when there is none.
  std::string text() const;
};

// What an error of the kind says when it carries no text of its own.
std::string_view kind_text(AudioError::Kind kind);

// A snapshot of one device as the host reports it.
struct Device {
  std::optional<std::string> id;    // stable identifier; compared as bytes
  std::optional<std::string> name;  // what users see; absent when unreadable
  bool input = false;               // can be recorded from directly
  bool output = false;              // plays sound; recorded through its loopback
  std::expected<StreamConfig, AudioError> input_config =
      std::unexpected(AudioError{AudioError::Kind::Other, "not an input device"});
  std::expected<StreamConfig, AudioError> output_config =
      std::unexpected(AudioError{AudioError::Kind::Other, "not an output device"});
  std::string endpoint;  // host-private: what a stream connects to
};

// One delivery of interleaved samples in the stream's format. `data` points to
// `count` samples and stays valid only during the call.
struct Samples {
  const void* data = nullptr;
  std::size_t count = 0;
  SampleFormat format = SampleFormat::F32;
};

using DataCallback = std::function<void(const Samples&)>;
using ErrorCallback = std::function<void(const AudioError&)>;

// Fills one buffer of interleaved float samples in `channels` channels. It runs on the
// library's real-time thread: it must not wait for long, and should not allocate.
using FillCallback = std::function<void(std::span<float> interleaved, std::uint16_t channels)>;

// A built input or output stream; dropping it stops it, and no callback runs after the
// destructor has returned.
class Stream {
 public:
  virtual ~Stream() = default;
  [[nodiscard]] virtual std::expected<void, AudioError> play() = 0;
};

// One running program that can play sound.
struct RunningApp {
  std::string name;  // localized name, empty when none
  std::string id;    // identifier users pick it by (the program's binary name)
  pid_t pid = 0;
  std::optional<std::string> path;
};

struct InstalledApp {
  std::string display_name;
  std::string path;
};

// Mono 48000 Hz float samples of one application.
using AppSamples = std::function<void(std::span<const float>)>;
// Called at most once: with a text when the stream failed, without when the
// application went away.
using AppEnd = std::function<void(std::optional<std::string>)>;

class AppStream {
 public:
  virtual ~AppStream() = default;
};

inline constexpr std::uint32_t kAppSoundRate = 48000;

class Host {
 public:
  virtual ~Host() = default;

  [[nodiscard]] virtual std::expected<std::vector<Device>, AudioError> devices() = 0;
  virtual std::optional<Device> default_input() = 0;
  virtual std::optional<Device> default_output() = 0;
  // Records from `device`: its input side, or with `loopback` what it plays.
  [[nodiscard]] virtual std::expected<std::unique_ptr<Stream>, AudioError> build_input_stream(
      const Device& device, bool loopback, const StreamConfig& config, DataCallback data,
      ErrorCallback error) = 0;
  // Plays on the output side of `device`, in 32-bit float samples of `config`, at the
  // host's usual buffer size; `fill` is asked for every buffer once played.
  [[nodiscard]] virtual std::expected<std::unique_ptr<Stream>, AudioError> build_output_stream(
      const Device& device, const StreamConfig& config, FillCallback fill, ErrorCallback error) = 0;

  virtual std::vector<RunningApp> running_apps() = 0;
  virtual std::optional<InstalledApp> installed_app(std::string_view id) = 0;
  // Blocks the caller until the stream runs or fails.
  [[nodiscard]] virtual std::expected<std::unique_ptr<AppStream>, AudioError> open_app(
      pid_t pid, AppSamples samples, AppEnd end) = 0;
  virtual pid_t own_pid() const = 0;
};

// The PulseAudio host of this process (created on first use; connects lazily and
// reconnects after the server went away).
std::shared_ptr<Host> default_host();

// Replaces what default_host() returns (tests); nullptr restores PulseAudio.
void set_default_host(std::shared_ptr<Host> host);

std::shared_ptr<Host> make_pulse_host();

}  // namespace lumra::platform::audio
