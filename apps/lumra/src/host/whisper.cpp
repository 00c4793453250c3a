#include "host/whisper.hpp"

#include "host/json.hpp"
#include "host/tell.hpp"

namespace lumra::host {
namespace {

Json unavailable(std::string_view reason) {
  Json j = notice("whisper-unavailable");
  j["reason"] = reason;
  return j;
}

Json unavailable(std::string_view reason, std::string_view error) {
  Json j = unavailable(reason);
  j["error"] = error;
  return j;
}

Json start_failure(const Neighbours& n, const SpeechError& e) {
  using K = SpeechError::Kind;
  switch (e.kind) {
    case K::NoVoice:
      return no_voice_notice(n, e.language);
    case K::NoDevice:
      return unavailable("whisper-no-device", e.text);
    case K::DeviceFailed:
      return unavailable(e.busy ? "whisper-device-busy" : "whisper-device-failed", e.text);
    case K::Other:
      break;
  }
  return unavailable(e.text);
}

}  // namespace

Json whisper_notice(std::string_view code, std::string_view language) {
  Json j = notice(code);
  j["language"] = language;
  return j;
}

Json no_voice_notice(const Neighbours& n, std::string_view language) {
  Json j = whisper_notice("whisper-unavailable", language);
  j["reason"] = "whisper-no-voice";
  j["bundled"] = n.speech->has_voice(language);
  return j;
}

Json speech_held_notice(const std::optional<std::string>& device) {
  Json j = notice("speech-held");
  j["held"] = device.has_value();
  j["device"] = device.value_or("");
  return j;
}

std::unique_ptr<Whisper> start_whisper(const Neighbours& n, WhisperRequest request) {
  if (!request) return nullptr;
  if (!request->has_value()) {
    tell(n, unavailable(request->error()));
    return nullptr;
  }
  ReadAloud& config = **request;
  // A caption that failed inside the service is kept among the run's events for the
  // problem report; the service goes on with the next.
  config.on_failure = [reports = n.reports](const std::string&) {
    reports->recent_record(notice("whisper-failed"));
  };
  bool local = !config.remote || n.speech->reads_locally(config);
  std::string language = config.config.language;
  auto started = n.speech->start(config);
  if (!started) {
    tell(n, start_failure(n, started.error()));
    return nullptr;
  }
  if (!config.lowers_audio) tell(n, Json{{"kind", "offer-whisper"}});
  if (!local) tell(n, whisper_notice("whisper-no-local-voice", language));
  return std::move(*started);
}

}  // namespace lumra::host
