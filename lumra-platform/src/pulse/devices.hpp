#pragma once

// The server's device lists: sinks (recorded through their monitors) and sources, the
// defaults, and the sink-inputs through which applications play.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "pulse/conn.hpp"

namespace lumra::platform::audio::pulse {

// The server's format for one of ours; PA_SAMPLE_INVALID when it has none.
pa_sample_format_t request_format(SampleFormat f);

// Sinks, then sources that are not monitors.
[[nodiscard]] std::expected<std::vector<Device>, AudioError> list_devices(Conn& conn);
// The default sink (`output`) or source; nothing when there is none or the server fails.
std::optional<Device> default_device(Conn& conn, bool output);

// One application's playback stream.
struct SinkInput {
  std::uint32_t index;
  std::uint32_t sink;
  pid_t pid;           // -1 when the application did not say
  std::string binary;  // its own identifier, else its program's file name
  std::string name;
};

[[nodiscard]] std::expected<std::vector<SinkInput>, AudioError> sink_inputs(Conn& conn);
// The monitor source of a sink; nothing when the sink is gone.
[[nodiscard]] std::expected<std::optional<std::string>, AudioError> sink_monitor(
    Conn& conn, std::uint32_t sink);

}  // namespace lumra::platform::audio::pulse
