#include "meeting/share.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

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

// The desktop tools' answer when nothing on the desktop opens what they were given.
constexpr int kNothingToOpenWith = 3;

// Reaps the program once it ends, or stops waiting when asked: a mail program left open
// must not hold up the sharer's end. One left then is reaped by the system with this
// process. Woken by the program's end or the stop; without the descriptors for that it
// looks five times a second. Answers the program's status; none when the stop came first.
std::optional<int> reap(pid_t pid, std::stop_token stop) {
  // By number: this system's header declares it without C linkage.
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  int status = 0;
  pid_t done = 0;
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
    while ((done = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
  } else {
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 || (done < 0 && errno == EINTR)) {
      if (!base::real_clock().sleep_for(std::chrono::milliseconds(200), stop)) break;
    }
  }
  if (process >= 0) ::close(process);
  if (wake >= 0) ::close(wake);
  if (done != pid) return std::nullopt;
  return status;
}

// What became of one started program, told by the thread that reaps it.
struct Ending {
  std::mutex mutex;
  std::condition_variable changed;
  bool known = false;
  std::optional<int> status;
};

std::string ended_text(const std::string& program, int status) {
  if (WIFSIGNALED(status)) return fmt::format("{}: ended by signal {}", program, WTERMSIG(status));
  if (WEXITSTATUS(status) == kNothingToOpenWith)
    return program + ": nothing on this desktop opens it";
  return fmt::format("{}: ended with status {}", program, WEXITSTATUS(status));
}

}  // namespace

ShareTools share_tools() { return ShareTools{on_path("xdg-email"), on_path("xdg-open")}; }

std::vector<std::vector<std::string>> share_commands(const ShareTools& tools, const fs::path& file,
                                                     std::string_view title) {
  std::vector<std::vector<std::string>> commands;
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
    commands.push_back(std::move(argv));
  }
  if (tools.opener) commands.push_back({tools.opener->string(), file.parent_path()});
  return commands;
}

std::expected<void, ShareError> Sharer::hand_over(
    const std::vector<std::vector<std::string>>& commands) {
  ShareError failed{true, "no program to share with"};
  bool told = false;  // the text says what went wrong, not only that nothing took the file
  const auto fails = [&](bool nothing, std::string text) {
    failed.nothing_set_up = failed.nothing_set_up && nothing;
    if (told && nothing) return;
    failed.text = std::move(text);
    told = !nothing;
  };
  for (const auto& argv : commands) {
    if (argv.empty()) continue;
    auto started = base::spawn_in_own_group(argv);
    if (!started) {
      fails(false, argv[0] + ": " + std::generic_category().message(started.error()));
      continue;
    }
    const pid_t pid = *started;
    auto ending = std::make_shared<Ending>();
    auto reaping =
        crew_.start("lumra-share", "handing notes over", [pid, ending](std::stop_token stop) {
          auto status = reap(pid, stop);
          {
            std::lock_guard lk(ending->mutex);
            ending->known = true;
            ending->status = status;
          }
          ending->changed.notify_all();
        });
    std::optional<int> status;
    if (!reaping) {
      int waited = 0;
      while (::waitpid(pid, &waited, 0) < 0 && errno == EINTR) {
      }
      status = waited;  // no thread to reap it: waited for here
    } else {
      std::unique_lock lk(ending->mutex);
      // Still open: the tool waits for the program it opened, which has the file.
      if (!clock_.wait_until(lk, ending->changed, clock_.now() + kSettle,
                             [&] { return ending->known; }))
        return {};
      status = ending->status;
    }
    if (!status) return {};  // the sharer is ending; the program was left running
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return {};
    fails(WIFEXITED(*status) && WEXITSTATUS(*status) == kNothingToOpenWith,
          ended_text(argv[0], *status));
  }
  return std::unexpected(std::move(failed));
}

}  // namespace lumra::meeting
