#include "pulse/apps.hpp"

#include <unistd.h>

#include <algorithm>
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

bool same_id(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// A desktop entry's name in the data folders, else a program on PATH.
std::optional<InstalledApp> found_installed(const std::string& name) {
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

void SeenApps::remember(const std::vector<RunningApp>& apps) {
  std::lock_guard lock(mu_);
  for (const auto& a : apps) {
    const std::string_view id = base::text::trim(a.id);
    const std::string_view name = base::text::trim(a.name);
    if (id.empty() || name.empty()) continue;
    std::erase_if(seen_, [&](const RunningApp& s) { return same_id(s.id, id); });
    seen_.push_back({std::string(name), std::string(id), a.pid, a.path});
  }
  if (seen_.size() > kKept) seen_.erase(seen_.begin(), seen_.end() - kKept);
}

std::optional<RunningApp> SeenApps::find(std::string_view id) const {
  const std::string_view want = base::text::trim(id);
  std::lock_guard lock(mu_);
  for (const auto& s : seen_)
    if (same_id(s.id, want)) return s;
  return std::nullopt;
}

std::optional<InstalledApp> installed_app(std::string_view id,
                                          const std::optional<RunningApp>& seen) {
  std::string name(base::text::trim(id));
  // The identifier comes from outside: only a plain file name may become a path.
  const bool plain =
      !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
  auto found = plain ? found_installed(name) : std::nullopt;
  if (!seen) return found;
  if (found) return InstalledApp{seen->name, found->path};
  return InstalledApp{seen->name, seen->path.value_or("")};
}

}  // namespace lumra::platform::audio::pulse
