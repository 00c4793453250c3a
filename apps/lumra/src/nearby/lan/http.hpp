#pragma once

// The HTTP/1.1 both local servers speak: one request a connection, read and parsed within
// a server's limits, one answer with fixed head lines, then the close. Here too the accept
// loop they share: which peers may connect at all, the admission table's word, and the
// count of connections being served, each given back when its connection ends.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "lumra/base/atomic_file.hpp"
#include "nearby/lan/lan.hpp"
#include "nearby/lan/peers.hpp"

namespace lumra::nearby::lan::http {

// A socket, closed with its owner.
using Socket = base::Fd;

struct Request {
  std::string method;
  std::string target;
  std::string host;                            // the first Host field; "" when none
  std::map<std::string, std::string> headers;  // names lower-cased, the first value of each
  std::string body;
  IpAddress peer;
};

struct Limits {
  std::size_t head = 4096;  // the request line and the fields, blank line included
  std::size_t body = 0;
  // Field names of letters, digits and "-" only, none twice, none folded.
  bool plain_fields = false;
  // Bytes past the body, in what was read with it, make the request bad.
  bool nothing_after = false;
};

enum class Refusal {
  Closed,     // the connection ended or went quiet first: nothing to answer
  Malformed,  // not an HTTP/1.0 or 1.1 request, or not UTF-8
  HeadTooLarge,
  BodyTooLarge,
  NoLength,  // a Transfer-Encoding: only Content-Length bodies are read
};

// Reads up to `most` bytes; 0 at the end, on an error or when too slow.
using ReadSome = std::function<std::size_t(char* into, std::size_t most)>;

// One request, its peer left empty. Reads what the request needs and what else came with
// its last read.
std::expected<Request, Refusal> read_request(const ReadSome& read, const Limits& limits);

// The value of the first query piece with this key, not decoded; "" when none.
std::string query_value(std::string_view query, std::string_view key);

// The head lines a server's answers carry besides their status, type and length.
struct Head {
  std::string_view cache;        // Cache-Control
  std::string_view permissions;  // Permissions-Policy; none when empty
  std::string_view policy;       // Content-Security-Policy
};

// The whole answer as written: the head, then the body; the connection closes after it.
std::string frame(std::string_view status, std::string_view type, std::string_view body,
                  const Head& head);

// Whether a peer may connect at all: private IPv4, IPv4 loopback, or ::1.
bool allowed_peer(const IpAddress& peer);

// What the accept loop asks of a server.
struct Door {
  std::atomic<std::uint64_t>* serving = nullptr;  // connections being served
  std::uint64_t most = 0;
  std::function<Admission(const IpAddress&)> admit;
  // A connection the admission table let in has ended.
  std::function<void(const IpAddress&)> left;
};

// A connection's place among those being served; given back once, at the latest when the
// slot goes.
class Slot {
 public:
  Slot(std::shared_ptr<const Door> door, const IpAddress& peer)
      : door_(std::move(door)), peer_(peer) {}
  Slot(Slot&& o) noexcept : door_(std::move(o.door_)), peer_(o.peer_) {}
  Slot& operator=(Slot&&) = delete;
  ~Slot() { release(); }
  void release();

 private:
  std::shared_ptr<const Door> door_;
  IpAddress peer_;
};

struct Admitted {
  Socket socket;
  IpAddress peer;
  bool over_rate = false;
  Slot slot;
};

// Starts the work of one admitted connection, which releases its slot when it is done.
// A connection whose work cannot start is dropped with the last reference to it.
using Starter = std::function<void(std::shared_ptr<Admitted>)>;

// Accepts on a non-blocking listener until `stop` is set, waiting `idle` for the next
// connection when none is there; `each_turn`, when given, runs after every try.
void accept_loop(int listener, const std::atomic<bool>& stop, std::shared_ptr<const Door> door,
                 std::chrono::milliseconds idle, const Starter& start,
                 const std::function<void()>& each_turn = {});

}  // namespace lumra::nearby::lan::http
