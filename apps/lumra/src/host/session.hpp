#pragma once

// The application-facing operations on sessions: starting from the user's settings,
// restarting after a change, refusing a mode that would not fit, preparing the next
// session's models, relaying the warm keeper, pausing and the video's heard language.
// Every outcome reaches the pages as objects on the "engine" channel.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.hpp"
#include "lumra/engine/core/warm.hpp"

namespace lumra::host {

struct MeetingConfig {
  EngineConfig config;
  WhisperRequest whisper;
};

// The "start" command; outcomes only as "engine" objects.
void start(EngineHost& host);
// The configuration of a meeting run from a settings copy.
[[nodiscard]] std::expected<MeetingConfig, Error> meeting_config(const Neighbours& n,
                                                                 const Settings& settings);
// Prepares here, finishes on a thread of its own.
void restart_engine(EngineHost& host, const Settings& settings);
// None: the switch may go ahead; else the refusal text.
std::optional<std::string> room_to_switch(EngineHost& host, const Settings& current,
                                          const Settings& next);
void prepare(EngineHost& host);
// The warm keeper's change callback: {"kind": "warm", "state": ...} traced and emitted.
std::function<void(engine::core::WarmState)> warm_up(const EngineHost& host);
// Records the language a video is heard in, on a thread of its own.
void heard(const std::shared_ptr<const Neighbours>& n, std::string_view language);
// The "pause" command, the tray, the shortcut.
void pause_listening(EngineHost& host, bool on);

}  // namespace lumra::host
