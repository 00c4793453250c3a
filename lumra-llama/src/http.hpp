#pragma once

// The loopback server's requests: whole-request time-outs, never a proxy, and error
// statuses handed back as responses.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::llama::http {

struct Status {
  long code = 0;
  std::string reason;  // as the status line has it, may be empty
  // "503 Service Unavailable" (the number alone without a reason).
  std::string text() const;
};

struct Response {
  Status status;
  std::string body;
};

struct Request {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::chrono::nanoseconds timeout{0};
  bool post = false;
  std::string body;
};

// The whole answer; the error is the library's text, or says that the body was longer
// than `most` bytes (0 takes any length).
[[nodiscard]] std::expected<Response, std::string> send(const Request& request,
                                                        std::size_t most = 0);

// What a streamed request ended with.
enum class StreamEnd { Finished, Stopped };
struct Streamed {
  Status status;
  StreamEnd end = StreamEnd::Finished;
};

// The error of an answer longer than `most` bytes.
std::string longer_than(std::size_t most);

// Streams the answer's body line by line (without the line feed and a carriage
// return before it) while the status is 200; `on_line` answers false to drop the
// rest. Another status ends at once with the status and no lines. The error is the
// library's text.
[[nodiscard]] std::expected<Streamed, std::string> stream_lines(
    const Request& request, const std::function<bool(std::string_view)>& on_line);

}  // namespace lumra::llama::http
