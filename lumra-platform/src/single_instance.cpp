#include "lumra/platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "lumra/base/clock.hpp"
#include "lumra/base/json.hpp"
#include "lumra/base/thread.hpp"

namespace fs = std::filesystem;

namespace lumra::platform {
namespace {

using namespace std::chrono_literals;

// A launch message holds a command line: far below this.
constexpr std::size_t kMostMessage = 1 << 20;
constexpr std::string_view kAck = "ok\n";

base::Error sys_error(const std::string& what) {
  return base::Error(what + ": " + std::strerror(errno));
}

bool own_private_folder(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 0077) == 0;
}

std::expected<fs::path, base::Error> folder_for(std::string_view id, fs::path folder) {
  if (!folder.empty()) {
    if (!own_private_folder(folder))
      return std::unexpected(
          base::Error(folder.string() + " is not a private folder of this user"));
    return folder;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') {
    struct stat st {};
    if (::lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
      return fs::path(runtime);
  }
  fs::path p = fs::path("/tmp") / (std::string(id) + "-" + std::to_string(::geteuid()));
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(sys_error(p));
  if (!own_private_folder(p))
    return std::unexpected(base::Error(p.string() + " is not a private folder of this user"));
  return p;
}

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::optional<sockaddr_un> address_of(const fs::path& p) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string s = p.string();
  if (s.size() >= sizeof a.sun_path) return std::nullopt;
  std::memcpy(a.sun_path, s.c_str(), s.size() + 1);
  return a;
}

// Reads until the peer shuts its side, at most `most` bytes, for at most `limit`.
std::optional<std::string> read_all(int fd, std::size_t most, std::chrono::milliseconds limit) {
  std::string out;
  char buf[4096];
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left <= 0ms) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    if (out.size() + std::size_t(n) > most) return std::nullopt;
    out.append(buf, std::size_t(n));
  }
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(std::size_t(n));
  }
  return true;
}

}  // namespace

std::string launch_message(const Launch& launch) {
  base::Json j = {{"args", launch.args}, {"cwd", launch.cwd.string()}};
  return base::dump_json(j);
}

std::optional<Launch> read_launch(std::string_view message) {
  auto j = base::parse_json_strict(message);
  if (!j || !j->is_object() || !j->contains("args") || !j->contains("cwd")) return std::nullopt;
  const auto& args = (*j)["args"];
  const auto& cwd = (*j)["cwd"];
  if (!args.is_array() || !cwd.is_string()) return std::nullopt;
  Launch out;
  for (const auto& a : args) {
    if (!a.is_string()) return std::nullopt;
    out.args.push_back(a.get<std::string>());
  }
  out.cwd = cwd.get<std::string>();
  return out;
}

struct SingleInstance::Inner {
  fs::path socket;
  Fd lock;
  Fd listener;
  LaunchHandler handler;
  std::jthread thread;

  void serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd p{listener.fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      Fd c(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
      if (c.fd < 0) continue;
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(c.fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
          cred.uid != ::geteuid()) {
        continue;
      }
      auto text = read_all(c.fd, kMostMessage, 5s);
      if (!text) continue;
      auto launch = read_launch(*text);
      if (!launch) continue;
      (void)write_all(c.fd, kAck);
      c = Fd();  // the later start may end before the handler is done
      if (handler) handler(std::move(*launch));
    }
  }
};

SingleInstance::SingleInstance(std::unique_ptr<Inner> inner) : inner_(std::move(inner)) {}

SingleInstance::~SingleInstance() {
  inner_->thread.request_stop();
  if (inner_->thread.joinable()) inner_->thread.join();
  ::unlink(inner_->socket.c_str());
}

const fs::path& SingleInstance::socket_path() const { return inner_->socket; }

std::expected<std::variant<std::unique_ptr<SingleInstance>, SingleInstance::HandedOver>,
              base::Error>
SingleInstance::claim(std::string_view id, const Launch& self, LaunchHandler handler,
                      fs::path folder) {
  LUMRA_TRY(dir, folder_for(id, std::move(folder)));
  const fs::path lock_path = *dir / (std::string(id) + ".lock");
  const fs::path sock_path = *dir / (std::string(id) + ".sock");
  auto addr = address_of(sock_path);
  if (!addr) return std::unexpected(base::Error(sock_path.string() + ": the path is too long"));

  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (lock.fd < 0) return std::unexpected(sys_error(lock_path));
  if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0) {
    // Ours: a socket left by a run that died goes first.
    ::unlink(sock_path.c_str());
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.fd < 0) return std::unexpected(sys_error("socket"));
    mode_t old = ::umask(0077);
    int bound = ::bind(listener.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
    ::umask(old);
    if (bound != 0 || ::listen(listener.fd, 8) != 0) return std::unexpected(sys_error(sock_path));
    auto inner = std::make_unique<Inner>();
    inner->socket = sock_path;
    inner->lock = std::move(lock);
    inner->listener = std::move(listener);
    inner->handler = std::move(handler);
    Inner* raw = inner.get();
    LUMRA_TRY(thread, base::try_spawn("lumra-instance", "single instance",
                                      [raw](std::stop_token stop) { raw->serve(stop); }));
    inner->thread = std::move(*thread);
    return std::make_unique<SingleInstance>(std::move(inner));
  }
  if (errno != EWOULDBLOCK) return std::unexpected(sys_error(lock_path));

  // Another process holds the lock; it may still be on its way to listening.
  const std::string message = launch_message(self);
  for (int attempt = 0; attempt < 60; ++attempt) {
    if (attempt > 0) base::real_clock().sleep_for(50ms);
    Fd c(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (c.fd < 0) return std::unexpected(sys_error("socket"));
    if (::connect(c.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) continue;
    if (!write_all(c.fd, message) || ::shutdown(c.fd, SHUT_WR) != 0) continue;
    auto reply = read_all(c.fd, 64, 5s);
    if (reply && *reply == kAck) return HandedOver{};
    return std::unexpected(base::Error("the running instance did not take the launch"));
  }
  return std::unexpected(
      base::Error("the running instance does not answer at " + sock_path.string()));
}

}  // namespace lumra::platform
