#pragma once

// The nearby server: plain HTTP/1.1 on the local network (lan/http.hpp), one request per
// connection, read within 3 s and small limits, checked against the sharing's secret and
// host, routed by the sharing's mode and answered with fixed headers. Anything it does
// not understand is closed without an answer.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lumra/base/error.hpp"
#include "nearby/lan/http.hpp"
#include "nearby/lan/lan.hpp"
#include "nearby/talk.hpp"

namespace lumra::nearby {

struct Shared;

inline constexpr std::size_t kMostHead = 4096;
inline constexpr std::size_t kMostBody = 1024;

using Socket = lan::http::Socket;
using Request = lan::http::Request;

struct Answer {
  std::string body;
  std::string status;  // "200 OK"
  std::string type;
};

// One request from a connected socket, or nothing when the connection is to be closed
// without an answer (too slow, too large, malformed).
std::optional<Request> read_request(int fd, const lan::IpAddress& peer);
// The header block and the body, as written.
std::string frame(const Answer& answer);
// The checks and the routes of the sharing's mode.
Answer respond(Shared& shared, const Request& request, bool over_rate);
// Reads, answers and closes one connection.
void handle(Socket connection, const lan::IpAddress& peer, Shared& shared, bool over_rate);

using lan::http::query_value;
// "+" and digits only, within 64 bits; nothing otherwise.
std::optional<std::uint64_t> query_number(std::string_view query, std::string_view key);

// Runs one connection's work on a thread of its own; the failure when none can start.
using ConnectionStarter = std::function<std::expected<void, base::Error>(std::function<void()>)>;
using WatchingCallback = std::function<void(const Watching&)>;

// The accept loop, until `stop` is set. A connection whose thread cannot start is
// dropped and the loop serves on.
void serve(Socket listener, std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<Shared> shared,
           WatchingCallback watching, ConnectionStarter start);

}  // namespace lumra::nearby
