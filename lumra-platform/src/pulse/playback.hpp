#pragma once

// Playback streams: 32-bit float samples into one sink, filled from a callback.

#include <expected>
#include <memory>
#include <string>

#include "pulse/conn.hpp"

namespace lumra::platform::audio::pulse {

// The error kind of a server error number; a dead connection invalidates the stream.
AudioError::Kind kind_of(int error, bool connection_good);

// A stream into the sink named `sink` that plays once started. It stays on that sink:
// when the sink goes away the stream fails instead of moving.
[[nodiscard]] std::expected<std::unique_ptr<Stream>, AudioError> playback_stream(
    std::shared_ptr<Conn> conn, const std::string& sink, const StreamConfig& config,
    FillCallback fill, ErrorCallback error);

}  // namespace lumra::platform::audio::pulse
