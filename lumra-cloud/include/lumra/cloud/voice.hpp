#pragma once

// Cloud voices: one caption at a time through a text-to-speech service that carries
// many captions over one WebSocket, each in a context of its own, and answers with
// base64 PCM at 24 kHz. The socket stays open between captions; after a failure the
// client rests for a while.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lumra/base/clock.hpp"
#include "lumra/base/poisonable.hpp"

namespace lumra::platform::net::ws {
class Conn;
}
namespace lumra::cloud::ws {
using platform::net::ws::Conn;
}

namespace lumra::cloud::voice {

using namespace std::chrono_literals;

class [[nodiscard]] VoiceError {
 public:
  enum class Kind : std::uint8_t { NoVoice, NotNow, Failed };
  [[nodiscard]] static VoiceError no_voice(std::string key) {
    return {Kind::NoVoice, std::move(key)};
  }
  [[nodiscard]] static VoiceError not_now() { return {Kind::NotNow, {}}; }
  [[nodiscard]] static VoiceError failed(std::string text) {
    return {Kind::Failed, std::move(text)};
  }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // "no cloud voice for {key}", "cloud voice not tried now" or "cloud voice: {text}".
  std::string message() const;
  bool operator==(const VoiceError&) const = default;

 private:
  VoiceError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

using Voices = std::map<std::string, std::string>;  // language key → voice id

struct VoiceGrant {
  std::string token;     // single use: one connection
  std::string endpoint;  // the service's base URL
  std::string model;
  Voices voices;
  std::uint64_t seconds = 0;  // how long the connection may be used
};

// The credential source of cloud voices.
class VoiceTokens {
 public:
  virtual ~VoiceTokens() = default;
  virtual std::string describe() const = 0;
  [[nodiscard]] virtual std::expected<VoiceGrant, VoiceError> grant() = 0;
};

// "en=voice_1, ko=vb": items split at commas and line breaks; keys lower-cased.
Voices parse_voices(std::string_view setting);

struct CloudVoiceConfig {
  Voices voices;  // the user's own choices
  std::chrono::milliseconds connect_timeout = 3s;
  std::chrono::milliseconds first_audio_timeout = 4s;
  std::chrono::milliseconds caption_timeout = 20s;
  std::chrono::milliseconds refresh_before = 10s;
  std::chrono::milliseconds rest = 60s;
  // Certificates trusted instead of the system's (PEM); empty for the system's.
  std::string ca_pem;
  const base::Clock* clock = &base::real_clock();
};

// Receives each run of samples: mono floats at 24 000 Hz.
using Sink = std::function<void(std::span<const float> samples)>;

class CloudVoice {
 public:
  CloudVoice(CloudVoiceConfig config, std::unique_ptr<VoiceTokens> tokens);
  ~CloudVoice();
  CloudVoice(const CloudVoice&) = delete;
  CloudVoice& operator=(const CloudVoice&) = delete;

  // Blocks until the caption's audio has reached the sink, or the caption failed.
  [[nodiscard]] std::expected<void, VoiceError> speak(std::string_view text,
                                                      std::string_view language, const Sink& sink,
                                                      double speed);

  struct Session;
  struct State {
    std::unique_ptr<Session> session;
    std::optional<base::Instant> resting_until;
    std::uint64_t contexts = 0;
    Voices voices;  // from the latest grant
  };

 private:
  [[nodiscard]] std::expected<std::unique_ptr<Session>, VoiceError> open(
      State& state, const std::string& key, const std::optional<std::string>& wanted);
  [[nodiscard]] std::expected<void, VoiceError> read(Session& session, std::uint64_t context,
                                                     std::string_view text, const Sink& sink,
                                                     double speed, bool& had_audio);

  base::Poisonable<State> state_;
  std::unique_ptr<VoiceTokens> tokens_;
  CloudVoiceConfig config_;
};

// Standard base64 with padding; nothing for anything else.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace lumra::cloud::voice
