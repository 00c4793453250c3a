#include "lumra/platform/folders.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

constexpr std::string_view kInstancePrefix = "lumra-run-";
constexpr const char* kOwnerFile = ".owner";

std::mutex g_temp_mu;
struct Instance {
  fs::path root;
  int lock_fd = -1;  // holds the owner lock for the life of the process
};
Instance g_instance;

// $XDG_RUNTIME_DIR when it is this user's own folder, else the system's temporary folder.
fs::path temp_base() {
  std::string runtime = env("XDG_RUNTIME_DIR");
  if (!runtime.empty() && runtime.front() == '/') {
    struct stat st {};
    if (::lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
      return fs::path(runtime);
  }
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : tmp;
}

// The instance folder, made on first use; g_temp_mu held.
std::expected<fs::path, base::Error> instance_root() {
  if (!g_instance.root.empty()) {
    struct stat st {};
    if (::lstat(g_instance.root.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return g_instance.root;
    ::close(g_instance.lock_fd);
    g_instance = {};
  }
  std::string tmpl = (temp_base() / (std::string(kInstancePrefix) + "XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr)
    return std::unexpected(
        base::Error("cannot create a temporary folder: " + std::string(std::strerror(errno))));
  fs::path root(tmpl);
  // The pid is written only once the lock is held, so a sweep never takes a folder
  // whose owner has not locked it yet.
  int fd =
      ::open((root / kOwnerFile).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
    std::string why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    std::error_code ec;
    fs::remove_all(root, ec);
    return std::unexpected(base::Error("cannot lock " + root.string() + ": " + why));
  }
  std::string pid = std::to_string(::getpid());
  (void)!::write(fd, pid.data(), pid.size());
  g_instance = Instance{root, fd};
  return root;
}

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
  LUMRA_TRY(root, instance_root());
  fs::path p = *root / std::string(name);
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(
        base::Error("cannot create " + p.string() + ": " + std::strerror(errno)));
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(base::Error(p.string() + " is not a folder"));
  return p;
}

void remove_private_temp_dir(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
    return;
  std::lock_guard lk(g_temp_mu);
  if (g_instance.root.empty()) return;
  std::error_code ec;
  fs::remove_all(g_instance.root / std::string(name), ec);
}

void remove_instance_temp_dir() {
  std::lock_guard lk(g_temp_mu);
  if (g_instance.root.empty()) return;
  std::error_code ec;
  fs::remove_all(g_instance.root, ec);
  ::close(g_instance.lock_fd);
  g_instance = {};
}

void sweep_stale_temp_dirs() {
  std::lock_guard lk(g_temp_mu);
  fs::path base = temp_base();
  std::error_code ec;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    std::string file = p.filename().string();
    if (!file.starts_with(kInstancePrefix) || file.size() != kInstancePrefix.size() + 6) continue;
    if (p == g_instance.root) continue;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    int fd = ::open((p / kOwnerFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    char pid[32] = {};
    // A held lock is a living owner; an empty file an owner still being born.
    bool stale = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::read(fd, pid, sizeof pid - 1) > 0;
    if (stale) fs::remove_all(p, ec);
    ::close(fd);
    ec.clear();
  }
}

}  // namespace lumra::platform
