#pragma once

// Record streams: from a device (a source, or a sink's monitor), and one application's
// sound (a stream on the monitor of its sink, limited to its sink-input).

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "pulse/conn.hpp"

namespace lumra::platform::audio::pulse {

// A stream on `endpoint` (the default source when empty) that records once played.
[[nodiscard]] std::expected<std::unique_ptr<Stream>, AudioError> record_stream(
    std::shared_ptr<Conn> conn, const std::string& endpoint, const StreamConfig& config,
    DataCallback data, ErrorCallback error);

// Records the sink-input on `monitor` until it ends or the application `pid` quits.
[[nodiscard]] std::expected<std::unique_ptr<AppStream>, AudioError> app_stream(
    std::shared_ptr<Conn> conn, std::uint32_t sink_input, const std::string& monitor, pid_t pid,
    AppSamples samples, AppEnd end);

}  // namespace lumra::platform::audio::pulse
