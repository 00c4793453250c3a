#include "os/instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "lumra/base/json.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/platform/folders.hpp"
#include "settings/queries.hpp"

namespace fs = std::filesystem;

namespace lumra::os::instance {
namespace {

using base::Json;
using namespace std::chrono_literals;

constexpr std::size_t kMostRequest = 256 * 1024;
// Launches heard at once; a newer one takes the place of the oldest.
constexpr std::size_t kMostPeers = 16;
constexpr auto kPeerTime = 5s;

void line_to_stderr(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

bool address_of(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, p.c_str(), p.size());
  return true;
}

// Reads until the peer closes its side or the limit; false on time-out or error.
bool read_all(int fd, std::string& out, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMostRequest) return false;
  }
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<Launch> parse_launch(std::string_view text) {
  auto j = base::parse_json(text);
  if (!j || !j->is_object() || !j->contains("args") || !(*j)["args"].is_array())
    return std::nullopt;
  Launch l;
  for (const auto& a : (*j)["args"]) {
    if (!a.is_string()) return std::nullopt;
    l.args.push_back(a.get<std::string>());
  }
  if (auto c = j->find("cwd"); c != j->end() && c->is_string()) l.cwd = c->get<std::string>();
  return l;
}

bool preview_on(const char* value) {
  if (!value) return false;
  std::string_view v = value;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '\n'))
    v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\n'))
    v.remove_suffix(1);
  return !(v.empty() || v == "0" || v == "false" || v == "FALSE");
}

}  // namespace

std::optional<fs::path> default_dir() {
  fs::path dir;
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt) {
    dir = fs::path(rt) / "lumra-instance";
  } else {
    dir = fs::temp_directory_path() / fmt::format("lumra-{}", ::getuid());
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st {};
  // Someone else's folder, or a link planted in its place, is never used.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 0077) != 0)
    return std::nullopt;
  return dir;
}

std::unique_ptr<Plugin> plugin(bool preview_mode) {
  if (std::getenv("LUMRA_CONFIG")) return nullptr;
  if (preview_mode || preview_on(std::getenv("LUMRA_PREVIEW"))) return nullptr;
  auto dir = default_dir();
  if (!dir) return nullptr;
  return std::make_unique<Plugin>(*dir);
}

Plugin::Outcome Plugin::start(const Launch& self, std::function<void(Launch)> on_second) {
  const fs::path lock_path = dir_ / "instance.lock";
  const fs::path sock_path = dir_ / "instance.sock";
  lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  sockaddr_un addr{};
  const bool addressable = address_of(sock_path, addr);
  if (lock_fd_ >= 0 && ::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
    Json request = {{"args", self.args}, {"cwd", self.cwd}};
    const std::string text = base::dump_json(request);
    // The running one may still be starting: give it a few seconds to listen.
    for (int attempt = 0; attempt < 100 && addressable; ++attempt) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) break;
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::string answer;
        bool ok = write_all(fd, text) && ::shutdown(fd, SHUT_WR) == 0 &&
                  read_all(fd, answer, 10s) && answer == "ok\n";
        ::close(fd);
        return ok ? Outcome::HandedOver : Outcome::Unanswered;
      }
      ::close(fd);
      std::this_thread::sleep_for(50ms);
    }
    return Outcome::Unanswered;
  }
  // The lock is ours (or cannot be made at all, and then we run alone).
  on_second_ = std::move(on_second);
  if (lock_fd_ < 0 || !addressable) return Outcome::First;
  ::unlink(sock_path.c_str());  // left by a run that died
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 8) != 0) {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    return Outcome::First;
  }
  ::chmod(sock_path.c_str(), 0600);
  auto started = base::try_spawn("single-instance", "single instance",
                                 [this](std::stop_token stop) { listen_loop(stop); });
  if (started) thread_ = std::move(*started);
  return Outcome::First;
}

namespace {

// A launch being heard: its own time, so peers that send nothing never hold up another.
struct Peer {
  int fd = -1;
  std::chrono::steady_clock::time_point until;
  std::string text;
  bool ended = false;  // sent everything and shut its side
  bool failed = false;
};

// Takes what the peer has sent so far without waiting.
void take(Peer& p) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(p.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      p.failed = errno != EAGAIN && errno != EWOULDBLOCK;
      return;
    }
    if (n == 0) {
      p.ended = true;
      return;
    }
    p.text.append(buf, static_cast<std::size_t>(n));
    if (p.text.size() > kMostRequest) {
      p.failed = true;
      return;
    }
  }
}

}  // namespace

void Plugin::listen_loop(std::stop_token stop) {
  // Woken by a launch, a peer's bytes or deadline, or the stop: nothing ticks while no
  // second launch comes. Without an event descriptor it looks at the stop five times a second.
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  {
    std::stop_callback on_stop(stop, [wake] {
      const std::uint64_t one = 1;
      if (wake >= 0) (void)!::write(wake, &one, sizeof one);
    });
    listen_until(stop, wake);
  }
  if (wake >= 0) ::close(wake);
}

void Plugin::listen_until(std::stop_token stop, int wake) {
  std::vector<Peer> peers;
  while (!stop.stop_requested()) {
    std::vector<pollfd> polled = {{listen_fd_, POLLIN, 0}, {wake, POLLIN, 0}};
    for (const Peer& p : peers) polled.push_back({p.fd, POLLIN, 0});
    int timeout = wake < 0 ? 200 : -1;
    if (!peers.empty()) {
      const auto first = std::ranges::min_element(peers, {}, &Peer::until)->until;
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(first - std::chrono::steady_clock::now());
      const int ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 200));
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) break;
    for (std::size_t i = 0; i < peers.size(); ++i)
      if (polled[i + 2].revents != 0) take(peers[i]);
    if (polled[0].revents & POLLIN) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      ucred cred{};
      socklen_t len = sizeof cred;
      // Only this user's own launches are heard.
      if (fd >= 0 &&
          (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid())) {
        ::close(fd);
      } else if (fd >= 0) {
        if (peers.size() == kMostPeers) {
          ::close(peers.front().fd);
          peers.erase(peers.begin());
        }
        peers.push_back({fd, std::chrono::steady_clock::now() + kPeerTime, {}, false, false});
      }
    }
    const auto now = std::chrono::steady_clock::now();
    std::vector<Launch> heard;
    std::erase_if(peers, [&](Peer& p) {
      if (!p.ended && !p.failed && now < p.until) return false;
      std::optional<Launch> launch = p.ended ? parse_launch(p.text) : std::nullopt;
      if (launch) {
        (void)write_all(p.fd, "ok\n");
        heard.push_back(std::move(*launch));
      }
      ::close(p.fd);
      return true;
    });
    for (Launch& l : heard)
      if (on_second_) on_second_(std::move(l));
  }
  for (const Peer& p : peers) ::close(p.fd);
}

Plugin::~Plugin() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink((dir_ / "instance.sock").c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::string window_for(const settings::Settings& s, bool unreadable, bool running,
                       bool one_on_one) {
  if (unreadable || !settings::ready(s)) return "setup";
  if (!running) return "start";
  if (s.mode == "room" && s.profile != "talk" && s.profile != "viewing" &&
      (s.room_view || one_on_one))
    return "room";
  return "captions";
}

void second_launch(const Running& r, const std::vector<std::string>& args) {
  if (args.size() > 1)
    line_to_stderr(fmt::format("second launch: ignored {} argument(s)", args.size() - 1));
  r.app->run_on_main([r] {
    const std::string label =
        window_for(r.settings(), r.unreadable && r.unreadable(), r.is_running && r.is_running(),
                   r.one_on_one && r.one_on_one());
    if (!r.open) return;
    if (auto opened = r.open(label); !opened)
      line_to_stderr(
          fmt::format("second launch: could not show {}: {}", label, opened.error().message()));
  });
}

void end_profile_taken() {
  line_to_stderr(
      "Lumra could not open its windows: another Lumra is running with other WebView2 browser "
      "arguments (WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS) on the same browser profile. Quit it, or "
      "start this one with the same arguments.");
  std::exit(2);
}

}  // namespace lumra::os::instance
