#pragma once

// Applications: the running ones that play sound (from the sink-inputs), and installed
// ones by identifier (a .desktop file in the data folders, else a program on PATH).

#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "pulse/devices.hpp"

namespace lumra::platform::audio::pulse {

// One entry a process, in sink-input order; inputs without a process are left out.
std::vector<RunningApp> running_apps(const std::vector<SinkInput>& inputs);

// The applications the sound server listed, by identifier (ASCII letters without case), as
// it last named them: a program that stopped playing keeps the name the user picked it by,
// which its identifier alone seldom gives. The latest kKept are kept.
class SeenApps {
 public:
  static constexpr std::size_t kKept = 64;
  void remember(const std::vector<RunningApp>& apps);
  std::optional<RunningApp> find(std::string_view id) const;

 private:
  mutable std::mutex mu_;
  std::vector<RunningApp> seen_;  // oldest first
};

// `seen`, when given, names the application before its desktop entry or program does.
std::optional<InstalledApp> installed_app(std::string_view id,
                                          const std::optional<RunningApp>& seen = std::nullopt);

}  // namespace lumra::platform::audio::pulse
