#include "lumra/testing/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace lumra::testing {
namespace {

using Clock = std::chrono::steady_clock;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
};

// The inherited environment with `extra` entries added or replacing theirs.
std::vector<std::string> environment(const std::vector<std::string>& extra) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    vars[entry.substr(0, entry.find('='))] = entry;
  }
  for (const auto& entry : extra) vars[entry.substr(0, entry.find('='))] = entry;
  std::vector<std::string> out;
  for (auto& [key, entry] : vars) out.push_back(entry);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct Redirect {
  int stdin_fd = -1;   // -1: /dev/null
  int stdout_fd = -1;  // -1: inherited
  int stderr_fd = -1;
};

// What a program is started with.
struct Start {
  const std::vector<std::string>& argv;
  const std::vector<std::string>& env;
  bool exact_env = false;
  const std::filesystem::path& program;  // empty: argv[0]
  const std::filesystem::path& cwd;
};

// Forks and executes; the child is its own group leader and dies with the thread that
// started it. Reports exec failures through a close-on-exec pipe.
pid_t spawn(const Start& start, const Redirect& redirect) {
  if (start.program.empty() && start.argv.empty()) throw std::runtime_error("no program to start");
  std::vector<std::string> args = start.argv;
  std::vector<std::string> env = start.exact_env ? start.env : environment(start.env);
  std::vector<char*> arg_ptrs = pointers(args);
  std::vector<char*> env_ptrs = pointers(env);
  std::string dir = start.cwd.string();
  std::string path = start.program.empty() ? start.argv[0] : start.program.string();
  if (path.find('/') == std::string::npos) {
    std::filesystem::path found = find_program(path);
    if (found.empty()) throw std::runtime_error("cannot start " + path + ": not on PATH");
    path = found.string();
  }
  static const bool subreaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  (void)subreaper;
  Pipe report;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("cannot fork for " + path);
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    int in = redirect.stdin_fd >= 0 ? redirect.stdin_fd : ::open("/dev/null", O_RDONLY);
    if (in >= 0) ::dup2(in, 0);
    if (redirect.stdout_fd >= 0) ::dup2(redirect.stdout_fd, 1);
    if (redirect.stderr_fd >= 0) ::dup2(redirect.stderr_fd, 2);
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
      int e = errno;
      (void)!::write(report.write, &e, sizeof e);
      ::_exit(127);
    }
    ::execve(path.c_str(), arg_ptrs.data(), env_ptrs.data());
    int e = errno;
    (void)!::write(report.write, &e, sizeof e);
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also from here, so that a kill right away reaches the group
  close_fd(report.write);
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report.read, &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    ::waitpid(pid, nullptr, 0);
    throw std::runtime_error("cannot start " + path + ": " + std::strerror(child_errno));
  }
  return pid;
}

// Kills what is left of a group and reaps the members that were handed to us: the
// test process is a subreaper, so a killed program's own children come back to it
// instead of staying zombies under init.
void end_group(pid_t group) {
  ::kill(-group, SIGKILL);
  for (int i = 0; i < 400; ++i) {
    while (::waitpid(-group, nullptr, WNOHANG) > 0) {
    }
    if (::kill(-group, 0) != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void decode(int status, int& exit_code, int& sig) {
  if (WIFEXITED(status)) {
    exit_code = WEXITSTATUS(status);
    sig = 0;
  } else if (WIFSIGNALED(status)) {
    exit_code = -1;
    sig = WTERMSIG(status);
  }
}

int open_output(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + path.string() + " for a child's output");
  return fd;
}

}  // namespace

std::filesystem::path find_program(std::string_view name) {
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path p(name);
    return ::access(p.c_str(), X_OK) == 0 ? p : std::filesystem::path();
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    std::error_code ec;
    if (end > start && std::filesystem::is_regular_file(candidate, ec) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return {};
}

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  Pipe in, out, err;
  Redirect redirect{in.read, out.write, err.write};
  const pid_t pid =
      spawn({argv, options.env, options.exact_env, options.program, options.cwd}, redirect);
  close_fd(in.read);
  close_fd(out.write);
  close_fd(err.write);
  ::fcntl(in.write, F_SETFL, O_NONBLOCK);
  std::size_t written = 0;
  if (options.input.empty()) close_fd(in.write);

  RunResult result;
  const auto deadline = Clock::now() + options.timeout;
  char buffer[65536];
  while (out.read >= 0 || err.read >= 0) {
    pollfd fds[3];
    nfds_t count = 0;
    if (out.read >= 0) fds[count++] = {out.read, POLLIN, 0};
    if (err.read >= 0) fds[count++] = {err.read, POLLIN, 0};
    if (in.write >= 0) fds[count++] = {in.write, POLLOUT, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      result.timed_out = true;
      ::kill(-pid, SIGKILL);
      break;
    }
    if (::poll(fds, count, static_cast<int>(std::min<long long>(left, 100))) < 0 &&
        errno != EINTR) {
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in.write) {
        ssize_t n =
            ::write(in.write, options.input.data() + written, options.input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        if (n < 0 && errno != EAGAIN && errno != EINTR) written = options.input.size();
        if (written >= options.input.size()) close_fd(in.write);
        continue;
      }
      int& fd = fds[i].fd == out.read ? out.read : err.read;
      std::string& sink = fds[i].fd == out.read ? result.out : result.err;
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        sink.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        close_fd(fd);
      }
    }
  }
  // The program may have closed its outputs and still run.
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) break;
    if (r == 0 && Clock::now() >= deadline) {
      result.timed_out = true;
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  end_group(pid);  // whatever the program left running
  decode(status, result.exit_code, result.signal);
  return result;
}

Child Child::start(const std::vector<std::string>& argv, const ChildOptions& options) {
  Redirect redirect;
  int out_fd = -1, err_fd = -1;
  std::optional<Pipe> in;
  if (options.stdin_pipe) {
    in.emplace();
    redirect.stdin_fd = in->read;
  }
  if (!options.stdout_path.empty()) out_fd = open_output(options.stdout_path);
  if (!options.stderr_path.empty()) {
    err_fd = options.stderr_path == options.stdout_path ? ::dup(out_fd)
                                                        : open_output(options.stderr_path);
  }
  redirect.stdout_fd = out_fd;
  redirect.stderr_fd = err_fd;
  Child child;
  try {
    child.pid_ = spawn({argv, options.env, false, {}, options.cwd}, redirect);
  } catch (...) {
    close_fd(out_fd);
    close_fd(err_fd);
    throw;
  }
  close_fd(out_fd);
  close_fd(err_fd);
  if (in) {
    close_fd(in->read);
    child.stdin_fd_ = in->write;
    in->write = -1;
  }
  return child;
}

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    stop(std::chrono::milliseconds(0));
    pid_ = other.pid_;
    stdin_fd_ = other.stdin_fd_;
    exit_code_ = other.exit_code_;
    term_signal_ = other.term_signal_;
    other.pid_ = -1;
    other.stdin_fd_ = -1;
    other.exit_code_.reset();
  }
  return *this;
}

Child::~Child() { stop(std::chrono::milliseconds(500)); }

void Child::reaped(int status) {
  int code = -1, sig = 0;
  decode(status, code, sig);
  exit_code_ = code;
  term_signal_ = sig;
  end_group(pid_);  // helpers the program started
}

bool Child::running() {
  if (pid_ < 0 || exit_code_) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    reaped(status);
    return false;
  }
  return r == 0;
}

std::optional<int> Child::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (running()) {
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return exit_code_;
}

void Child::signal(int sig) {
  if (running()) ::kill(-pid_, sig);
}

void Child::stop(std::chrono::milliseconds grace) {
  close_stdin();
  if (pid_ < 0) return;
  if (running()) {
    ::kill(-pid_, SIGTERM);
    if (!wait_for(grace)) {
      ::kill(-pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      reaped(status);
    }
  }
}

bool Child::write_stdin(std::string_view text) {
  while (stdin_fd_ >= 0 && !text.empty()) {
    ssize_t n = ::write(stdin_fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close_stdin();
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return stdin_fd_ >= 0;
}

void Child::close_stdin() { close_fd(stdin_fd_); }

}  // namespace lumra::testing
