#pragma once

// Outside programs in tests: started from an argument list (never a shell), in a
// process group of their own, and always reaped.
//
// `run` starts a program and waits for it, collecting what it prints; past its time
// limit the whole group is killed. `Child` keeps a program running beside the test
// (a server, a daemon); its destructor kills the group and reaps it, so a failing
// test leaves no process or zombie behind. A child also dies with the thread that
// started it, so start children from the test's own thread. Both throw
// std::runtime_error when the program cannot be started.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumra::testing {

struct RunOptions {
  std::vector<std::string> env;  // "KEY=VALUE" entries added to (or replacing) the inherited ones
  bool exact_env = false;        // the program gets `env` alone, nothing inherited
  // The program to run; empty: argv[0]. When given, argv is passed exactly as it is (its
  // first entry need not name the program, and it may be empty).
  std::filesystem::path program;
  std::filesystem::path cwd;  // empty: the test's own
  std::string input;             // written to standard input, which is then closed
  std::chrono::milliseconds timeout{std::chrono::minutes(2)};
};

struct RunResult {
  int exit_code = -1;  // -1 when the program did not exit by itself
  int signal = 0;      // the signal that ended it, 0 when none did
  bool timed_out = false;
  std::string out;
  std::string err;

  bool ok() const { return exit_code == 0; }
};

[[nodiscard]] RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

struct ChildOptions {
  std::vector<std::string> env{};       // as RunOptions::env
  std::filesystem::path cwd{};          // empty: the test's own
  std::filesystem::path stdout_path{};  // empty: inherited
  std::filesystem::path stderr_path{};  // empty: inherited; may equal stdout_path
  bool stdin_pipe = false;            // else standard input is /dev/null
};

class Child {
 public:
  [[nodiscard]] static Child start(const std::vector<std::string>& argv,
                                   const ChildOptions& options = {});
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // True while the program has not ended; reaps it when it has.
  bool running();
  // Waits up to `timeout` for the program to end; its exit code (-1 when a signal
  // ended it), or nothing while it still runs.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  // Sends `sig` to the whole group while the program runs.
  void signal(int sig);
  // SIGTERM to the group, up to `grace` to end, then SIGKILL; always reaps.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(2));
  // Set once the program ended: its exit code (-1 when a signal ended it) and signal.
  std::optional<int> exit_code() const { return exit_code_; }
  int term_signal() const { return term_signal_; }

  // Standard input when started with stdin_pipe; false once it is closed or broken.
  bool write_stdin(std::string_view text);
  void close_stdin();

 private:
  void reaped(int status);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::optional<int> exit_code_;
  int term_signal_ = 0;
};

// A program on PATH (or an absolute path that exists); empty when there is none.
std::filesystem::path find_program(std::string_view name);

}  // namespace lumra::testing
