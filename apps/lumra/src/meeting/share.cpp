#include "meeting/share.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "lumra/base/clock.hpp"
#include "lumra/base/spawn.hpp"
#include "lumra/base/text.hpp"

namespace lumra::meeting {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
    if (dir.empty() || dir.front() != '/') continue;  // never the working folder
    fs::path candidate = fs::path(dir) / name;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

// Reaps the program once it ends, or stops waiting when asked: a mail program left open
// must not hold up the sharer's end. One left then is reaped by the system with this
// process. Woken by the program's end or the stop; without the descriptors for that it
// looks five times a second.
void reap(pid_t pid, std::stop_token stop) {
  // By number: this system's header declares it without C linkage.
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  int status = 0;
  if (process >= 0 && wake >= 0) {
    std::stop_callback on_stop(stop, [wake] {
      const std::uint64_t one = 1;
      (void)!::write(wake, &one, sizeof one);
    });
    pollfd polled[] = {{process, POLLIN, 0}, {wake, POLLIN, 0}};
    while (!stop.stop_requested()) {
      if (::poll(polled, 2, -1) < 0 && errno != EINTR) break;
      if (polled[0].revents != 0) break;
    }
    while (::waitpid(pid, &status, WNOHANG) < 0 && errno == EINTR) {
    }
  } else {
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 || (done < 0 && errno == EINTR)) {
      if (!base::real_clock().sleep_for(std::chrono::milliseconds(200), stop)) break;
    }
  }
  if (process >= 0) ::close(process);
  if (wake >= 0) ::close(wake);
}

}  // namespace

ShareTools share_tools() { return ShareTools{on_path("xdg-email"), on_path("xdg-open")}; }

std::optional<std::vector<std::string>> share_command(const ShareTools& tools, const fs::path& file,
                                                      std::string_view title) {
  if (tools.email) {
    // Arguments, never a shell: the title and the name are the page's texts.
    std::vector<std::string> argv{tools.email->string(), "--utf8"};
    const std::string subject(base::text::trim(title));
    if (!subject.empty()) {
      argv.push_back("--subject");
      argv.push_back(subject);
    }
    argv.push_back("--attach");
    argv.push_back(file.string());
    return argv;
  }
  if (tools.opener) return std::vector<std::string>{tools.opener->string(), file.parent_path()};
  return std::nullopt;
}

std::expected<void, std::string> Sharer::hand_over(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected("nothing to run");
  auto started = base::spawn_in_own_group(argv);
  if (!started)
    return std::unexpected(argv[0] + ": " + std::generic_category().message(started.error()));
  const pid_t pid = *started;
  auto reaping = crew_.start("lumra-share", "handing notes over",
                             [pid](std::stop_token stop) { reap(pid, stop); });
  if (!reaping) {
    int status = 0;
    ::waitpid(pid, &status, 0);  // no thread to reap it: waited for here
  }
  return {};
}

}  // namespace lumra::meeting
