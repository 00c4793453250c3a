#pragma once

// Realtime cloud recognition: the listening pipeline feeds a stream the same 16 kHz
// audio as its local recogniser and asks it which words were heard in a span and
// where the speech ended. A worker thread keeps a WebSocket session to the service
// open and places its answers on the engine's audio timeline.
//
// Positions are sample counts at 16 000 Hz since the session's audio began.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lumra/base/channel.hpp"
#include "lumra/base/clock.hpp"
#include "lumra/base/json.hpp"
#include "lumra/cloud/stream.hpp"
#include "lumra/cloud/tokens.hpp"

namespace lumra::cloud::soniox {

using Error = translate::translator::Error;
using Position = std::uint64_t;
using namespace std::chrono_literals;

inline constexpr std::string_view kRealtimeUrl = "wss://stt-rt.soniox.com/transcribe-websocket";

struct RealtimeConfig {
  std::string url{kRealtimeUrl};
  std::vector<std::string> language_hints;
  std::chrono::milliseconds connect_timeout = 3s;
  std::chrono::milliseconds chunk = 100ms;
  std::chrono::milliseconds longest_wait = 2s;
  std::chrono::milliseconds lead = 500ms;
  std::chrono::milliseconds finalize_gap = 1s;
  std::chrono::milliseconds keepalive_every = 10s;
  std::chrono::milliseconds refresh_before = 30s;
  std::chrono::milliseconds first_backoff = 30s;
  std::chrono::milliseconds max_backoff = 300s;
  std::optional<std::chrono::milliseconds> endpoint_delay;
  // Certificates trusted instead of the system's (PEM); empty for the system's.
  std::string ca_pem;
};

struct Piece {
  std::string text;  // leading spaces kept
  Position at = 0;   // the token's end
  std::optional<std::pair<Position, Position>> span;
  std::optional<std::string> language;

  Position key() const { return span ? span->first : at; }
  bool operator==(const Piece&) const = default;
};

struct State {
  std::deque<Piece> finals;
  std::vector<Piece> partial;
  Position sent = 0;
  Position final_to = 0;
  Position finalize_to = 0;
  Position taken_to = 0;
  std::optional<Position> since;
  std::uint64_t session = 0;
  std::deque<Position> endpoints;
  Position forced_to = 0;

  // Whether the "." at finals[i] closes an abbreviation or an initial.
  bool after_abbreviation(std::size_t i) const;
  // The first sentence end in `finals` after `from` and at or before `to`.
  std::optional<Position> sentence_end(Position from, Position to) const;
};

struct Shared {
  std::mutex mu;
  State state;
  std::condition_variable changed;
  std::atomic<bool> stop{false};
};

struct Status {
  enum class Kind { Streaming, Failed };
  Kind kind = Kind::Streaming;
  std::string text;  // the failure's display text
  bool operator==(const Status&) const = default;
};

using OnStatus = std::function<void(const Status&)>;
using Audio = std::pair<Position, std::vector<float>>;

// The JSON start message of a session.
base::Json start_message(const std::string& model, const std::vector<std::string>& hints,
                         std::optional<std::chrono::milliseconds> endpoint_delay);

// 16-bit little-endian PCM of the samples: limited to [-1, 1], times 32767, truncated.
std::string pcm16(std::span<const float> samples);

class Worker {
 public:
  Worker(RealtimeConfig config, std::shared_ptr<tokens::Tokens> tokens,
         std::shared_ptr<Shared> shared, OnStatus on_status,
         const base::Clock& clock = base::real_clock());
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  // Until the handle stops it or the audio channel closes.
  void run(base::Receiver<Audio>& audio);

 private:
  [[nodiscard]] std::expected<stream::Session, Error> open();
  void started(stream::Session session);
  void failed(const Error& error);
  void send();
  void tell(Status status);
  void answer(const base::Json& value);
  void words(const base::Json& value);
  Position position_of(std::uint64_t ms) const;

  std::optional<stream::Session> session_;
  RealtimeConfig config_;
  std::shared_ptr<tokens::Tokens> tokens_;
  std::shared_ptr<Shared> shared_;
  OnStatus on_status_;
  const base::Clock* clock_;
  std::vector<float> pending_;
  Position pending_at_ = 0;
  std::uint64_t streamed_ = 0;
  std::vector<std::pair<std::uint64_t, Position>> timeline_;
  std::deque<Position> asked_;
  Position finalized_to_ = 0;
  Position heard_to_ = 0;
  std::optional<Status> told_;
  base::Instant next_open_, next_renew_;
  base::Duration backoff_;
  base::Instant last_sent_;
  std::optional<base::Instant> last_finalize_;
};

// The engine's handle of one stream; dropping it stops and joins the worker.
class Realtime {
 public:
  [[nodiscard]] static std::unique_ptr<Realtime> start(RealtimeConfig config,
                                                       std::shared_ptr<tokens::Tokens> tokens,
                                                       OnStatus on_status);
  ~Realtime();
  Realtime(const Realtime&) = delete;
  Realtime& operator=(const Realtime&) = delete;

  void feed(Position at, std::span<const float> samples);
  // Pieces heard from about `from` on; with `wait`, those before `to`, after waiting
  // a bounded time for final text up to `to`.
  std::optional<std::vector<Piece>> heard(Position from, Position to, bool wait);
  bool streaming();
  void forget();
  bool rough() const { return false; }
  // Where the speech in the span after `from` up to and including `to` ended.
  std::optional<Position> ended(Position from, Position to);
  void took(Position at);

  const std::shared_ptr<Shared>& shared() const { return shared_; }

 private:
  Realtime() = default;
  base::Sender<Audio> audio_;
  std::shared_ptr<Shared> shared_;
  std::optional<std::jthread> worker_;
  std::chrono::milliseconds longest_wait_{};
  std::chrono::milliseconds lead_{};
};

}  // namespace lumra::cloud::soniox
