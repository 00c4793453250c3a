#pragma once

// A blocking WebSocket client (ws and wss): every wait is bounded, and a read that did
// not finish in time stays pending for the next call, so polling with a short deadline
// never tears a frame.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumra::platform::net::ws {

using Deadline = std::chrono::steady_clock::time_point;

struct [[nodiscard]] ConnectError {
  enum class Kind {
    BadUrl,  // not a ws or wss URL
    NoHost,
    InTheClear,   // a credential over a plain connection to another machine
    Resolve,      // text: the resolver's
    NotFound,     // no address
    Connect,      // text: the system's
    Status,       // the server answered with an HTTP status instead; text: the library's
    Interrupted,  // the handshake did not finish in time
    Handshake,    // text: the TLS or WebSocket library's
  };
  Kind kind;
  std::string text;
  unsigned status = 0;
};

struct Read {
  enum class Kind {
    Message,
    TimedOut,    // nothing before the deadline
    Closed,      // the connection ended without a close message
    CloseFrame,  // the peer closed: code and reason
    Failed,      // text: the library's
  };
  Kind kind = Kind::TimedOut;
  bool text = false;
  std::string data;
  std::uint16_t code = 0;
  std::string reason;
  std::string error;
};

struct Target {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;  // the URL's, else 80 for ws and 443 otherwise
  std::string path;        // with the query
};
// The parts a connection needs; BadUrl or NoHost when they are missing.
[[nodiscard]] std::expected<Target, ConnectError> target_of(const std::string& url);

struct Options {
  std::chrono::milliseconds connect{5000};    // the TCP connection
  std::chrono::milliseconds handshake{5000};  // each of the TLS and WebSocket handshakes
  std::vector<std::pair<std::string, std::string>> headers;  // on the upgrade request
  std::string ca_pem;  // certificates to trust instead of the system's (PEM)
  // Refuses a plain ws URL that does not lead to this machine.
  bool credential = false;
  // When it rises, whatever the connection waits for ends within a moment, as though
  // its deadline had come: a stopping caller never waits on a stalled peer.
  const std::atomic<bool>* stop = nullptr;
};

class Conn {
 public:
  virtual ~Conn() = default;
  [[nodiscard]] static std::expected<std::unique_ptr<Conn>, ConnectError> open(
      const std::string& url, const Options& options);

  [[nodiscard]] virtual Read read(Deadline deadline) = 0;
  // The library's error text on failure. A write cut off by its deadline (or the stop)
  // drops the connection, since part of the frame may have gone out.
  [[nodiscard]] virtual std::expected<void, std::string> write(std::string_view data, bool text,
                                                               Deadline deadline) = 0;
  // Sends a close message, waits at most `wait` for it to go out (not for the reply),
  // then drops the connection.
  virtual void close(std::chrono::milliseconds wait) = 0;
};

}  // namespace lumra::platform::net::ws
