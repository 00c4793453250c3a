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

std::expected<Response, std::string> send(const Request& request) {
  auto answer = open(request);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto body = answer->read_all();
  if (!body) return std::unexpected(std::move(body.error()));
  return Response{status_of(*answer), std::move(*body)};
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
