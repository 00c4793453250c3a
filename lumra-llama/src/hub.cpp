#include "lumra/llama/hub.hpp"

#include <algorithm>

#include "lumra/base/error.hpp"

namespace lumra::llama {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void bump(std::uint16_t& c) {
  if (c < 65535) ++c;
}

void add(std::uint16_t& c, std::uint16_t by) {
  c = static_cast<std::uint16_t>(std::min<std::uint32_t>(65535u, std::uint32_t{c} + by));
}

std::size_t slot_for(bool yields, const Holder& h) { return (yields == h.yields ? 0 : 3) + h.lane; }

struct Shared {
  std::mutex mu;
  std::vector<std::weak_ptr<Hub>> hubs;
};

Shared& shared() {
  static Shared s;
  return s;
}

enum class Recording { Off, Nothing, Noted };
thread_local Recording recording = Recording::Off;
thread_local GateTiming timing;

void note(const Turn& turn) {
  if (recording == Recording::Off) return;
  const auto waited = turn.entered() - turn.arrived();
  const auto served = Clock::now() - turn.entered();
  if (recording == Recording::Nothing) {
    timing = GateTiming{turn.arrived(), waited, served, 1, turn.passed()};
    recording = Recording::Noted;
    return;
  }
  timing.waited += waited;
  timing.served += served;
  ++timing.requests;
  for (std::size_t i = 0; i < 6; ++i) add(timing.passed[i], turn.passed()[i]);
}

}  // namespace

// --- gate ------------------------------------------------------------------------

std::uint64_t Turns::wait(std::uint8_t lane, bool yields) {
  Waiter w{++last_ticket, {}, lane, yields};
  if (holder) bump(w.passed[slot_for(yields, *holder)]);
  waiting.push_back(w);
  return w.ticket;
}

Turn::Turn(Gate* gate, Instant arrived, Passed passed)
    : gate_(gate), arrived_(arrived), entered_(Clock::now()), passed_(passed) {}

Turn::Turn(Turn&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)),
      arrived_(other.arrived_),
      entered_(other.entered_),
      passed_(other.passed_) {}

Turn::~Turn() {
  if (gate_) gate_->release();
}

void Gate::release() {
  std::lock_guard lk(mu_);
  Turns& t = turns_;
  if (t.waiting.empty()) {
    t.holder.reset();
    return;
  }
  auto next =
      std::min_element(t.waiting.begin(), t.waiting.end(), [](const Waiter& a, const Waiter& b) {
        return std::tuple(a.lane, a.yields, a.ticket) < std::tuple(b.lane, b.yields, b.ticket);
      });
  Waiter chosen = *next;
  t.waiting.erase(next);
  t.holder = Holder{chosen.lane, chosen.yields};
  for (Waiter& w : t.waiting) bump(w.passed[slot_for(w.yields, *t.holder)]);
  t.granted = chosen.ticket;
  t.handed = chosen.passed;
  wake_.notify_all();
}

Turn Gate::collect(std::unique_lock<std::mutex>& lk, Instant arrived) {
  (void)lk;
  turns_.granted.reset();
  Passed passed = std::exchange(turns_.handed, Passed{});
  return Turn(this, arrived, passed);
}

Turn Gate::enter(bool yields) {
  const Instant arrived = Clock::now();
  std::unique_lock lk(mu_);
  if (!turns_.holder) {
    turns_.holder = Holder{kCaptionLane, yields};
    return Turn(this, arrived, Passed{});
  }
  const std::uint64_t ticket = turns_.wait(kCaptionLane, yields);
  wake_.wait(lk, [&] { return turns_.granted == ticket; });
  return collect(lk, arrived);
}

std::optional<Turn> Gate::enter_until(std::uint8_t lane, bool yields, const Until& until) {
  const Instant arrived = Clock::now();
  std::unique_lock lk(mu_);
  if (until && until()) return std::nullopt;
  if (!turns_.holder) {
    turns_.holder = Holder{lane, yields};
    return Turn(this, arrived, Passed{});
  }
  const std::uint64_t ticket = turns_.wait(lane, yields);
  for (;;) {
    if (until && until()) {
      if (turns_.granted == ticket) {
        Turn t = collect(lk, arrived);
        lk.unlock();
        return std::nullopt;  // `t` goes here, handing the turn on
      }
      std::erase_if(turns_.waiting, [&](const Waiter& w) { return w.ticket == ticket; });
      return std::nullopt;
    }
    if (turns_.granted == ticket) return collect(lk, arrived);
    wake_.wait_for(lk, 100ms);
  }
}

bool Gate::anyone_waiting() {
  std::lock_guard lk(mu_);
  return !turns_.waiting.empty();
}

bool Gate::caption_waiting() {
  std::lock_guard lk(mu_);
  return std::any_of(turns_.waiting.begin(), turns_.waiting.end(),
                     [](const Waiter& w) { return w.lane == kCaptionLane; });
}

Turns Gate::turns() {
  std::lock_guard lk(mu_);
  return turns_;
}

void record_gate_timing() {
  recording = Recording::Nothing;
  timing = {};
}

std::optional<GateTiming> take_gate_timing() {
  std::optional<GateTiming> out;
  if (recording == Recording::Noted) out = timing;
  recording = Recording::Off;
  return out;
}

// --- hub -------------------------------------------------------------------------

std::expected<std::pair<std::shared_ptr<LlamaServer>, std::uint64_t>, Error> Hub::serve(
    std::optional<std::uint64_t> replace, const StopFlag& stop, bool counts) {
  std::unique_lock lk(mu_);
  if (stop.load()) return std::unexpected(Error::stopped());
  for (;;) {
    Running& r = running_;
    if (!r.starting) {
      // A stopped or ended server is no server: the next caller starts a new one.
      const bool usable = r.server && !r.stopped && !r.server->ended();
      const bool replacing = r.server && replace && *replace == r.generation;
      if (usable && !replacing) {
        if (counts) ++users_;
        return std::pair(r.server, r.generation);
      }
      break;
    }
    changed_.wait_for(lk, 100ms);
    if (stop.load()) return std::unexpected(Error::stopped());
  }
  std::shared_ptr<LlamaServer> old = std::exchange(running_.server, nullptr);
  running_.stopped = false;
  running_.starting = true;
  lk.unlock();
  if (old) old->stopper().stop();
  old.reset();
  std::expected<std::shared_ptr<LlamaServer>, Error> started =
      std::unexpected(Error::server("the start did not finish"));
  try {
    started = LlamaServer::start_unless(config_, stop);
  } catch (...) {
    // A start that throws must not leave the others waiting for it forever.
    lk.lock();
    running_.starting = false;
    changed_.notify_all();
    throw;
  }
  lk.lock();
  running_.starting = false;
  changed_.notify_all();
  if (!started) return std::unexpected(std::move(started).error());
  ++running_.starts;
  running_.server = *started;
  running_.generation = running_.starts;
  if (counts) ++users_;
  return std::pair(running_.server, running_.generation);
}

bool Hub::has_server() {
  std::lock_guard lk(mu_);
  return running_.server || running_.starting;
}

void Hub::let_go() {
  std::size_t k = kept_.load();
  while (k > 0 && !kept_.compare_exchange_weak(k, k - 1)) {
  }
}

void Hub::stop_if_alone() {
  ServerStopper parts;
  {
    // Under the lock, so a user joining now either counts already or gets a new server.
    std::lock_guard lk(mu_);
    if (users_.load() > 1 || kept_.load() > 0 || !running_.server) return;
    parts = running_.server->stopper();
    running_.stopped = true;
  }
  parts.stop();
}

void SharedStopper::stop() const {
  if (auto hub = hub_.lock()) hub->stop_if_alone();
}

// --- handles ---------------------------------------------------------------------

std::expected<SharedServer, Error> SharedServer::serve_on(std::shared_ptr<Hub> hub, bool yields,
                                                          std::optional<std::uint64_t> replace,
                                                          const StopFlag& stop) {
  LUMRA_TRY(served, hub->serve(replace, stop, true));
  return SharedServer(std::move(hub), std::move(served->first), served->second, yields);
}

std::expected<SharedServer, Error> SharedServer::join(const ServerConfig& config, bool yields,
                                                      const StopFlag& stop) {
  std::shared_ptr<Hub> hub;
  {
    std::lock_guard lk(shared().mu);
    auto& hubs = shared().hubs;
    std::erase_if(hubs, [](const std::weak_ptr<Hub>& w) { return w.expired(); });
    for (const auto& w : hubs) {
      auto h = w.lock();
      if (h && h->config() == config) {
        hub = std::move(h);
        break;
      }
    }
    if (!hub) {
      hub = std::make_shared<Hub>(config);
      hubs.push_back(hub);
    }
  }
  return serve_on(std::move(hub), yields, std::nullopt, stop);
}

std::expected<SharedServer, Error> SharedServer::start(const ServerConfig& config,
                                                       const StopFlag& stop) {
  return serve_on(std::make_shared<Hub>(config), false, std::nullopt, stop);
}

bool SharedServer::running(const ServerConfig& config) {
  std::lock_guard lk(shared().mu);
  for (const auto& w : shared().hubs) {
    auto h = w.lock();
    if (h && h->config() == config) return h->has_server();
  }
  return false;
}

std::expected<SharedServer, Error> Restarter::restart(const StopFlag& stop) const {
  return SharedServer::serve_on(hub_, yields_, generation_, stop);
}

SharedServer::SharedServer(SharedServer&& other) noexcept
    : hub_(std::move(other.hub_)),
      server_(std::move(other.server_)),
      generation_(other.generation_),
      yields_(other.yields_) {}

SharedServer::~SharedServer() {
  if (hub_) --hub_->users_;
}

namespace {

// A caption-lane request: waits as long as it takes, then runs and is noted.
template <class F>
auto in_caption_lane(Gate& gate, bool yields, F&& call) {
  Turn turn = gate.enter(yields);
  auto r = call();
  note(turn);
  return r;
}

}  // namespace

Answer SharedServer::chat(Messages messages, std::uint32_t max_tokens) {
  return in_caption_lane(hub_->gate(), yields_,
                         [&] { return server_->chat(messages, max_tokens); });
}

Answer SharedServer::chat_streaming(Messages messages, std::uint32_t max_tokens,
                                    const OnPiece& on_piece) {
  return in_caption_lane(hub_->gate(), yields_,
                         [&] { return server_->chat_streaming(messages, max_tokens, on_piece); });
}

MaybeAnswer SharedServer::chat_on_device_holding(Messages messages, std::uint32_t max_tokens,
                                                 const Until& until) {
  return in_caption_lane(hub_->gate(), yields_, [&] {
    return server_->chat_on_device_until(messages, max_tokens, until);
  });
}

Answer SharedServer::chat_draft(Messages messages, std::uint32_t max_tokens, const Until& until) {
  const auto gave_way = [] {
    return std::unexpected(Error::request("draft gave way to a caption"));
  };
  auto turn = hub_->gate().enter_until(kDraftLane, yields_, until);
  if (!turn) return gave_way();
  Gate& gate = hub_->gate();
  // Alone on the hub a draft follows only its caller; shared, it gives way to captions.
  Until inner = hub_->users() <= 1 ? until : Until([&gate] { return gate.caption_waiting(); });
  auto r = server_->chat_on_device_until(messages, max_tokens, inner);
  note(*turn);
  LUMRA_TRY(answer, std::move(r));
  if (!*answer) return gave_way();
  return std::move(**answer);
}

MaybeAnswer SharedServer::chat_on_device_until(Messages messages, std::uint32_t max_tokens,
                                               const Until& until) {
  auto turn = hub_->gate().enter_until(kBackgroundLane, yields_, until);
  if (!turn) return std::optional<std::string>();
  Gate& gate = hub_->gate();
  auto r = server_->chat_on_device_until(
      messages, max_tokens, [&] { return (until && until()) || gate.anyone_waiting(); });
  note(*turn);
  return r;
}

}  // namespace lumra::llama
