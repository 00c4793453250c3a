#pragma once

// Reads my speech's translated lines aloud on the thread "my-speech-voice": in the
// user's own voice when it is planned and loads, else in a stock voice. Only the newest
// text waits; the session's listening is hushed while the voice plays. Before the first
// sentence in the own voice the thread says that the voice is an AI copy.

#include <atomic>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lumra/base/json.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/engine/listen/hush.hpp"
#include "lumra/speech/speech.hpp"
#include "lumra/speech/whisper.hpp"
#include "myspeech/voice_file.hpp"

namespace lumra::myspeech {

using Json = base::Json;

inline constexpr std::string_view kDisclosure =
    "This is an AI copy of my voice, translating what I say.";

struct OwnPlan {
  std::filesystem::path model;
  VoicePrint print;
  std::shared_ptr<const VoiceFile> file;
};

struct Plan {
  speech::WhisperConfig voices;
  std::optional<std::string> device;  // none: the default output
  std::optional<OwnPlan> own;
};

// What the speaker plays through and speaks with; tests put their own in place.
class Output {
 public:
  virtual ~Output() = default;
  virtual void queue(const speech::Speech& speech) = 0;
  // Waits until everything queued has played.
  virtual void finish() = 0;
};

class Voice {
 public:
  using Piece = std::function<void(const speech::Speech&)>;
  virtual ~Voice() = default;
  // Hands the audio over piece by piece (a stock voice in one piece).
  [[nodiscard]] virtual std::expected<void, Error> speak(std::string_view text,
                                                         const Piece& piece) = 0;
  // Pieces start playing while the rest is made.
  virtual bool streams() const = 0;
};

class Speaker {
 public:
  // The player, the stock renderer and the own-voice model; tests put their own in place.
  class Surroundings {
   public:
    virtual ~Surroundings() = default;
    [[nodiscard]] virtual std::expected<std::unique_ptr<Output>, Error> open_output(
        const std::optional<std::string>& device) = 0;
    virtual std::unique_ptr<Voice> stock(const speech::WhisperConfig& voices) = 0;
    // Loaded and measured; with its measured lag.
    struct Own {
      std::unique_ptr<Voice> voice;
      double lag = 0.0;
    };
    [[nodiscard]] virtual std::expected<Own, Error> own(const OwnPlan& plan) = 0;
    virtual std::uint32_t today() = 0;
  };
  using Teller = std::function<void(const Json&)>;
  // The thread joins `crew`, which outlives every speaker it starts.
  static Speaker start(base::Crew& crew, Plan plan, engine::listen::Hush hush, Teller teller,
                       std::shared_ptr<Surroundings> voices);
  Speaker(Speaker&&) noexcept = default;
  Speaker& operator=(Speaker&&) noexcept = default;
  // Stops the thread without waiting for it: it may finish the piece it plays.
  ~Speaker();

  void say(std::string_view text);
  void forget_voice();
  bool reads_in_own_voice() const;

  struct Shared {
    // Guards pending, stop and forget; wake waits on it.
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<std::string> pending;
    bool stop = false;
    bool forget = false;
    std::atomic<bool> own{false};
  };

 private:
  explicit Speaker(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

// Those of the speech library.
std::shared_ptr<Speaker::Surroundings> real_voices();

}  // namespace lumra::myspeech
