#pragma once

// The voice of quick phrases: a reading-aloud service of its own, started on the first
// phrase with the user's reading-aloud settings in the meeting's language, reused while
// those stay the same, and let go after a minute without phrases.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lumra/base/thread.hpp"
#include "lumra/speech/speech.hpp"
#include "settings/configs.hpp"
#include "settings/record.hpp"

namespace lumra::meeting::phrases {

inline constexpr std::size_t kPhraseMax = 120;
inline constexpr std::chrono::seconds kIdle{60};

// Why a phrase was not said.
struct Refusal {
  enum class Kind : std::uint8_t { SameDevice, NoVoice, Output };
  Kind kind = Kind::SameDevice;
  bool bundled = false;  // NoVoice: a stock voice exists for the language
  std::string text;      // Output: the speech error's text
  // "same-device", "no-voice-bundled", "no-voice" or "output: " and the text.
  std::string code() const;
};

// The phrase voice's configuration: reading aloud as set, switched on, in the meeting
// language, with no cloud voice and one voice for everyone.
[[nodiscard]] std::expected<settings::WhisperConfig, Refusal> voice(
    const settings::Settings& s, const std::filesystem::path& models_dir);

// A started reading-aloud service as the phrase voice uses it.
class Service {
 public:
  virtual ~Service() = default;
  virtual void say(std::string_view text, std::string_view language) = 0;
};

class PhraseVoice : public std::enable_shared_from_this<PhraseVoice> {
 public:
  // What the voice needs: its services and the stock voices.
  class Surroundings {
   public:
    virtual ~Surroundings() = default;
    virtual std::expected<std::unique_ptr<Service>, speech::Error> start(
        const settings::WhisperConfig& config) = 0;
    // A stock voice exists for the language.
    virtual bool has_voice(std::string_view language) = 0;
  };
  // The service lets go after `idle` without phrases.
  static std::shared_ptr<PhraseVoice> make(std::shared_ptr<Surroundings> around,
                                           std::chrono::nanoseconds idle = kIdle);
  ~PhraseVoice();

  // Hands the text to the service (starting one when the configuration changed); the
  // service reads it on its own thread.
  [[nodiscard]] std::expected<void, Refusal> say(const settings::WhisperConfig& config,
                                                 std::string_view text);
  // Whether a service is kept (tests).
  bool ready();

 private:
  PhraseVoice(std::shared_ptr<Surroundings> around, std::chrono::nanoseconds idle)
      : around_(std::move(around)), idle_(idle) {}
  // The service goes once it has not been used for the idle time.
  void let_go_when_idle();

  struct Ready {
    std::unique_ptr<Service> service;
    settings::WhisperConfig config;
    std::chrono::steady_clock::time_point used;
  };
  std::shared_ptr<Surroundings> around_;
  std::chrono::nanoseconds idle_;
  std::mutex mu_;  // guards ready_; held while a service starts
  std::optional<Ready> ready_;
  // Old services end here and the idle watcher waits here, off the caller's thread.
  base::Crew crew_;
};

// The real ones: `speech::Whisper` and the voices that come with the program.
std::shared_ptr<PhraseVoice::Surroundings> whisper_voices();

}  // namespace lumra::meeting::phrases
