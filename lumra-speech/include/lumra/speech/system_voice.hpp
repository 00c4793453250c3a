#pragma once

// The system's voices (eSpeak NG here): which of them speak a language, best first, and
// rendering a text with one into memory, bounded in time.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumra/base/clock.hpp"
#include "lumra/platform/voices.hpp"
#include "lumra/speech/speech.hpp"

namespace lumra::speech {

namespace system_voice {

// Whether a voice of `voice_language` speaks `wanted`: the same tag, or a narrower one
// ("en" is spoken by en-US and en-GB; "en-us" only by en-US; "en-US" never by en).
bool speaks(std::string_view voice_language, std::string_view wanted);

// The samples of one buffer (its first channel) and their rate; nothing for a buffer
// that carries no usable audio.
struct Samples {
  std::vector<float> samples;
  std::uint32_t rate = 0;
};
using Piece = std::optional<Samples>;
Piece copy_out(const platform::voices::Buffer& buffer);

inline constexpr std::chrono::seconds kOverall{60};
inline constexpr std::chrono::seconds kPerPiece{10};

}  // namespace system_voice

// A voice of the voice list: its name and the gender the system gives it.
using VoiceEntry = std::pair<std::string, std::optional<Gender>>;

// The voices of one synthesizer. Renderings run one at a time.
class SystemVoices {
 public:
  explicit SystemVoices(std::shared_ptr<platform::voices::Synthesizer> synthesizer,
                        const base::Clock& clock = base::real_clock());

  // The voices that speak the tag, neither novelty nor personal ones, best first: higher
  // quality, then the system's own pick for the tag; each name once.
  std::vector<platform::voices::Voice> matching(std::string_view tag);
  std::vector<VoiceEntry> voices(std::string_view tag);
  // Renders with the voice named `wanted` when one of `matching` has that name, else
  // with the first. `speed` 1 is the system's usual rate; it is held to 0.5..3.
  [[nodiscard]] std::expected<Speech, Error> synthesize(std::string_view text, std::string_view tag,
                                                        const std::optional<std::string>& wanted,
                                                        double speed);

 private:
  std::shared_ptr<platform::voices::Synthesizer> synthesizer_;
  const base::Clock& clock_;
  std::mutex synthesis_;
};

// The process's system voices, on eSpeak NG.
std::shared_ptr<SystemVoices> system_voices();

}  // namespace lumra::speech
