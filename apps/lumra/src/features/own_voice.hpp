#pragma once

// My speech (the user's own speech translated and spoken), the recording of the own
// voice, and the virtual camera. The commands and the engine host's runs call the same
// object. Every member may be called from any thread and must not block the window
// thread, unless it says so.

#include <expected>
#include <string>

#include "lumra/base/json.hpp"
#include "lumra/engine/core/engine.hpp"
#include "lumra/platform/webview/app.hpp"

namespace lumra::features {

using Json = base::Json;

class OwnVoice {
 public:
  virtual ~OwnVoice() = default;

  // --- the commands
  virtual void speech_start(const std::string& window) = 0;
  virtual void speech_stop(const std::string& window) = 0;
  virtual void restart_reader() = 0;
  virtual bool recording() = 0;
  // The refusals are the page's codes.
  virtual std::expected<void, std::string> record_start() = 0;
  virtual std::expected<void, std::string> record_stop() = 0;
  virtual void record_cancel() = 0;
  virtual void forget_voice() = 0;
  // The camera's status after `what` ("status", "set_up", "on", "off"); blocking.
  virtual Json camera(const std::string& what) = 0;
  // "ready", "not-set-up" or "missing", without waiting.
  virtual std::string camera_support() = 0;
  // The follow-the-meeting setting changed; blocking.
  virtual void follow_setting_changed(bool was_running) = 0;

  // --- the program's start, windows and end
  virtual void at_start() = 0;
  // My speech follows the room and speak windows; the own voice the settings window.
  virtual void speech_watch(const platform::webview::WindowPtr& window) = 0;
  virtual void voice_watch(const platform::webview::WindowPtr& window) = 0;
  virtual void speech_end() = 0;

  // --- the engine host's runs
  // Own speech and speak-to-type give up the microphone.
  virtual void make_room_for_meeting(const engine::core::EngineConfig& config) = 0;
  // Own speech's shared microphone, its microphone cell or its playback record.
  virtual void complete(engine::core::EngineConfig& config) = 0;
  virtual void follow_meeting(bool on) = 0;
  // The pair of the last line heard, for replies.
  virtual void reply_heard(const engine::core::PairPack& pair) = 0;
  // Own speech's pause flag.
  virtual void set_paused(bool on) = 0;
};

}  // namespace lumra::features
