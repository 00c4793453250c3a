#include "lumra/engine/core/warm.hpp"

#include "lumra/base/thread.hpp"
#include "lumra/engine/core/loading.hpp"
#include "lumra/engine/core/recovery.hpp"

namespace lumra::engine::core {

struct WarmInner {
  // Without the crew of loads: a load that ends as the keeper's last holder would
  // otherwise end that crew from one of its own threads.
  std::shared_ptr<const Services> services;

  std::mutex held_mutex;
  SharedServer server;
  std::optional<warm::Kept> models;
  std::optional<base::Instant> deadline;
  std::uint64_t preparing = 0;
  std::uint64_t in_use = 0;
  std::uint64_t generation = 0;
  bool owned = true;  // false once the last handle from `make` has gone
  std::condition_variable settled;

  std::mutex keep_mutex;
  std::chrono::nanoseconds keep_for = std::chrono::seconds(600);

  std::mutex callback_mutex;
  std::function<void(WarmState)> on_change;

  // Last, so that its threads end before the rest goes.
  base::Crew crew;

  WarmState state_locked() const {
    if (preparing > 0) return WarmState::Preparing;
    if (server || models) return WarmState::Ready;
    return WarmState::Cold;
  }
};

namespace warm {

Key Key::of(const EngineConfig& config) {
  return Key{config.model_dir, config.spoken(), config.accelerator, config.family_in_force()};
}

bool Key::operator==(const Key& other) const {
  return family == other.family && kept::same_folder(folder, other.folder) &&
         language == other.language && accelerator == other.accelerator;
}

}  // namespace warm

std::string_view state_text(WarmState state) {
  switch (state) {
    case WarmState::Cold:
      return "cold";
    case WarmState::Preparing:
      return "preparing";
    case WarmState::Ready:
      return "ready";
  }
  return "cold";
}

namespace {

// Lowers the preparation count however the preparation ends.
class Prepared {
 public:
  explicit Prepared(Warm warm) : warm_(std::move(warm)) {}
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  ~Prepared() {
    {
      std::lock_guard lock(warm_.inner()->held_mutex);
      if (warm_.inner()->preparing > 0) --warm_.inner()->preparing;
    }
    warm_.changed();
  }

 private:
  Warm warm_;
};

void server_part(const Warm& warm, const EngineConfig& config, std::uint64_t generation) {
  if (config.same_language) return;
  warm.drop_other_server(config.server);
  if (warm.has_server(config.server)) return;
  const auto& join = warm.inner()->services->join_server;
  auto joined = join ? join(config.server) : std::nullopt;
  if (joined && *joined && warm.generation() == generation) warm.keep_server(**joined);
}

std::optional<Accelerator> prepare_recognizers(const Warm& warm, const EngineConfig& config,
                                               std::uint64_t generation) {
  auto& inner = *warm.inner();
  if (config.pooled()) return std::nullopt;
  if (warm.generation() != generation) return std::nullopt;
  auto key = warm::Key::of(config);
  std::lock_guard loads(recognizer_loads());
  std::optional<warm::Kept> dropped;
  {
    std::lock_guard lock(inner.held_mutex);
    if (inner.models && inner.models->main.first == key) return inner.models->accelerator;
    dropped = std::exchange(inner.models, std::nullopt);
  }
  dropped.reset();
  EventSender nobody;
  {
    auto [sender, receiver] = base::unbounded<Event>();
    nobody = std::move(sender);
  }
  auto loaded = load_recognizers(config, *inner.services, nobody, std::nullopt);
  if (!loaded) return std::nullopt;
  if (warm.generation() != generation) return std::nullopt;
  Accelerator accelerator = loaded->accelerator;
  if (auto kept = std::move(loaded->recognizers).into_kept()) {
    std::optional<warm::Kept> before;
    {
      std::lock_guard lock(inner.held_mutex);
      before = std::exchange(inner.models, std::move(kept));
    }
  }
  return accelerator;
}

void prepare_now(Warm warm, EngineConfig config, std::uint64_t generation) {
  std::optional<kept::Ticket> ticket;
  std::optional<Accelerator> check_on;
  {
    Prepared guard(warm);
    std::optional<Accelerator> accelerator;
    if (loads_apart(config)) {
      std::exception_ptr failed;
      auto server = base::spawn("lumra-prepare", "prepare", [&](std::stop_token) {
        try {
          server_part(warm, config, generation);
        } catch (...) {
          failed = std::current_exception();
        }
      });
      try {
        accelerator = prepare_recognizers(warm, config, generation);
      } catch (...) {
        server.join();
        throw;
      }
      server.join();
      if (failed) std::rethrow_exception(failed);
    } else {
      server_part(warm, config, generation);
      accelerator = prepare_recognizers(warm, config, generation);
    }
    if (accelerator && warm.generation() == generation) {
      Accelerator on = *accelerator;
      if (is_cpu(on) && !config.same_language && config.gpu_layered() &&
          !is_cpu(config.accelerator) &&
          !(config.microphone && config.microphone->on() && !config.microphone->lends)) {
        on = config.accelerator;
      }
      auto family = config.family_in_force();
      bool checks = !config.same_language &&
                    (family == Family::Parakeet || family == Family::System) && config.reverse &&
                    config.reverse->kind == ReverseSpeech::Kind::Model && check_for(config);
      if (checks) {
        ticket = warm.inner()->services->reverse->try_begin();
        if (ticket) {
          std::lock_guard lock(warm.inner()->held_mutex);
          if (warm.inner()->generation != generation) ticket.reset();
        }
        if (ticket) check_on = on;
      }
    }
  }
  if (ticket && check_on && warm.inner()->services->reverse_prepare) {
    auto family = config.family_in_force();
    warm.inner()->services->reverse_prepare(ReversePrepare{
        config.reverse, check_for(config), family == Family::Parakeet || family == Family::System,
        *check_on, std::move(*ticket)});
  }
}

}  // namespace

InUse::~InUse() {
  if (!inner_) return;
  bool last = false;
  {
    std::lock_guard lock(inner_->held_mutex);
    last = inner_->in_use <= 1;
    if (inner_->in_use > 0) --inner_->in_use;
  }
  if (last) Warm::make_from(inner_).keep_now();
}

struct Warm::Owners {
  explicit Owners(std::shared_ptr<WarmInner> held) : inner(std::move(held)) {}
  Owners(const Owners&) = delete;
  Owners& operator=(const Owners&) = delete;
  std::shared_ptr<WarmInner> inner;

  // Nobody can use what is kept from here on: a preparation under way drops what it
  // loads, nothing more is kept, and every thread of the keeper ends before the owner
  // goes on.
  ~Owners() {
    {
      std::lock_guard lock(inner->held_mutex);
      inner->owned = false;
      ++inner->generation;
      inner->deadline.reset();
    }
    inner->crew.join_all();
  }
};

Warm Warm::make(std::shared_ptr<const Services> services) {
  auto inner = std::make_shared<WarmInner>();
  auto own = std::make_shared<Services>(*services);
  own->loads.reset();
  inner->services = std::move(own);
  auto owners = std::make_shared<Owners>(inner);
  return Warm(std::move(inner), std::move(owners));
}

Warm Warm::make_from(std::shared_ptr<WarmInner> inner) { return Warm(std::move(inner), nullptr); }

void Warm::on_change(std::function<void(WarmState)> callback) const {
  std::lock_guard lock(inner_->callback_mutex);
  inner_->on_change = std::move(callback);
}

void Warm::set_keep(std::chrono::nanoseconds keep_for) const {
  {
    std::lock_guard lock(inner_->keep_mutex);
    inner_->keep_for = keep_for;
  }
  bool restart = false;
  {
    std::lock_guard lock(inner_->held_mutex);
    restart = inner_->in_use == 0 && inner_->deadline.has_value();
  }
  if (restart) keep_now();
}

WarmState Warm::state() const {
  std::lock_guard lock(inner_->held_mutex);
  return inner_->state_locked();
}

void Warm::changed() const {
  inner_->settled.notify_all();
  std::function<void(WarmState)> callback;
  {
    std::lock_guard lock(inner_->callback_mutex);
    callback = inner_->on_change;
  }
  if (!callback) return;
  callback(state());
}

void Warm::prepare(const EngineConfig& config) const {
  if (config.system) return;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(inner_->held_mutex);
    ++inner_->preparing;
    generation = inner_->generation;
  }
  changed();
  auto started = inner_->crew.start("lumra-prepare", "prepare",
                                    [self = make_from(inner_), config,
                                     generation](std::stop_token) {
                                      prepare_now(self, config, generation);
                                    });
  if (!started) {
    {
      std::lock_guard lock(inner_->held_mutex);
      if (inner_->preparing > 0) --inner_->preparing;
    }
    changed();
  }
}

InUse Warm::begin(const std::atomic<bool>& stop, const Tell& tell, bool same_language) const {
  std::unique_lock lock(inner_->held_mutex);
  ++inner_->in_use;
  inner_->deadline.reset();
  if (inner_->preparing > 0 && !stop.load()) {
    lock.unlock();
    if (!same_language) tell("translation model");
    tell("speech recognition");
    lock.lock();
  }
  auto& clock = *inner_->services->clock;
  while (inner_->preparing > 0 && !stop.load()) {
    clock.wait_until(lock, inner_->settled, clock.now() + std::chrono::milliseconds(100),
                     [&] { return inner_->preparing == 0 || stop.load(); });
  }
  return InUse(inner_);
}

bool Warm::holds(const warm::Key& key) const {
  std::lock_guard lock(inner_->held_mutex);
  return inner_->models && inner_->models->main.first == key;
}

std::optional<warm::Kept> Warm::take(const warm::Key& key) const {
  std::optional<warm::Kept> out;
  {
    std::lock_guard lock(inner_->held_mutex);
    out = std::exchange(inner_->models, std::nullopt);
  }
  if (out && out->main.first == key) return out;
  bool dropped = out.has_value();
  out.reset();
  if (dropped) changed();
  return std::nullopt;
}

void Warm::give_back(warm::Kept kept) const {
  kept.main.second->set_hints({});
  if (kept.fallback) kept.fallback->second->set_hints({});
  std::optional<warm::Kept> before;
  {
    std::lock_guard lock(inner_->held_mutex);
    before = std::exchange(inner_->models, std::move(kept));
  }
  before.reset();
  changed();
}

void Warm::give_back_if(std::uint64_t seen, warm::Kept kept) const {
  {
    std::lock_guard lock(inner_->held_mutex);
    if (inner_->generation != seen) return;
  }
  give_back(std::move(kept));
}

bool Warm::in_use() const {
  std::lock_guard lock(inner_->held_mutex);
  return inner_->in_use > 0;
}

bool Warm::has_server(const ServerConfig& settings) const {
  std::lock_guard lock(inner_->held_mutex);
  return inner_->server && inner_->server->settings() == settings;
}

void Warm::keep_server(const ServerUser& server) const {
  SharedServer before;
  {
    std::lock_guard lock(inner_->held_mutex);
    if (inner_->server && inner_->server->settings() == server.settings()) return;
    before = std::exchange(inner_->server, server.another());
  }
  before.reset();
  changed();
}

void Warm::drop_other_server(const ServerConfig& settings) const {
  SharedServer before;
  {
    std::lock_guard lock(inner_->held_mutex);
    if (!inner_->server || inner_->server->settings() == settings) return;
    before = std::move(inner_->server);
  }
  before.reset();
  changed();
}

void Warm::release_recognizers() const {
  std::optional<warm::Kept> out;
  {
    std::lock_guard lock(inner_->held_mutex);
    out = std::exchange(inner_->models, std::nullopt);
  }
  if (!out) return;
  out.reset();
  changed();
}

void Warm::release() const {
  SharedServer server;
  std::optional<warm::Kept> models;
  {
    std::lock_guard lock(inner_->held_mutex);
    ++inner_->generation;
    inner_->deadline.reset();
    server = std::move(inner_->server);
    models = std::exchange(inner_->models, std::nullopt);
  }
  // Its timers have nothing left to expire: they end now rather than at their next tick.
  inner_->crew.request_stop();
  server.reset();
  models.reset();
  inner_->services->reverse->release_gpu();
  changed();
}

bool Warm::expire(base::Instant at) const {
  {
    std::lock_guard lock(inner_->held_mutex);
    if (inner_->in_use > 0 || inner_->preparing > 0 || !inner_->deadline ||
        at < *inner_->deadline) {
      return false;
    }
  }
  release();
  return true;
}

void Warm::keep_now() const {
  std::chrono::nanoseconds keep_for;
  {
    std::lock_guard lock(inner_->keep_mutex);
    keep_for = inner_->keep_for;
  }
  base::Instant deadline;
  std::uint64_t generation = 0;
  auto clock = inner_->services->clock;
  {
    std::lock_guard lock(inner_->held_mutex);
    if (!inner_->owned || inner_->preparing > 0 || (!inner_->server && !inner_->models)) {
      return;
    }
    deadline = clock->now() + keep_for;
    inner_->deadline = deadline;
    generation = inner_->generation;
  }
  if (keep_for.count() == 0) {
    expire(deadline);
    return;
  }
  // A timer that outlives every handle on the keeper has nothing left to expire.
  (void)inner_->crew.start(
      "lumra-warm", "warm",
      [weak = std::weak_ptr<WarmInner>(inner_), clock, generation, deadline](std::stop_token stop) {
        while (true) {
          auto now = clock->now();
          {
            auto inner = weak.lock();
            if (!inner) return;
            {
              std::lock_guard lock(inner->held_mutex);
              if (inner->generation != generation || inner->deadline != deadline) return;
            }
            if (now >= deadline) {
              (void)Warm::make_from(std::move(inner)).expire(now);
              return;
            }
          }
          if (!clock->sleep_for(
                  std::min<std::chrono::nanoseconds>(deadline - now, std::chrono::seconds(1)),
                  stop))
            return;
        }
      });
}

std::uint64_t Warm::generation() const {
  std::lock_guard lock(inner_->held_mutex);
  return inner_->generation;
}

}  // namespace lumra::engine::core
