#pragma once

// Audio devices: lookup by name for capture, and the lists the pickers show.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/audio/capture.hpp"
#include "lumra/platform/audio.hpp"

namespace lumra::audio {

struct DeviceInfo {
  std::string name;
  bool is_default = false;
  bool operator==(const DeviceInfo&) const = default;
};

namespace device {

// The first device of the wanted kind whose lowercased name contains the trimmed,
// lowercased wanted name; without one, the system's default device.
[[nodiscard]] std::expected<platform::audio::Device, Error> find(
    platform::audio::Host& host, bool output, const std::optional<std::string>& wanted);

std::optional<std::string> name(const platform::audio::Device& device);

[[nodiscard]] std::expected<std::vector<DeviceInfo>, Error> devices(platform::audio::Host& host,
                                                                    bool output);
[[nodiscard]] std::expected<std::vector<DeviceInfo>, Error> devices(bool output);

}  // namespace device
}  // namespace lumra::audio
