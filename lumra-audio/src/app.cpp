#include "lumra/audio/app.hpp"

#include <algorithm>

#include "lumra/base/error.hpp"
#include "lumra/base/text.hpp"

namespace lumra::audio {

namespace pa = platform::audio;
namespace text = base::text;

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool ends_with_ascii_nocase(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && equal_ascii_nocase(s.substr(s.size() - tail.size()), tail);
}

}  // namespace

namespace app_mac {

std::vector<Running> running(pa::Host& host) {
  std::vector<Running> out;
  for (auto& a : host.running_apps())
    out.push_back({std::move(a.name), std::move(a.id), a.pid < 0 ? 0 : a.pid, std::move(a.path)});
  return out;
}

std::vector<AppInfo> apps(pa::Host& host) {
  const pid_t own = host.own_pid();
  std::vector<AppInfo> kept;
  for (auto& r : running(host)) {
    std::string name(text::trim(r.name));
    std::string id(text::trim(r.id));
    if (name.empty() || id.empty() || r.pid == own) continue;
    bool dup = std::any_of(kept.begin(), kept.end(),
                           [&](const AppInfo& k) { return equal_ascii_nocase(k.id, id); });
    if (dup) continue;
    kept.push_back({std::move(name), std::move(id), std::move(r.path),
                    static_cast<std::uint32_t>(r.pid), std::nullopt});
  }
  std::vector<std::pair<std::string, AppInfo>> keyed;
  keyed.reserve(kept.size());
  for (auto& k : kept) keyed.emplace_back(text::lower(k.name), std::move(k));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<AppInfo> out;
  out.reserve(keyed.size());
  for (auto& [key, info] : keyed) out.push_back(std::move(info));
  return out;
}

std::optional<Resolved> resolve(pa::Host& host, std::string_view wanted) {
  std::string_view want = text::trim(wanted);
  for (auto& r : running(host))
    if (equal_ascii_nocase(r.id, want)) return Resolved{r.pid, std::move(r.name)};
  return std::nullopt;
}

std::optional<pa::InstalledApp> installed(pa::Host& host, std::string_view id) {
  std::string_view trimmed = text::trim(id);
  if (trimmed.empty()) return std::nullopt;
  return host.installed_app(trimmed);
}

Error failure(const pa::AudioError& e) {
  if (e.kind == pa::AudioError::Kind::Permission) return Error::app_sound_permission();
  return Error::app_sound_failed(e.message);
}

std::expected<std::unique_ptr<pa::AppStream>, Error> open(pa::Host& host, pid_t pid,
                                                          pa::AppSamples samples, pa::AppEnd end) {
  if (pid < 0) return std::unexpected(Error::app_sound_failed("the app is no longer running"));
  LUMRA_TRY(s, host.open_app(pid, std::move(samples), std::move(end)), failure);
  return std::move(*s);
}

}  // namespace app_mac

namespace app {

std::vector<AppInfo> apps(pa::Host& host) { return app_mac::apps(host); }
std::vector<AppInfo> apps() { return apps(*pa::default_host()); }

Installed installed(pa::Host& host, std::string_view id) {
  auto found = app_mac::installed(host, id);
  if (!found) return {display_name(std::nullopt, id), std::nullopt};
  std::string name(text::trim(found->display_name));
  if (ends_with_ascii_nocase(name, ".app")) name.resize(name.size() - 4);
  return {display_name(name, id), found->path};
}

Installed installed(std::string_view id) { return installed(*pa::default_host(), id); }

std::string display_name(const std::optional<std::string>& name, std::string_view id) {
  if (name && !text::trim(*name).empty()) return std::string(text::trim(*name));
  std::string_view t = text::trim(id);
  bool exe = ends_with_ascii_nocase(t, ".exe");
  if (t.find(' ') == std::string_view::npos && std::count(t.begin(), t.end(), '.') > 1 && !exe) {
    std::string_view last = t.substr(t.rfind('.') + 1);
    if (!last.empty()) return std::string(last);
  }
  if (exe) t.remove_suffix(4);
  return std::string(t);
}

}  // namespace app
}  // namespace lumra::audio
