#pragma once

// The rehearsal coach: at most one practice session for the whole program, its model
// requests through the shared local model server, its expiry after five minutes and its
// suspension when a meeting starts. The session lock is held only for short checks and
// updates, never while the model works; a session's lease lock comes after it.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lumra/base/clock.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/engine/core/config.hpp"
#include "lumra/translate/translator/chat.hpp"
#include "meeting/rehearsal/coach.hpp"

namespace lumra::meeting::rehearsal {

using engine::core::EngineConfig;
using ServerConfig = engine::core::ServerConfig;
using Server = std::shared_ptr<translate::translator::Chat>;
using StopFlag = std::atomic<bool>;
using Stop = std::shared_ptr<StopFlag>;

// The local model server as the coach reaches it.
struct Model {
  // A server of an equal configuration runs now.
  std::function<bool(const ServerConfig&)> running;
  // Joins (or starts) the shared server; gives up when `abort` is raised.
  std::function<std::expected<Server, std::string>(const ServerConfig&, const StopFlag& abort)>
      join;
};
// The process-wide shared servers, joined as background work.
Model shared_model();

// A session's hold on the model server: taken on its first request, kept for the later
// ones, and given back on a thread of its own once the session goes.
class ModelLease {
 public:
  explicit ModelLease(std::shared_ptr<base::Crew> drops) : drops_(std::move(drops)) {}
  ModelLease(const ModelLease&) = delete;
  ModelLease& operator=(const ModelLease&) = delete;
  ~ModelLease() { close(); }

  bool closed() const { return closed_.load(); }
  // Never gives out a server again; the one held is let go off the caller's thread.
  void close();
  Server held();
  // Stores `server` unless the lease closed meanwhile; false then.
  bool hold(Server server);
  // Forgets `server` when it is still the one held, so the next request joins again.
  void forget(const Server& server);

 private:
  void drop(Server server);

  std::atomic<bool> closed_{false};
  std::mutex mu_;  // guards server_
  Server server_;
  std::shared_ptr<base::Crew> drops_;
};

struct Session {
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // Whoever drops it stops its request and gives its server back.
  ~Session() {
    if (stop) stop->store(true);
    if (lease) lease->close();
  }

  std::string scenario;
  std::string language;
  std::vector<std::string> questions;
  std::vector<std::string> answers;
  std::vector<Json> feedback;
  base::Instant deadline;
  Stop stop;
  std::shared_ptr<ModelLease> lease;
  std::uint64_t id = 0;
  std::uint64_t generation = 1;
};

class Rehearsal {
 public:
  // What the coach needs of the program; each is looked up when called.
  class Surroundings {
   public:
    virtual ~Surroundings() = default;
    // The configuration the coach's model runs with, local parts only, or
    // "models-missing".
    virtual std::expected<EngineConfig, Code> config() = 0;
    // A meeting runs or is carried from one run to the next.
    virtual bool meeting_on() = 0;
    // A live session's run exists.
    virtual bool engine_exists() = 0;
    // The configuration's models fit beside those already in memory.
    virtual bool fits(const EngineConfig& config) = 0;
    // To the rehearsal window alone.
    virtual void emit(const std::string& event, const Json& payload) = 0;
  };
  // The page's refusal is {code, id, generation}.
  using Reply = std::expected<Json, Json>;

  explicit Rehearsal(std::shared_ptr<Surroundings> around, Model model = shared_model(),
                     const base::Clock& clock = base::real_clock());
  ~Rehearsal();
  Rehearsal(const Rehearsal&) = delete;
  Rehearsal& operator=(const Rehearsal&) = delete;

  // Each blocks until its model request is done.
  Reply start(std::uint64_t id, const std::string& scenario, const std::string& language);
  Reply answer(std::uint64_t id, const std::string& answer);
  void stop();
  // Suspends the session; until the answer is called no session can be installed.
  std::function<void()> meeting_start();

  // For tests: the installed session's id, if any.
  std::optional<std::uint64_t> session_id();

 private:
  struct State {
    std::mutex mu;  // guards session
    std::unique_ptr<Session> session;
    std::atomic<std::uint64_t> meeting_starts{0};
  };
  struct Ticket {
    Json input;
    Kind kind = Kind::Questions;
    base::Instant deadline;
    Stop stop;
    std::uint64_t id = 0;
    std::uint64_t generation = 0;
  };

  Coded<Json> start_session(std::uint64_t id, const std::string& scenario,
                            const std::string& language);
  Coded<Json> answer_session(std::uint64_t id, const std::string& answer);
  Coded<void> install(std::unique_ptr<Session> session);
  void expire_session(std::uint64_t id, base::Instant deadline);
  Coded<Json> request(const Ticket& t);
  Coded<Json> run_model_request(ModelLease& lease, const Ticket& t, base::Instant attempt,
                                const EngineConfig& config);
  Coded<Server> acquire(ModelLease& lease, const Ticket& t, base::Instant attempt,
                        const EngineConfig& config);
  Coded<Json> generate_waiting(const Server& server, const Ticket& t, base::Instant attempt);
  // Waits `pause` (not past `attempt`), asking after the stop flag and the clock.
  std::optional<Code> pause(base::Duration pause, const Ticket& t, base::Instant attempt);
  std::optional<Code> interrupted(const StopFlag& stop, base::Instant deadline) const;
  bool meeting_on() const { return around_->meeting_on(); }
  Json state_json(const Session& s, std::uint64_t generation) const;
  Reply synchronize(std::uint64_t id, Coded<Json> result);

  std::shared_ptr<Surroundings> around_;
  Model model_;
  const base::Clock& clock_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::shared_ptr<base::Crew> drops_ = std::make_shared<base::Crew>();
  // Each session's expiry; the last member, so its threads end first.
  base::Crew expiries_;
};

}  // namespace lumra::meeting::rehearsal
