#include "lumra/llama/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace lumra::llama {
namespace {

std::string errno_text(int e) { return std::strerror(e); }

Error cannot_start(const std::filesystem::path& program, int e) {
  return Error::server(fmt::format("cannot start {}: {}", program.string(), errno_text(e)));
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

pid_t reap(pid_t pid, int* status) {
  pid_t r;
  do {
    r = ::waitpid(pid, status, 0);
  } while (r < 0 && errno == EINTR);
  return r;
}

class Actions {
 public:
  Actions() { posix_spawn_file_actions_init(&fa_); }
  ~Actions() { posix_spawn_file_actions_destroy(&fa_); }
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
};

class Attributes {
 public:
  Attributes() { posix_spawnattr_init(&at_); }
  ~Attributes() { posix_spawnattr_destroy(&at_); }
  posix_spawnattr_t* get() { return &at_; }

 private:
  posix_spawnattr_t at_;
};

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Wires 0, 1 and 2 to the given descriptors (-1: the null device) and closes every
// other descriptor, so nothing of ours leaks into the child. `group`: 0 for a group
// of its own, a pid to join that process's group.
// The error is the system's error number.
[[nodiscard]] std::expected<pid_t, int> spawn(const std::filesystem::path& program,
                                              std::vector<std::string> argv,
                                              std::vector<std::string> env, int in, int out,
                                              int err, pid_t group) {
  Actions fa;
  int fds[3] = {in, out, err};
  for (int target = 0; target < 3; ++target) {
    if (fds[target] >= 0) {
      posix_spawn_file_actions_adddup2(fa.get(), fds[target], target);
    } else {
      posix_spawn_file_actions_addopen(fa.get(), target, "/dev/null",
                                       target == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  posix_spawn_file_actions_addclosefrom_np(fa.get(), 3);
  Attributes at;
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (group >= 0) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(at.get(), group);
  }
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(at.get(), &none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(at.get(), &all);
  posix_spawnattr_setflags(at.get(), flags);
  auto a = c_strings(argv);
  auto e = c_strings(env);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), fa.get(), at.get(), a.data(), e.data());
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

std::vector<std::string> with_program(const std::filesystem::path& program,
                                      const std::vector<std::string>& args) {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

std::string ExitStatus::describe() const {
  if (WIFEXITED(raw)) return fmt::format("exit status: {}", WEXITSTATUS(raw));
  if (WIFSIGNALED(raw)) {
    const char* name = sigabbrev_np(WTERMSIG(raw));
    if (name) return fmt::format("signal: {} ({})", WTERMSIG(raw), name);
    return fmt::format("signal: {}", WTERMSIG(raw));
  }
  return fmt::format("wait status: {}", raw);
}

Process::Process(pid_t child, pid_t watchdog, int watchdog_pipe)
    : child_(child), watchdog_(watchdog), watchdog_pipe_(watchdog_pipe) {}

Process::~Process() { kill(); }

void Process::keep_thread(std::jthread thread) { thread_ = std::move(thread); }

void Process::disarm_watchdog() {
  std::lock_guard lk(watchdog_mu_);
  if (watchdog_ > 0) {
    ::kill(watchdog_, SIGKILL);
    int st = 0;
    reap(watchdog_, &st);
  }
  watchdog_ = -1;
  close_fd(watchdog_pipe_);
}

void Process::kill() {
  disarm_watchdog();
  std::lock_guard lk(child_mu_);
  if (status_ || child_ <= 0) return;
  ::kill(child_, SIGKILL);
  int st = 0;
  if (reap(child_, &st) == child_) status_ = ExitStatus{st};
}

std::optional<ExitStatus> Process::exited() {
  {
    std::lock_guard lk(child_mu_);
    if (status_) return status_;
    if (child_ <= 0) return std::nullopt;
    // Look without reaping: the zombie keeps the pid ours until the watchdog is gone.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == 0) {
      return std::nullopt;
    }
  }
  disarm_watchdog();
  std::lock_guard lk(child_mu_);
  if (!status_) {
    int st = 0;
    if (reap(child_, &st) == child_) status_ = ExitStatus{st};
  }
  return status_;
}

std::vector<std::string> environment_without(const std::vector<std::string>& drop,
                                             const std::vector<std::string>& set) {
  std::vector<std::string> out;
  auto named = [](std::string_view entry, std::string_view name) {
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
  };
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool skip = false;
    for (const auto& d : drop) skip = skip || named(entry, d);
    for (const auto& s : set) skip = skip || named(entry, s.substr(0, s.find('=')));
    if (!skip) out.emplace_back(entry);
  }
  out.insert(out.end(), set.begin(), set.end());
  return out;
}

std::expected<Ran, Error> run_program(const std::filesystem::path& program,
                                      const std::vector<std::string>& args,
                                      const std::vector<std::string>& drop) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(cannot_start(program, errno));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return std::unexpected(cannot_start(program, e));
  }
  auto pid = spawn(program, with_program(program, args), environment_without(drop), -1, out_pipe[1],
                   err_pipe[1], 0);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (!pid) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return std::unexpected(cannot_start(program, pid.error()));
  }
  Ran ran;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&ran.out, &ran.err};
  int open = 2;
  char buf[8192];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int st = 0;
  reap(*pid, &st);
  ran.status = ExitStatus{st};
  return ran;
}

std::expected<Spawned, Error> spawn_server(const std::filesystem::path& program,
                                           const std::vector<std::string>& args,
                                           const std::vector<std::string>& env) {
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(cannot_start(program, errno));
  auto pid = spawn(program, with_program(program, args), env, -1, -1, err_pipe[1], 0);
  ::close(err_pipe[1]);
  if (!pid) {
    ::close(err_pipe[0]);
    return std::unexpected(cannot_start(program, pid.error()));
  }
  return Spawned{*pid, err_pipe[0]};
}

std::expected<Watchdog, Error> spawn_watchdog(pid_t child) {
  const auto failed = [](int e) {
    return std::unexpected(Error::server(fmt::format("watchdog: {}", errno_text(e))));
  };
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return failed(errno);
  std::vector<std::string> argv{"/bin/sh", "-c", "read _; kill -9 \"$1\"", "lumra-watchdog",
                                std::to_string(child)};
  // In the child's group: a signal to this process's group (a terminal's interrupt)
  // must not take the watchdog along and leave the child behind.
  auto pid = spawn("/bin/sh", std::move(argv), environment_without({}), p[0], -1, -1, child);
  ::close(p[0]);
  if (!pid) {
    ::close(p[1]);
    return failed(pid.error());
  }
  return Watchdog{*pid, p[1]};
}

}  // namespace lumra::llama
