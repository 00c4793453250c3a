#pragma once

// Applications whose sound can be captured, and the name to show for one.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/audio/capture.hpp"
#include "lumra/platform/audio.hpp"

namespace lumra::audio {

struct AppInfo {
  std::string name;
  std::string id;
  std::optional<std::string> path;
  std::uint32_t pid = 0;
  std::optional<bool> playing;  // this platform cannot tell
  bool operator==(const AppInfo&) const = default;
};

namespace app {

struct Installed {
  std::string name;
  std::optional<std::string> path;
  bool operator==(const Installed&) const = default;
};

std::vector<AppInfo> apps(platform::audio::Host& host);
std::vector<AppInfo> apps();
Installed installed(platform::audio::Host& host, std::string_view id);
Installed installed(std::string_view id);
std::string display_name(const std::optional<std::string>& name, std::string_view id);

}  // namespace app

// The platform's side of applications (the names follow the original platform).
namespace app_mac {

struct Running {
  std::string name;
  std::string id;
  pid_t pid = 0;
  std::optional<std::string> path;
};

struct Resolved {
  pid_t pid = 0;
  std::string name;
};

std::vector<Running> running(platform::audio::Host& host);
std::vector<AppInfo> apps(platform::audio::Host& host);
std::optional<Resolved> resolve(platform::audio::Host& host, std::string_view wanted);
std::optional<platform::audio::InstalledApp> installed(platform::audio::Host& host,
                                                       std::string_view id);
Error failure(const platform::audio::AudioError& e);
[[nodiscard]] std::expected<std::unique_ptr<platform::audio::AppStream>, Error> open(
    platform::audio::Host& host, pid_t pid, platform::audio::AppSamples samples,
    platform::audio::AppEnd end);

}  // namespace app_mac
}  // namespace lumra::audio
