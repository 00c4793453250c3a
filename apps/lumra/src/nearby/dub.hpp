#pragma once

// Spoken translation for a talk's listeners: the voice thread "lumra-talk-voice" turns
// the talk's jobs into 16 kHz mono WAV clips with the reading-aloud voices, keeping at
// most the two newest jobs of each language waiting.

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/channel.hpp"
#include "lumra/base/thread.hpp"
#include "nearby/talk.hpp"
#include "settings/configs.hpp"

namespace lumra::nearby {

struct Shared;

// Synthesised audio: mono samples in about -1 to 1 at their rate (0 counts as 16000).
struct Speech {
  std::vector<float> samples;
  std::uint32_t rate = 0;
};

// What the talk needs of the reading-aloud voices of this computer.
class Renderer {
 public:
  virtual ~Renderer() = default;
  // Whether a voice for the language is on this computer.
  virtual bool speaks(std::string_view lang) const = 0;
  // The whole text's audio; nothing when no voice speaks the language; or the error.
  [[nodiscard]] virtual std::expected<std::optional<Speech>, std::string> render(
      std::string_view text, std::string_view lang) = 0;
};

// Builds the renderer for the talk's speech configuration.
using RendererMaker =
    std::function<std::unique_ptr<Renderer>(const settings::WhisperConfig& config)>;

// The voice the thread speaks with: nothing for a failure or a language without a voice.
class Voice {
 public:
  virtual ~Voice() = default;
  virtual std::optional<Speech> render(std::string_view text, std::string_view lang) = 0;
};

// The voice of this build: one renderer and its own choice of voice per language.
class DeviceVoices final : public Voice {
 public:
  explicit DeviceVoices(std::unique_ptr<Renderer> renderer) : renderer_(std::move(renderer)) {}
  std::optional<Speech> render(std::string_view text, std::string_view lang) override;

 private:
  std::unique_ptr<Renderer> renderer_;
};

// Called once, on the voice thread, before its first job.
using VoiceFactory = std::move_only_function<std::unique_ptr<Voice>()>;

namespace dub {

inline constexpr std::uint32_t kRate = 16000;
inline constexpr std::size_t kMostSamples = 320000;  // 20 s

// Linear interpolation to 16 kHz; `rate` is neither 0 nor 16000.
std::vector<float> resample(std::span<const float> samples, std::uint32_t rate);
// A 16-bit PCM WAV file of the first 320000 samples (16 kHz mono).
std::string wav(std::span<const float> samples);
// Keeps the two newest jobs of each language, in their order.
void thin(std::deque<Job>& queue);

// Starts "lumra-talk-voice" in `crew` and answers its job sender. When the thread cannot
// start, the sender still comes back and every send fails.
base::Sender<Job> start(VoiceFactory factory, std::weak_ptr<Shared> shared, base::Crew& crew);

}  // namespace dub
}  // namespace lumra::nearby
