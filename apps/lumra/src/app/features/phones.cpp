#include "app/features/phones.hpp"

#include "app/features/reach.hpp"
#include "app/nearby.hpp"
#include "app/state.hpp"
#include "host/host.hpp"
#include "host/session.hpp"
#include "lumra/platform/folders.hpp"
#include "privacy/policy.hpp"
#include "privacy/service.hpp"
#include "settings/queries.hpp"
#include "setup/preview.hpp"

namespace lumra::app {

namespace {

class PhoneReach : public Reach {
 public:
  using Reach::Reach;
  // On the main thread.
  void start_engine() const {
    if (host::EngineHost* e = engine()) host::start(*e);
  }

 protected:
  Settings settings_now() const {
    AppState* s = state();
    return s ? s->settings() : Settings{};
  }
};

// What the phone server needs of the program.
class ServerAround final : public phones::Surroundings, PhoneReach {
 public:
  using PhoneReach::PhoneReach;
  std::optional<nearby::lan::Ipv4> picked() override {
    if (!state()) return std::nullopt;
    return nearby_sharing(h_).picked();
  }
  void emit(const base::Json& payload) override {
    if (h_.ui) h_.ui->emit("phones", payload);
  }
  // A running session restarts so that its input follows phone sharing; preview mode's
  // scripted sessions have no input to follow.
  void relisten() override {
    AppState* s = state();
    if (!s || !s->engine_host || setup::preview::enabled()) return;
    if (!s->engine_host->is_running()) return;
    if (host::EngineHost* e = s->engine_host->engine()) host::restart_engine(*e, s->settings());
  }
  void audience(const std::vector<engine::core::PairPack>& packs) override {
    if (host::EngineHost* e = engine()) e->set_audience(packs);
  }
  // One client of the online service for the process, made on first use; none while the
  // policy keeps the program offline.
  std::optional<phones::TrustedService> lan_server() override {
    static const std::shared_ptr<phones::trusted::Server> server =
        []() -> std::shared_ptr<phones::trusted::Server> {
      auto base = privacy::service::reachable_server(privacy::Policy::current());
      if (!base) return nullptr;
      return std::make_shared<phones::trusted::LanServer>(
          std::make_shared<const privacy::ServiceClient>(privacy::service::client_for(*base)));
    }();
    if (!server) return std::nullopt;
    return phones::TrustedService{server, platform::config_dir() / "lan-name.json"};
  }
  const base::Clock& clock() override { return h_.clock ? *h_.clock : base::real_clock(); }
};

class ProgramAround final : public phones::Feature::Surroundings, PhoneReach {
 public:
  using PhoneReach::PhoneReach;
  Settings settings() override { return settings_now(); }
  std::expected<void, std::string> copy(const std::string& text) override {
    if (!h_.ui) return std::unexpected("no clipboard");
    LUMRA_TRY(copied, h_.ui->write_clipboard(text), base::passed_on<std::string>);
    return {};
  }
};

// What connected mode needs of this device: its windows, its engine host, its microphone.
class DeviceAround final : public phones::Connection::Surroundings, PhoneReach {
 public:
  using PhoneReach::PhoneReach;
  std::string reading_language() override { return settings::pair(settings_now()).target; }
  void emit(const std::string& event, const base::Json& payload) override {
    if (h_.ui) h_.ui->emit(event, payload);
  }
  bool session_running() override {
    host::EngineHost* e = engine();
    return e && e->is_running();
  }
  void start_meeting() override {
    if (!h_.ui) return;
    h_.ui->run_on_main([reach = PhoneReach(h_)] { reach.start_engine(); });
  }
  void set_connected(bool on) override {
    if (host::EngineHost* e = engine()) e->set_held(on);
  }
  bool user_paused() override {
    host::EngineHost* e = engine();
    return e && e->paused();
  }
  bool meeting_held() override {
    host::EngineHost* e = engine();
    return e && !e->is_running() && e->in_meeting();
  }
  void pause_session(bool on) override {
    host::EngineHost* e = engine();
    if (auto controls = e ? e->controls() : std::nullopt) controls->pause(on);
  }
  std::unique_ptr<phones::FrameSource> microphone() override {
    return phones::default_microphone();
  }
};

}  // namespace

std::shared_ptr<phones::Feature> make_phones(Handle h) {
  return std::make_shared<phones::Feature>(std::make_shared<ServerAround>(h),
                                           std::make_shared<ProgramAround>(h),
                                           std::make_shared<DeviceAround>(h));
}

}  // namespace lumra::app
