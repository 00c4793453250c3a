#include "child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace lumra::translate::translator::child {
namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int* out() { return &fd_; }

 private:
  int fd_ = -1;
};

RunError failed(Failure failure, std::string what) {
  return RunError{failure, what + ": " + std::strerror(errno)};
}

// Blocks SIGPIPE on this thread and takes away one raised meanwhile.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;
  ~SigpipeBlocked() {
    if (!sigismember(&old_, SIGPIPE)) {
      const timespec now{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &now) == SIGPIPE) {
      }
      pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
  }

 private:
  sigset_t pipe_;
  sigset_t old_;
};

void kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::expected<Output, RunError> run(const std::vector<std::string>& argv, std::string_view input,
                                    std::chrono::milliseconds limit) {
  if (argv.empty()) return std::unexpected(RunError{Failure::Start, "no program given"});
  // A pipe, not a socket, for standard input: programs open /dev/stdin, which a socket
  // does not allow.
  std::array<int, 2> in_pipe{-1, -1};
  if (::pipe2(in_pipe.data(), O_CLOEXEC) != 0)
    return std::unexpected(failed(Failure::Start, "pipe"));
  Fd in_child(in_pipe[0]), in_parent(in_pipe[1]);
  ::fcntl(in_parent.get(), F_SETFL, ::fcntl(in_parent.get(), F_GETFL) | O_NONBLOCK);
  // A child that stops reading must not raise SIGPIPE in this process.
  const SigpipeBlocked sigpipe_blocked;
  std::array<int, 2> out_pipe{-1, -1}, err_pipe{-1, -1};
  if (::pipe2(out_pipe.data(), O_CLOEXEC) != 0)
    return std::unexpected(failed(Failure::Start, "pipe"));
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe.data(), O_CLOEXEC) != 0)
    return std::unexpected(failed(Failure::Start, "pipe"));
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_child.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) {
    errno = spawned;
    return std::unexpected(failed(Failure::Start, argv[0]));
  }
  in_child.reset();
  out_write.reset();
  err_write.reset();

  Output result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t written = 0;
  if (input.empty()) in_parent.reset();
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill_and_reap(pid);
      return std::unexpected(RunError{Failure::Timeout, "timed out"});
    }
    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    std::array<int, 3> role{};
    if (out_open) fds[n] = {out_read.get(), POLLIN, 0}, role[n++] = 1;
    if (err_open) fds[n] = {err_read.get(), POLLIN, 0}, role[n++] = 2;
    if (in_parent.get() >= 0) fds[n] = {in_parent.get(), POLLOUT, 0}, role[n++] = 0;
    const int ready = ::poll(fds.data(), n, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) {
      RunError e = failed(Failure::Io, "poll");
      kill_and_reap(pid);
      return std::unexpected(e);
    }
    for (nfds_t i = 0; i < n && ready > 0; ++i) {
      if (fds[i].revents == 0) continue;
      if (role[i] == 0) {
        const ssize_t w = ::write(in_parent.get(), input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // A child that closed its input gets no more of it.
        if (written == input.size() || (w < 0 && errno != EAGAIN && errno != EINTR)) {
          in_parent.reset();
        }
        continue;
      }
      std::array<char, 8192> buf;
      const ssize_t r = ::read(fds[i].fd, buf.data(), buf.size());
      if (r > 0) {
        (role[i] == 1 ? result.out : result.err).append(buf.data(), static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        (role[i] == 1 ? out_open : err_open) = false;
      }
    }
  }
  in_parent.reset();
  int status = 0;
  // Output closed; the child is ending. Wait for it within what is left of the limit.
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill_and_reap(pid);
      return std::unexpected(RunError{Failure::Timeout, "timed out"});
    }
    ::usleep(1000);
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace lumra::translate::translator::child
