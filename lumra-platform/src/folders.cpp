#include "lumra/platform/folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace fs = std::filesystem;

namespace lumra::platform {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

fs::path home() {
  std::string h = env("HOME");
  return h.empty() ? fs::path("/tmp") : fs::path(h);
}

// An XDG variable counts only when it holds an absolute path.
fs::path xdg(const char* var, const char* fallback) {
  std::string v = env(var);
  if (!v.empty() && v.front() == '/') return fs::path(v);
  return home() / fallback;
}

std::mutex g_temp_mu;
std::map<std::string, fs::path, std::less<>> g_temp_dirs;

}  // namespace

fs::path config_dir() { return xdg("XDG_CONFIG_HOME", ".config") / "lumra"; }

fs::path config_file() {
  std::string named = env("LUMRA_CONFIG");
  return named.empty() ? config_dir() / "config.json" : fs::path(named);
}

bool config_file_is_named() { return !env("LUMRA_CONFIG").empty(); }

fs::path data_dir() { return xdg("XDG_DATA_HOME", ".local/share") / "lumra"; }

fs::path models_dir() { return data_dir() / "models"; }

fs::path cache_dir() { return xdg("XDG_CACHE_HOME", ".cache") / "lumra"; }

fs::path policy_file() {
  std::string named = env("LUMRA_POLICY");
  return named.empty() ? fs::path("/etc/lumra/policy.json") : fs::path(named);
}

std::expected<fs::path, base::Error> private_temp_dir(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
    return std::unexpected(base::Error("invalid temporary folder name"));
  std::lock_guard lk(g_temp_mu);
  std::string runtime = env("XDG_RUNTIME_DIR");
  if (!runtime.empty() && runtime.front() == '/') {
    fs::path p = fs::path(runtime) / std::string(name);
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(
          base::Error("cannot create " + p.string() + ": " + std::strerror(errno)));
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
      return std::unexpected(
          base::Error("cannot inspect " + p.string() + ": " + std::strerror(errno)));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
      return std::unexpected(base::Error(p.string() + " is not a private folder of this user"));
    if ((st.st_mode & 0077) != 0 && ::chmod(p.c_str(), 0700) != 0)
      return std::unexpected(base::Error("cannot make " + p.string() + " private"));
    g_temp_dirs[std::string(name)] = p;
    return p;
  }
  if (auto it = g_temp_dirs.find(name); it != g_temp_dirs.end()) {
    struct stat st {};
    if (::lstat(it->second.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
      return it->second;
  }
  std::string tmpl = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr)
    return std::unexpected(
        base::Error("cannot create a temporary folder: " + std::string(std::strerror(errno))));
  g_temp_dirs[std::string(name)] = tmpl;
  return fs::path(tmpl);
}

void remove_private_temp_dir(std::string_view name) {
  fs::path p;
  {
    std::lock_guard lk(g_temp_mu);
    auto it = g_temp_dirs.find(name);
    if (it != g_temp_dirs.end()) {
      p = it->second;
      g_temp_dirs.erase(it);
    } else {
      std::string runtime = env("XDG_RUNTIME_DIR");
      if (runtime.empty() || runtime.front() != '/' || name.empty() ||
          name.find('/') != std::string_view::npos)
        return;
      p = fs::path(runtime) / std::string(name);
    }
  }
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  std::error_code ec;
  fs::remove_all(p, ec);
}

}  // namespace lumra::platform
