#pragma once

// Reading captions aloud: a service with one thread, "lumra-whisper", that takes queued
// captions, always the newest, chooses a voice, renders the text and plays it on the
// output device (the earphones), counting what it read, passed over and could not read.
// A remote voice, when configured, is tried first for every caption.
//
//   auto whisper = Whisper::start(config);   // the language must be readable
//   (*whisper)->say_by("Good morning.", "en", 2);
//   // ... dropping the service reads the caption in hand and the newest queued, then ends

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "lumra/base/channel.hpp"
#include "lumra/speech/play.hpp"
#include "lumra/speech/speech.hpp"
#include "lumra/speech/voices.hpp"

namespace lumra::speech {

// A voice elsewhere (the cloud voice): it calls `sink` on the calling thread with each
// piece of audio as it arrives, and succeeds once the whole text was delivered.
class RemoteVoice {
 public:
  virtual ~RemoteVoice() = default;
  virtual std::string describe() const = 0;
  [[nodiscard]] virtual std::expected<void, Error> speak(std::string_view text,
                                                         std::string_view language,
                                                         const SpeechSink& sink, double rate) = 0;
};

// Lowers other applications' audio while a caption is read; nothing supplies one on
// this platform.
class Lowering {
 public:
  virtual ~Lowering() = default;
  virtual void started() = 0;  // the first audio of a caption is about to play
  virtual void quiet() = 0;    // reading paused
};

// The most of one caption that is read: longer text is cut there (at a space when one is
// near), which bounds its rendering and its audio.
inline constexpr std::size_t kMostCaptionChars = 1000;

struct WhisperConfig {
  std::string language;               // the tag translations are read in
  std::optional<std::string> device;  // the output device's name; none: the default
  std::optional<std::filesystem::path> voice_model_dir;  // the installed neural voices
  std::map<std::string, std::string> voices;             // language code → chosen voice id
  double rate = 1.0;                                     // the reading speed factor
  std::shared_ptr<RemoteVoice> remote;
  std::shared_ptr<Lowering> lowering;
  bool prefer_full = false;  // the stock voices load their full-precision model
  bool per_speaker = false;  // each speaker gets a voice of the cast
  // Told, on the reading thread, of a caption that failed inside the service (its internal
  // error's text); the caption counts as failed and reading goes on with the next.
  std::function<void(const std::string& text)> on_failure;
};

// A voice here reads the configuration's language: its stock voice (the Korean voice
// for Korean) is installed, or the system has a voice for it.
bool reads_locally(const WhisperConfig& config, const VoiceSources& sources = {});

// Written by the service, read by anyone at any time.
class Tally {
 public:
  struct Counts {
    std::uint64_t given = 0;    // captions queued
    std::uint64_t read = 0;     // read aloud
    std::uint64_t skipped = 0;  // passed over for a newer one
    std::uint64_t failed = 0;   // could not be read
    bool operator==(const Counts&) const = default;
  };
  Counts counts() const;
  // {"given", "read", "skipped", "failed"}
  base::Json to_json() const;

  std::atomic<std::uint64_t> given{0};
  std::atomic<std::uint64_t> read{0};
  std::atomic<std::uint64_t> skipped{0};
  std::atomic<std::uint64_t> failed{0};
};

struct Caption {
  std::string text;  // trimmed, never empty
  std::string language;
  std::optional<std::uint32_t> speaker;
};

class Whisper {
 public:
  // Fails with NoVoice when nothing here reads the language and no remote voice is
  // given, and with the output's errors.
  [[nodiscard]] static std::expected<std::unique_ptr<Whisper>, Error> start(
      WhisperConfig config, VoiceSources sources = {},
      AudioHost host = platform::audio::default_host());
  // Reads the caption in hand and the newest of those queued, then ends the thread.
  ~Whisper();
  Whisper(const Whisper&) = delete;
  Whisper& operator=(const Whisper&) = delete;

  // Queues the trimmed text, cut to `kMostCaptionChars`; nothing for an empty one, or
  // once the thread has ended.
  void say_by(std::string_view text, std::string_view language,
              std::optional<std::uint32_t> speaker);
  void say(std::string_view text, std::string_view language) { say_by(text, language, {}); }
  // The language no voice here can read, once; then nothing.
  std::optional<std::string> lost_voice();

  const std::shared_ptr<Tally>& tally() const { return tally_; }
  const std::shared_ptr<Cast>& cast() const { return cast_; }  // none without a cast
  const std::shared_ptr<OutputHold>& hold() const { return hold_; }

  struct Notice {
    std::mutex mu;
    std::optional<std::string> language;
  };

 private:
  Whisper() = default;

  std::mutex sender_mu_;
  std::optional<base::Sender<Caption>> sender_;
  std::shared_ptr<Tally> tally_;
  std::shared_ptr<Notice> notice_;
  std::shared_ptr<Cast> cast_;
  std::shared_ptr<OutputHold> hold_;
  std::jthread thread_;
};

}  // namespace lumra::speech
