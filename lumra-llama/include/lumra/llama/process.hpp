#pragma once

// The server child and its watchdog shell. The watchdog reads a pipe whose write
// end only this process holds; when this process ends in any way, the read returns
// and the shell kills the child.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lumra/translate/translator/error.hpp"

namespace lumra::llama {

using translate::translator::Error;

// A wait status (as waitpid gives it), described as the system does.
struct ExitStatus {
  int raw = 0;
  // "exit status: 1" or "signal: 9 (KILL)".
  std::string describe() const;
  bool operator==(const ExitStatus&) const = default;
};

class Process {
 public:
  // Takes ownership of a spawned child and of its watchdog (pid and the write end
  // of the pipe it reads; -1 for none).
  Process(pid_t child, pid_t watchdog, int watchdog_pipe);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t pid() const { return child_; }

  // Kills and reaps the watchdog, then kills and reaps the child; errors are
  // ignored; a second call does nothing more.
  void kill();

  // None while the child runs (or when the wait fails); its status once ended.
  // A child found ended has its watchdog disarmed before the child is reaped, so
  // the watchdog can never signal a process that reused the pid.
  std::optional<ExitStatus> exited();

  // A thread that ends when the child does, such as the reader of its log: joined once
  // the child is killed.
  void keep_thread(std::jthread thread);

 private:
  void disarm_watchdog();

  std::mutex child_mu_;
  pid_t child_;
  std::optional<ExitStatus> status_;  // once reaped
  std::mutex watchdog_mu_;
  pid_t watchdog_;
  int watchdog_pipe_;
  // Last, so that it is joined after the destructor killed the child.
  std::jthread thread_;
};

// What a finished program printed.
struct Ran {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Runs a program with an argument list (never a shell), standard input from the
// null device, the environment without `drop`, and waits for it. A failure to start it is
// a server error "cannot start {program}: {the system's text}".
[[nodiscard]] std::expected<Ran, Error> run_program(const std::filesystem::path& program,
                                                    const std::vector<std::string>& args,
                                                    const std::vector<std::string>& drop);

// The child of a start: its pid and the read end of its standard error.
struct Spawned {
  pid_t pid = -1;
  int err = -1;
};

// Starts `program` in its own process group with standard input and output on the
// null device and standard error on a close-on-exec pipe; `env` is the whole
// environment ("NAME=value"). Fails as `run_program` does.
[[nodiscard]] std::expected<Spawned, Error> spawn_server(const std::filesystem::path& program,
                                                         const std::vector<std::string>& args,
                                                         const std::vector<std::string>& env);

// "/bin/sh -c 'read _; kill -9 "$1"' lumra-watchdog <child>"; gives its pid and
// the write end of the pipe it reads.
struct Watchdog {
  pid_t pid = -1;
  int pipe = -1;
};
// A failure is a server error "watchdog: {the system's text}".
[[nodiscard]] std::expected<Watchdog, Error> spawn_watchdog(pid_t child);

// This process's environment without the named variables, with `set` added.
std::vector<std::string> environment_without(const std::vector<std::string>& drop,
                                             const std::vector<std::string>& set = {});

}  // namespace lumra::llama
