#include "http.hpp"

#include <fmt/format.h>

#include "lumra/platform/net/http.hpp"

namespace lumra::llama::http {
namespace {

namespace net = platform::net::http;

[[nodiscard]] std::expected<net::Answer, std::string> open(const Request& r) {
  net::Limits limits;
  limits.connect = std::nullopt;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(r.timeout).count();
  limits.total = std::chrono::milliseconds(ms > 0 ? ms : 1);
  limits.direct = true;
  // A connection of its own for each request.
  const net::Agent agent(std::move(limits));
  if (!r.post) return agent.get(r.url, r.headers);
  std::vector<std::string> headers = r.headers;
  headers.emplace_back("Content-Type: application/json");
  return agent.post(r.url, headers, r.body);
}

Status status_of(const net::Answer& answer) { return {answer.status(), answer.reason()}; }

}  // namespace

std::string Status::text() const {
  if (reason.empty()) return fmt::format("{}", code);
  return fmt::format("{} {}", code, reason);
}

std::string longer_than(std::size_t most) {
  return fmt::format("the answer is longer than {} bytes", most);
}

std::expected<Response, std::string> send(const Request& request, std::size_t most) {
  auto answer = open(request);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (most == 0) {
    auto body = answer->read_all();
    if (!body) return std::unexpected(std::move(body.error()));
    return Response{status_of(*answer), std::move(*body)};
  }
  Response r{status_of(*answer), {}};
  char buf[8192];
  for (;;) {
    auto n = answer->read(buf);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) return r;
    // Read no further than the bound: a runaway answer is refused, never held whole.
    if (*n > most - r.body.size()) return std::unexpected(longer_than(most));
    r.body.append(buf, *n);
  }
}

std::expected<Streamed, std::string> stream_lines(
    const Request& request, const std::function<bool(std::string_view)>& on_line) {
  auto answer = open(request);
  if (!answer) return std::unexpected(std::move(answer.error()));
  const Status status = status_of(*answer);
  // Lines are read only from a 200 answer; anything else ends at its head.
  if (status.code != 200) return Streamed{status, StreamEnd::Finished};
  auto read = answer->read_lines(on_line);
  if (!read) return std::unexpected(std::move(read.error()));
  return Streamed{status, *read ? StreamEnd::Finished : StreamEnd::Stopped};
}

}  // namespace lumra::llama::http
