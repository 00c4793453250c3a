#pragma once

// My speech (the user's own speech translated and spoken), the recording of the own
// voice, and the virtual camera. The commands and the engine host's runs call the same
// object. Every member may be called from any thread and must not block the window
// thread, unless it says so. The bodies here do nothing, so that a fake overrides only
// what it checks; the program binds `myspeech::Feature`.

#include <expected>
#include <string>

#include "lumra/base/error.hpp"
#include "lumra/base/json.hpp"
#include "lumra/engine/core/engine.hpp"
#include "lumra/platform/webview/app.hpp"

namespace lumra::features {

using Json = base::Json;

class OwnVoice {
 public:
  virtual ~OwnVoice() = default;

  // --- the commands
  virtual void speech_start(const std::string& /*window*/) {}
  virtual void speech_stop(const std::string& /*window*/) {}
  virtual void restart_reader() {}
  virtual bool recording() { return false; }
  // The refusals are the page's codes.
  virtual std::expected<void, std::string> record_start() { return std::unexpected("model"); }
  virtual std::expected<void, std::string> record_stop() {
    return std::unexpected("not recording");
  }
  virtual void record_cancel() {}
  virtual void forget_voice() {}
  // The sealed voice file and its key; what failed.
  virtual std::expected<void, base::Error> delete_voice() { return {}; }
  // The camera's status after `what` ("status", "set_up", "on", "off"); blocking.
  virtual Json camera(const std::string& /*what*/) {
    return Json{{"enabled", false},   {"error", nullptr}, {"in_use", false},
                {"no_webcam", false}, {"on", false},      {"support", "disabled"},
                {"webcam", nullptr}};
  }
  // "ready", "not-set-up" or "missing", without waiting.
  virtual std::string camera_support() { return "missing"; }
  // The follow-the-meeting setting changed; blocking.
  virtual void follow_setting_changed(bool /*was_running*/) {}

  // --- the program's start, windows and end
  virtual void at_start() {}
  // My speech follows the room and speak windows; the own voice the settings window.
  virtual void speech_watch(const platform::webview::WindowPtr& /*window*/) {}
  virtual void voice_watch(const platform::webview::WindowPtr& /*window*/) {}
  virtual void speech_end() {}

  // --- the engine host's runs
  // Own speech and speak-to-type give up the microphone.
  virtual void make_room_for_meeting(const engine::core::EngineConfig& /*config*/) {}
  // Own speech's shared microphone, its microphone cell or its playback record.
  virtual void complete(engine::core::EngineConfig& /*config*/) {}
  virtual void follow_meeting(bool /*on*/) {}
  // The pair of the last line heard, for replies.
  virtual void reply_heard(const engine::core::PairPack& /*pair*/) {}
  // Own speech's pause flag.
  virtual void set_paused(bool /*on*/) {}
};

}  // namespace lumra::features
