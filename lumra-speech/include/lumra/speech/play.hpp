#pragma once

// Playing speech on an output device: the devices offered to the settings, `Output` (one
// queue of mono samples feeding one running stream, which follows its device) with the
// hold that keeps reading aloud from moving silently off the earphones, and `Player`,
// the same without hold.
//
//   auto out = Output::open_with("Earphones", std::make_shared<OutputHold>());
//   out->queue(speech);   // resampled to the device's rate, appended
//   out->finish();        // back once the callback has taken the last sample

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lumra/platform/audio.hpp"
#include "lumra/speech/speech.hpp"

namespace lumra::speech {

using AudioHost = std::shared_ptr<platform::audio::Host>;

// The name of the system's default output device; none when there is no default or its
// name cannot be read.
std::optional<std::string> default_output(const AudioHost& host = platform::audio::default_host());
// The names of every device that can output, in the host's order (unnamed ones left out).
[[nodiscard]] std::expected<std::vector<std::string>, Error> output_devices(
    const AudioHost& host = platform::audio::default_host());

// Linear interpolation from rate `from` to rate `to`, floor(n × to ÷ from) samples. Audio
// without a rate cannot be placed in time and is refused.
[[nodiscard]] std::expected<std::vector<float>, Error> resample(std::span<const float> samples,
                                                                std::uint32_t from,
                                                                std::uint32_t to);

// Shared by the reading-aloud output, the service and the engine host. Speech is held
// while `held` names the device the system switched to; it goes on when the earphones
// are back, or on that device once the user allows it.
class OutputHold {
 public:
  std::optional<std::string> held() const;
  void play_aloud();
  void release();

 private:
  friend class Output;
  bool aloud() const;
  void hold(std::string device_name);

  mutable std::mutex mu_;
  std::optional<std::string> held_;
  bool aloud_ = false;
};

// One producer thread queues and finishes; the stream's callback runs on the host's.
class Output {
 public:
  // `wanted` names the device (exactly, else by a part of its name, ignoring case); none,
  // or white space only, follows the system's default output.
  [[nodiscard]] static std::expected<Output, Error> open_with(
      std::optional<std::string> wanted, std::shared_ptr<OutputHold> hold,
      AudioHost host = platform::audio::default_host());
  Output(Output&&) noexcept;
  Output& operator=(Output&&) noexcept;
  ~Output();

  // False when the output is unusable (its device is gone, or speech is held) or the
  // speech cannot be resampled: nothing is appended then.
  bool queue(const Speech& speech);
  // Waits until the callback has taken every queued sample, or until the output became
  // unusable (what is left is dropped).
  void finish();

  const std::shared_ptr<OutputHold>& hold() const;

  struct State;

 private:
  explicit Output(std::unique_ptr<State> state);
  // The device's rate while usable; checks the device and reopens as needed.
  std::optional<std::uint32_t> follow();

  std::unique_ptr<State> state_;
};

// Playback without hold: it follows the default device wherever it goes.
class Player {
 public:
  [[nodiscard]] static std::expected<Player, Error> open(
      std::optional<std::string> wanted, AudioHost host = platform::audio::default_host());
  bool queue(const Speech& speech) { return out_.queue(speech); }
  void finish() { out_.finish(); }

 private:
  explicit Player(Output out) : out_(std::move(out)) {}
  Output out_;
};

}  // namespace lumra::speech
