#pragma once

// The system's speech synthesizer: its installed voices, and rendering one utterance
// into buffers of samples in memory, never to a sound device. eSpeak NG stands behind it.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/error.hpp"
#include "lumra/platform/audio.hpp"

namespace lumra::platform::voices {

enum class Gender : std::uint8_t { Unspecified, Male, Female };
enum class Quality : std::uint8_t { Default = 1, Enhanced = 2, Premium = 3 };

// Traits a voice may carry; a voice of either is never offered.
inline constexpr std::uint32_t kNovelty = 1;
inline constexpr std::uint32_t kPersonalVoice = 2;

struct Voice {
  std::string identifier;              // what the synthesizer selects it by
  std::string name;                    // what users see
  std::vector<std::string> languages;  // tags it speaks, its own first ("en-gb", "en")
  Gender gender = Gender::Unspecified;
  Quality quality = Quality::Default;
  std::uint32_t traits = 0;
};

// One buffer of rendered audio, valid only during the callback. `data` points to the
// first channel's first sample; channel samples lie `stride` samples apart. A buffer
// with no frames ends the utterance.
struct Buffer {
  bool pcm = true;  // false: a buffer of another kind, which carries no samples
  double sample_rate = 0;
  audio::SampleFormat format = audio::SampleFormat::I16;
  std::uint32_t frame_length = 0;
  std::uint32_t stride = 1;
  const void* data = nullptr;
};

// Speaking rates in the synthesizer's own unit.
struct Rates {
  float minimum = 0;
  float normal = 0;
  float maximum = 0;
};

struct Utterance {
  std::string text;
  std::string voice;  // a voice's identifier
  float rate = 0;
};

using BufferCallback = std::function<void(const Buffer& buffer)>;

class Synthesizer {
 public:
  virtual ~Synthesizer() = default;
  // The installed voices, in the synthesizer's own order.
  virtual std::vector<Voice> voices() = 0;
  // The identifier of the voice the synthesizer would pick for the tag.
  virtual std::optional<std::string> default_voice(std::string_view tag) = 0;
  virtual Rates rates() const = 0;
  // Starts rendering and returns at once; `buffer` runs on the synthesizer's own thread
  // for each buffer, then once with an empty one. An utterance still being rendered is
  // stopped first.
  [[nodiscard]] virtual std::expected<void, base::Error> write(const Utterance& utterance,
                                                               BufferCallback buffer) = 0;
  // Stops the utterance being rendered at once; a buffer already on its way may still
  // arrive.
  virtual void stop() = 0;
  // Once the empty buffer arrived: waits for the rendering thread to end, so none is left
  // finished but unjoined while the process lives on.
  virtual void wait_ended() {}
};

// eSpeak NG with its installed voices (made once; the library has one state per process).
std::shared_ptr<Synthesizer> espeak_synthesizer();

}  // namespace lumra::platform::voices
