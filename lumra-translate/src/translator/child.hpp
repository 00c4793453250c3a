#pragma once

// Runs a program from an argument list (never through a shell), with text on its
// standard input and a time limit; the child runs in its own process group, which is
// killed and reaped when the limit passes.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::translate::translator::child {

struct Output {
  int exit_code = -1;  // -1 when ended by a signal
  std::string out;
  std::string err;
};

enum class Failure { Start, Timeout, Io };

struct [[nodiscard]] RunError {
  Failure failure = Failure::Start;
  std::string message;
};

[[nodiscard]] std::expected<Output, RunError> run(const std::vector<std::string>& argv,
                                                  std::string_view input,
                                                  std::chrono::milliseconds limit);

}  // namespace lumra::translate::translator::child
