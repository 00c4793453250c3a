#include "app/nearby.hpp"

#include "app/neighbours.hpp"
#include "app/state.hpp"
#include "host/host.hpp"
#include "lumra/platform/folders.hpp"
#include "nearby/voices.hpp"
#include "setup/status.hpp"

namespace lumra::app {
namespace {

nearby::Host sharing_host(Handle h) {
  nearby::Host n;
  n.settings = [h] {
    AppState* state = h.states ? h.states->find<AppState>() : nullptr;
    return state ? state->settings() : Settings{};
  };
  n.models_dir = [](const Settings& s) {
    return setup::models_dir(platform::data_dir(), s, std::nullopt);
  };
  n.emit = [h](const base::Json& payload) {
    if (h.ui) h.ui->emit("nearby", payload);
  };
  n.set_audience = [h](std::vector<engine::core::PairPack> packs) {
    AppState* state = h.states ? h.states->find<AppState>() : nullptr;
    if (!state || !state->engine_host) return;
    if (host::EngineHost* engine = state->engine_host->engine())
      engine->set_audience(std::move(packs));
  };
  n.phone_packs = [h] {
    AppState* state = h.states ? h.states->find<AppState>() : nullptr;
    return state ? state->features.phones->packs() : std::vector<engine::core::PairPack>{};
  };
  n.renderer = nearby::reading_voices();
  n.clock = h.clock;
  return n;
}

class HostNearby final : public host::Nearby {
 public:
  explicit HostNearby(Handle h) : h_(h) {}
  void feed(const host::Json& object) override {
    if (auto* sharing = made()) sharing->feed(object);
  }
  void set_confirmation_input(bool paused) override {
    if (auto* sharing = made()) sharing->set_confirmation_input(paused);
  }

 private:
  nearby::Nearby* made() const {
    if (!h_.states || !h_.states->find<AppState>()) return nullptr;
    return &nearby_sharing(h_);
  }
  Handle h_;
};

}  // namespace

nearby::Nearby& nearby_sharing(Handle h) {
  kept::Nearby& f = h.state<AppState>().nearby_sharing;
  std::call_once(f.made, [&] { f.service = std::make_shared<nearby::Nearby>(sharing_host(h)); });
  return *f.service;
}

std::shared_ptr<host::Nearby> host_nearby(Handle h) { return std::make_shared<HostNearby>(h); }

}  // namespace lumra::app
