#include "pulse/apps.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>

#include "lumra/base/atomic_file.hpp"
#include "lumra/base/text.hpp"

namespace lumra::platform::audio::pulse {
namespace {

// Far beyond any desktop entry.
constexpr std::size_t kLargestEntry = 1u << 20;

std::optional<std::string> desktop_name(const std::filesystem::path& file) {
  auto text = base::read_regular(file, kLargestEntry);
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string line;
  bool entry = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.front() == '[') {
      entry = line == "[Desktop Entry]";
      continue;
    }
    if (entry && line.rfind("Name=", 0) == 0) return line.substr(5);
  }
  return std::nullopt;
}

// The non-empty parts of a colon-separated list such as PATH.
std::vector<std::string> split_path_list(const std::string& list) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at <= list.size();) {
    std::size_t colon = list.find(':', at);
    if (colon == std::string::npos) colon = list.size();
    if (colon > at) out.push_back(list.substr(at, colon - at));
    at = colon + 1;
  }
  return out;
}

}  // namespace

std::vector<RunningApp> running_apps(const std::vector<SinkInput>& inputs) {
  std::vector<RunningApp> out;
  for (const auto& si : inputs) {
    if (si.pid < 0) continue;
    bool seen = false;
    for (const auto& o : out) seen = seen || o.pid == si.pid;
    if (seen) continue;
    RunningApp a;
    a.name = si.name;
    a.id = si.binary;
    a.pid = si.pid;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(si.pid) + "/exe", ec);
    if (!ec) a.path = exe.string();
    out.push_back(std::move(a));
  }
  return out;
}

std::optional<InstalledApp> installed_app(std::string_view id) {
  std::string name(base::text::trim(id));
  // The identifier comes from outside: only a plain file name may become a path.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    return std::nullopt;
  std::vector<std::filesystem::path> dirs;
  const char* home = std::getenv("HOME");
  if (const char* d = std::getenv("XDG_DATA_HOME"); d && *d)
    dirs.emplace_back(d);
  else if (home && *home)
    dirs.emplace_back(std::filesystem::path(home) / ".local/share");
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = data_dirs && *data_dirs ? data_dirs : "/usr/local/share:/usr/share";
  for (const std::string& d : split_path_list(list)) dirs.emplace_back(d);
  for (const auto& d : dirs) {
    auto file = d / "applications" / (name + ".desktop");
    if (auto shown = desktop_name(file)) return InstalledApp{*shown, file.string()};
  }
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  for (const std::string& dir : split_path_list(p)) {
    auto file = std::filesystem::path(dir) / name;
    if (::access(file.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(file))
      return InstalledApp{name, file.string()};
  }
  return std::nullopt;
}

}  // namespace lumra::platform::audio::pulse
