#pragma once

// System listening: the listening loop for recognisers that turn audio into text by
// themselves (a host's own provider). Partial texts become partial lines, finished
// texts are routed to a pair and sent on; a stream that stops is started again.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lumra/engine/core/config.hpp"
#include "lumra/engine/core/services.hpp"
#include "lumra/engine/listen/error.hpp"
#include "lumra/engine/listen/spoken.hpp"

namespace lumra::engine::listen::system {

inline constexpr std::string_view kNoSystemRecognizer = "this app has no system recognizer";

namespace heard {
struct Partial {
  std::string text;
  bool operator==(const Partial&) const = default;
};
struct Final {
  std::string text;
  bool operator==(const Final&) const = default;
};
struct Stopped {
  std::string reason;
  bool operator==(const Stopped&) const = default;
};
struct Failed {
  std::string reason;
  bool operator==(const Failed&) const = default;
};
struct Language {
  std::string code;
  bool operator==(const Language&) const = default;
};
struct OtherLanguage {
  std::string code;
  bool operator==(const OtherLanguage&) const = default;
};
}  // namespace heard
using Heard = std::variant<heard::Partial, heard::Final, heard::Stopped, heard::Failed,
                           heard::Language, heard::OtherLanguage>;

class SystemListening {
 public:
  virtual ~SystemListening() = default;
  // Nothing when nothing came within the time.
  virtual std::optional<Heard> next(std::chrono::milliseconds timeout) = 0;
};
using ListeningBox = std::unique_ptr<SystemListening>;

class SystemCapture {
 public:
  virtual ~SystemCapture() = default;
  // The samples that arrived since the last read, in order; an error ends the capture.
  [[nodiscard]] virtual std::expected<std::optional<std::vector<float>>, Error> read(
      std::chrono::milliseconds timeout) = 0;
};
using CaptureBox = std::unique_ptr<SystemCapture>;

class SystemSpeech {
 public:
  virtual ~SystemSpeech() = default;
  // A refusal tells a missing permission to listen apart.
  [[nodiscard]] virtual std::expected<ListeningBox, Error> listen(
      std::string_view language, const std::vector<std::string>& hints) = 0;
  virtual bool permitted() = 0;
  virtual std::string name() const = 0;
  [[nodiscard]] virtual std::expected<CaptureBox, Error> capture() = 0;
};

// The providers a host hands a session.
struct Engines : core::SystemEngines {
  std::shared_ptr<SystemSpeech> speech;
  std::shared_ptr<void> translate;  // the translation side's
};

// This program's own provider: there is no system recogniser here.
std::shared_ptr<SystemSpeech> no_system_speech();

struct Route {
  spoken::Routing kind = spoken::Routing::Forward;
  std::string what;  // the shown language, or the pack's name
  bool operator==(const Route&) const = default;
};
Route route(const core::EngineConfig& config, std::string_view code);
// The languages the provider is told it may hear besides the spoken one.
std::vector<std::string> others(const core::EngineConfig& config);

// Where the streams come from: the provider, or phone boost hearing in front of it.
class Streams {
 public:
  virtual ~Streams() = default;
  // A stream with its display name.
  [[nodiscard]] virtual std::expected<std::pair<ListeningBox, std::string>, Error> listen(
      SystemSpeech& speech, std::string_view language, const std::vector<std::string>& hints) = 0;
};
using StreamsMaker =
    std::function<std::unique_ptr<Streams>(const core::EngineConfig&, const core::EventSender&)>;
// Phone boost hearing when the session is boosted, else the provider's own streams.
StreamsMaker standard_streams();

void hear(const Engines& engines, const core::EngineConfig& config, core::ListenContext& context,
          const core::Flag& stop, core::ClockRef clock = core::real_clock_ref(),
          const StreamsMaker& streams = standard_streams());

// `hear` as the session core calls it for a configuration with system engines.
std::function<void(const core::EngineConfig&, core::ListenContext&, const core::Flag&)> service();

}  // namespace lumra::engine::listen::system
