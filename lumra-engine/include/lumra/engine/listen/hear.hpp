#pragma once

// The body of the listening thread once the recognisers are loaded: audio in,
// caption lines out, until the session stops.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "lumra/base/clock.hpp"
#include "lumra/engine/core/services.hpp"
#include "lumra/engine/listen/audio.hpp"
#include "lumra/engine/listen/separation.hpp"
#include "lumra/vad/listener.hpp"

namespace lumra::engine::listen {

struct HearEnv {
  const base::Clock* clock = &base::real_clock();
  // Opens the session's input; defaults to `open` on the clock.
  std::function<std::expected<SourceBox, Error>(const core::Input&, std::uint8_t)> open;
  // Builds the voice-activity listener; defaults to Silero with the session's settings.
  std::function<std::expected<vad::Listener, Error>()> listener;
  // For recognition recovery; without it a failed recognition only drops its line.
  std::shared_ptr<const core::Services> services;
  // Loads the voice separator from the session's model; defaults to the real one.
  SeparatorLoader separators;
};

[[nodiscard]] std::expected<void, core::Error> hear(core::HearArgs& args, HearEnv env);

// The session's listener: threshold 0.5, 300 ms silence, 100 ms padding, units closed
// after 1 s of quiet and at 12 s.
[[nodiscard]] std::expected<vad::Listener, Error> session_listener();

// `services` with the listening loop and the session audio in place.
std::shared_ptr<const core::Services> with_listening(core::Services services);

}  // namespace lumra::engine::listen
