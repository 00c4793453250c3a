#pragma once

// Every user of an equal configuration shares one running server through a hub, and
// every request of every user passes the hub's gate, so one request runs on the model
// at a time and captions go before drafts and background work.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "lumra/llama/server.hpp"

namespace lumra::llama {

using Instant = std::chrono::steady_clock::time_point;

// Turns given while a request waited: to its own class in lanes 0, 1, 2, then to the
// other class in lanes 0, 1, 2. Each stops at 65535.
using Passed = std::array<std::uint16_t, 6>;

inline constexpr std::uint8_t kCaptionLane = 0;
inline constexpr std::uint8_t kDraftLane = 1;
inline constexpr std::uint8_t kBackgroundLane = 2;

struct Waiter {
  std::uint64_t ticket = 0;
  Passed passed{};
  std::uint8_t lane = 0;
  bool yields = false;
};

struct Holder {
  std::uint8_t lane = 0;
  bool yields = false;
};

struct Turns {
  std::optional<Holder> holder;
  std::optional<std::uint64_t> granted;  // handed over, not yet collected
  Passed handed{};
  std::vector<Waiter> waiting;  // in arrival order
  std::uint64_t last_ticket = 0;

  // Queues a waiter and answers its ticket.
  std::uint64_t wait(std::uint8_t lane, bool yields);
};

class Gate;

// One request's turn; dropping it hands the turn on.
class Turn {
 public:
  Turn(Turn&& other) noexcept;
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  Turn& operator=(Turn&&) = delete;
  ~Turn();

  Instant arrived() const { return arrived_; }
  Instant entered() const { return entered_; }
  const Passed& passed() const { return passed_; }

 private:
  friend class Gate;
  Turn(Gate* gate, Instant arrived, Passed passed);
  Gate* gate_;
  Instant arrived_;
  Instant entered_;
  Passed passed_;
};

class Gate {
 public:
  // Lane 0; waits as long as needed.
  Turn enter(bool yields);
  // None when `until` gave up first; it is asked every 100 ms with the gate locked.
  std::optional<Turn> enter_until(std::uint8_t lane, bool yields, const Until& until);

  bool anyone_waiting();
  bool caption_waiting();
  // A copy, for tests and reports.
  Turns turns();

 private:
  friend class Turn;
  void release();
  Turn collect(std::unique_lock<std::mutex>& lk, Instant arrived);

  std::mutex mu_;
  std::condition_variable wake_;
  Turns turns_;
};

// How long this thread's requests waited behind others, between
// record_gate_timing and take_gate_timing.
struct GateTiming {
  Instant first_arrived;
  Duration waited{0};
  Duration served{0};
  std::uint32_t requests = 0;
  Passed passed{};
};
void record_gate_timing();
std::optional<GateTiming> take_gate_timing();

class Hub {
 public:
  explicit Hub(ServerConfig config) : config_(std::move(config)) {}

  const ServerConfig& config() const { return config_; }
  Gate& gate() { return gate_; }

  // The current server and its start number; starts one when there is none (or when
  // it stopped or exited), or replaces the one of generation `replace`. A caller that
  // `counts` becomes a user of the server it gets, under the lock.
  [[nodiscard]] std::expected<std::pair<std::shared_ptr<LlamaServer>, std::uint64_t>, Error> serve(
      std::optional<std::uint64_t> replace, const StopFlag& stop, bool counts = false);

  // Whether a server is there or being started.
  bool has_server();
  std::size_t users() const { return users_.load(); }
  // Holds of the warm keeper, which keep the server between sessions.
  void keep() { ++kept_; }
  void let_go();
  // Kills the server unless another handle or the warm keeper needs it.
  void stop_if_alone();

 private:
  friend class SharedServer;

  struct Running {
    std::shared_ptr<LlamaServer> server;
    std::uint64_t generation = 0;
    std::uint64_t starts = 0;
    bool starting = false;
    bool stopped = false;  // `server` was stopped and must not be handed out
  };

  ServerConfig config_;
  std::mutex mu_;
  std::condition_variable changed_;
  Running running_;
  Gate gate_;
  std::atomic<std::size_t> users_{0};
  std::atomic<std::size_t> kept_{0};
};

class SharedStopper {
 public:
  explicit SharedStopper(std::weak_ptr<Hub> hub) : hub_(std::move(hub)) {}
  // Kills the server when the hub lives, at most one handle is left and the warm
  // keeper does not hold it.
  void stop() const;

 private:
  std::weak_ptr<Hub> hub_;
};

class SharedServer;

class Restarter {
 public:
  Restarter(std::shared_ptr<Hub> hub, std::uint64_t generation, bool yields)
      : hub_(std::move(hub)), generation_(generation), yields_(yields) {}
  // Of several restarters of one failed server only the first restarts it.
  [[nodiscard]] std::expected<SharedServer, Error> restart(const StopFlag& stop) const;

 private:
  std::shared_ptr<Hub> hub_;
  std::uint64_t generation_;
  bool yields_;
};

// One user's handle on a shared server.
class SharedServer final : public Chat {
 public:
  [[nodiscard]] static std::expected<SharedServer, Error> join(const ServerConfig& config,
                                                               bool yields, const StopFlag& stop);
  // On a private hub that nobody else can join.
  [[nodiscard]] static std::expected<SharedServer, Error> start(const ServerConfig& config,
                                                                const StopFlag& stop);
  // A listed hub of an equal configuration has a server or is starting one.
  static bool running(const ServerConfig& config);

  SharedServer(SharedServer&& other) noexcept;
  SharedServer& operator=(SharedServer&&) = delete;
  SharedServer(const SharedServer&) = delete;
  SharedServer& operator=(const SharedServer&) = delete;
  ~SharedServer() override;

  SharedStopper stopper() const { return SharedStopper(hub_); }
  Restarter restarter() const { return Restarter(hub_, generation_, yields_); }
  [[nodiscard]] std::expected<void, Error> check() { return server_->check(); }
  std::optional<Backend> backend() const { return server_->backend(); }
  std::optional<float> generation_speed() { return server_->generation_speed(); }
  const std::shared_ptr<LlamaServer>& server() const { return server_; }
  const std::shared_ptr<Hub>& hub() const { return hub_; }
  std::uint64_t generation() const { return generation_; }
  bool yields() const { return yields_; }

  [[nodiscard]] Answer chat(Messages messages, std::uint32_t max_tokens) override;
  [[nodiscard]] Answer chat_streaming(Messages messages, std::uint32_t max_tokens,
                                      const OnPiece& on_piece) override;
  [[nodiscard]] Answer chat_draft(Messages messages, std::uint32_t max_tokens,
                                  const Until& until) override;
  [[nodiscard]] MaybeAnswer chat_on_device_until(Messages messages, std::uint32_t max_tokens,
                                                 const Until& until) override;
  [[nodiscard]] MaybeAnswer chat_on_device_holding(Messages messages, std::uint32_t max_tokens,
                                                   const Until& until) override;

 private:
  friend class Restarter;
  SharedServer(std::shared_ptr<Hub> hub, std::shared_ptr<LlamaServer> server,
               std::uint64_t generation, bool yields)
      : hub_(std::move(hub)),
        server_(std::move(server)),
        generation_(generation),
        yields_(yields) {}
  [[nodiscard]] static std::expected<SharedServer, Error> serve_on(
      std::shared_ptr<Hub> hub, bool yields, std::optional<std::uint64_t> replace,
      const StopFlag& stop);

  std::shared_ptr<Hub> hub_;
  std::shared_ptr<LlamaServer> server_;
  std::uint64_t generation_ = 0;
  bool yields_ = false;
};

}  // namespace lumra::llama
