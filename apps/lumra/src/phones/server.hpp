#pragma once

// The phone server: HTTP/1.1 (lan/http.hpp) over TLS on the local network, one request per
// connection, small limits, a whole-request deadline, every address behind the start's secret and
// the server's own Host. The endpoints answer JSON; errors are short plain texts.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lumra/base/clock.hpp"
#include "lumra/base/json.hpp"
#include "lumra/base/poisonable.hpp"
#include "lumra/engine/listen/audio.hpp"
#include "nearby/lan/http.hpp"
#include "nearby/lan/lan.hpp"
#include "nearby/lan/peers.hpp"
#include "phones/certificate.hpp"
#include "phones/events.hpp"
#include "phones/floor.hpp"
#include "phones/labels.hpp"
#include "phones/room.hpp"

namespace lumra::phones {

inline constexpr std::size_t kMostHeadBytes = 4096;  // blank line included
inline constexpr std::size_t kMostBodyBytes = 32'000;
inline constexpr std::size_t kMostConnections = 24;
inline constexpr auto kIoTimeout = std::chrono::seconds(4);
// However slowly a device sends, its request (handshake included) ends by then, so that
// trickling connections cannot hold every slot before any secret is checked.
inline constexpr auto kRequestDeadline = std::chrono::seconds(10);
inline constexpr auto kLongPoll = std::chrono::milliseconds(1500);

struct Shared {
  Shared(std::string secret, std::string host, Labels labels, Room room);

  const std::string secret;
  const std::string host;  // "192.168.1.20:51234"
  const std::string pc;    // the computer's name as phones see it
  const Labels labels;
  std::shared_ptr<TlsConfig> tls;
  std::shared_ptr<engine::listen::AudioFeed> feed;
  std::shared_ptr<std::atomic<bool>> server = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<base::Poisonable<std::string>> theme =
      std::make_shared<base::Poisonable<std::string>>("system");
  const base::Clock* clock = &base::real_clock();

  base::Poisonable<std::optional<std::string>> trusted_host;
  base::Poisonable<Room> room;
  base::Poisonable<Floor> floor;
  base::Poisonable<nearby::lan::Peers> admission{nearby::lan::Peers(40, 12, 4)};

  std::mutex events_mutex;  // guards events; wake waits on it
  std::condition_variable wake;
  Events events;

  std::atomic<bool> open{true};
  std::atomic<std::uint64_t> connections{0};
  std::atomic<std::uint64_t> changes{0};

  std::string theme_text();
  void peer_done(const nearby::lan::IpAddress& peer);
  // One entry per phone of the room: number, name, lang, status.
  base::Json phones();
  // The phone's floor status text.
  std::string status_of(std::uint32_t phone);
  // Queues an event and wakes the long polls.
  void queue_event(base::Json event);
  // Ends the long polls and forgets the queue.
  void close_events();
};

using Request = nearby::lan::http::Request;

struct Reply {
  std::string body;
  std::string_view status = "200 OK";
  std::string_view type = "text/plain; charset=utf-8";

  static Reply json(const base::Json& value);
  static Reply text(std::string_view status, std::string_view body);
  static Reply not_found() { return text("404 Not Found", "Not found"); }
  static Reply bad_request() { return text("400 Bad Request", "Bad request"); }
  static Reply forbidden() { return text("403 Forbidden", "Not a phone of this meeting"); }
};

using nearby::lan::http::ReadSome;

// A request, an error answer to send before a lingering close, or nothing (close).
struct ReadResult {
  std::optional<Request> request;
  std::optional<Reply> error;
};
ReadResult read_request(const ReadSome& read);

// The whole answer as written: the fixed head lines, then the body.
std::string frame(const Reply& reply);

// The value of the first query piece with this key, raw; "" when none.
inline std::string param(std::string_view query, std::string_view name) {
  return nearby::lan::http::query_value(query, name);
}

// The Host and secret checks, then the route.
Reply answer(const Request& request, Shared& shared, bool over_rate, base::Instant now);

// The computer's name for phones: the name (from the environment, else the system's host
// name) and the address.
std::string pc_name(std::string_view host);

// The endpoints.
Reply page(Shared& shared, bool via_name);
Reply join(Shared& shared, std::string_view query, std::string_view body, base::Instant now);
Reply hello(Shared& shared);
Reply audio(Shared& shared, std::string_view query, std::string_view body, base::Instant now);
Reply leave(Shared& shared, std::string_view query, base::Instant now);
Reply events(Shared& shared, std::string_view query, base::Instant now);
Reply captions(Shared& shared, std::string_view query, base::Instant now);

// mic.js, mic.css and tokens.css.
Reply static_file(std::string_view route);

// Serves one accepted connection and closes it.
void handle(int fd, Shared& shared, bool over_rate);

// Starts one connection's work; false when no thread could start.
using ConnectionStarter = std::function<bool(std::function<void()>)>;

// The accept loop on a bound, non-blocking listener, until `stop` is set. The caller
// closes the listener afterwards.
void serve(int listener, const std::shared_ptr<std::atomic<bool>>& stop,
           const std::shared_ptr<Shared>& shared, const ConnectionStarter& start);

}  // namespace lumra::phones
