#pragma once

// Applications: the running ones that play sound (from the sink-inputs), and installed
// ones by identifier (a .desktop file in the data folders, else a program on PATH).

#include <optional>
#include <string_view>
#include <vector>

#include "pulse/devices.hpp"

namespace lumra::platform::audio::pulse {

// One entry a process, in sink-input order; inputs without a process are left out.
std::vector<RunningApp> running_apps(const std::vector<SinkInput>& inputs);

std::optional<InstalledApp> installed_app(std::string_view id);

}  // namespace lumra::platform::audio::pulse
