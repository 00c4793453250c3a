#include "app/features.hpp"

#include <memory>

#include "app/nearby.hpp"
#include "app/neighbours.hpp"
#include "app/pages.hpp"
#include "app/state.hpp"
#include "context/session_context.hpp"
#include "host/host.hpp"
#include "host/session.hpp"
#include "lumra/engine/listen/audio.hpp"
#include "lumra/platform/folders.hpp"
#include "meeting/feature/meetings.hpp"
#include "phones/feature.hpp"
#include "privacy/service.hpp"
#include "settings/configs.hpp"
#include "setup/preview.hpp"
#include "setup/status.hpp"
#include "shell/shell.hpp"
#include "shell/texts.hpp"
#include "standins/own_voice.hpp"
#include "standins/typing.hpp"

namespace lumra::app {

namespace {

AppState* app_state(Handle h) { return h.states ? h.states->find<AppState>() : nullptr; }

// Plain text to the system's clipboard, or the clipboard's refusal.
std::function<std::expected<void, std::string>(const std::string&)> clipboard(Handle h) {
  return [h](const std::string& text) -> std::expected<void, std::string> {
    if (!h.ui) return std::unexpected("no clipboard");
    if (auto copied = h.ui->write_clipboard(text); !copied)
      return std::unexpected(copied.error().message());
    return {};
  };
}

// What the phone server needs of the program, each looked up when called.
phones::Surroundings phone_surroundings(Handle h) {
  phones::Surroundings around;
  around.picked = [h]() -> std::optional<nearby::lan::Ipv4> {
    if (!app_state(h)) return std::nullopt;
    return nearby_sharing(h).picked();
  };
  around.emit = [h](const base::Json& payload) {
    if (h.ui) h.ui->emit("phones", payload);
  };
  // A running session restarts so that its input follows phone sharing; preview mode's
  // scripted sessions have no input to follow.
  around.relisten = [h] {
    AppState* state = app_state(h);
    if (!state || !state->engine_host || setup::preview::enabled()) return;
    if (!state->engine_host->is_running()) return;
    if (host::EngineHost* engine = state->engine_host->engine())
      host::restart_engine(*engine, state->settings());
  };
  around.audience = [h](const std::vector<engine::core::PairPack>& packs) {
    AppState* state = app_state(h);
    if (!state || !state->engine_host) return;
    if (host::EngineHost* engine = state->engine_host->engine()) engine->set_audience(packs);
  };
  // One client of the online service for the process, made on first use; none while the
  // policy keeps the program offline.
  around.lan_server = []() -> std::optional<phones::TrustedService> {
    static const std::shared_ptr<phones::trusted::Server> server =
        []() -> std::shared_ptr<phones::trusted::Server> {
      auto base = privacy::service::reachable_server(privacy::Policy::current());
      if (!base) return nullptr;
      return std::make_shared<phones::trusted::LanServer>(
          std::make_shared<const privacy::ServiceClient>(privacy::service::client_for(*base)));
    }();
    if (!server) return std::nullopt;
    return phones::TrustedService{server, platform::config_dir() / "lan-name.json"};
  };
  if (h.clock) around.clock = h.clock;
  return around;
}

phones::Program phone_program(Handle h) {
  phones::Program p;
  p.settings = [h] {
    AppState* state = app_state(h);
    return state ? state->settings() : settings::Settings{};
  };
  p.copy = clipboard(h);
  return p;
}

host::EngineHost* engine_of(Handle h) {
  AppState* state = app_state(h);
  return state && state->engine_host ? state->engine_host->engine() : nullptr;
}

// Window work of a feature's thread goes to the main thread.
void on_main(Handle h, std::function<void(shell::Shell&)> work) {
  if (!h.ui) return;
  h.ui->run_on_main([h, work = std::move(work)] {
    if (auto* shell = h.states ? h.states->find<shell::Shell>() : nullptr) work(*shell);
  });
}

meeting::AutoListen::Surroundings auto_listen_surroundings(Handle h) {
  meeting::AutoListen::Surroundings around;
  around.settings = [h]() -> std::optional<Settings> {
    AppState* state = app_state(h);
    if (!state) return std::nullopt;
    return state->settings();
  };
  around.running = [h] {
    AppState* state = app_state(h);
    return state && state->engine_host && state->engine_host->is_running();
  };
  around.has_run = [h] {
    host::EngineHost* engine = engine_of(h);
    return engine && engine->exists();
  };
  around.paused = [h] {
    host::EngineHost* engine = engine_of(h);
    return engine && engine->paused();
  };
  around.phones_on = [h] {
    AppState* state = app_state(h);
    return state && state->features.phones && state->features.phones->status().value("on", false);
  };
  around.input =
      [](const Settings& s) -> std::expected<engine::listen::watcher::Opener, std::string> {
    auto config = settings::engine_config(s);
    if (!config) return std::unexpected(config.error().message());
    return [input = config->input]() { return engine::listen::open(input, 0, base::real_clock()); };
  };
  around.show_captions = [h] {
    if (auto* shell = h.states ? h.states->find<shell::Shell>() : nullptr) shell->show_captions();
  };
  around.stop_listening = [h] { on_main(h, [](shell::Shell& shell) { shell.stop_listening(); }); };
  around.refresh = [h] { on_main(h, [](shell::Shell& shell) { shell.refresh(); }); };
  return around;
}

}  // namespace

features::Features make_features(Handle h) {
  auto emit = [h](const std::string& event, const base::Json& payload) {
    if (h.ui) h.ui->emit(event, payload);
  };
  // Asked when the page asks, when the application state is there.
  auto camera_enabled = [h] {
    AppState* state = app_state(h);
    return state && state->settings().virtual_camera;
  };
  features::Features f;
  f.meetings = std::make_shared<meeting::Meetings>(meeting::Meetings::Wiring{
      .emit = emit,
      .settings = [h]() -> std::optional<Settings> {
        AppState* state = h.states ? h.states->find<AppState>() : nullptr;
        if (!state) return std::nullopt;
        return state->settings();
      },
      .notes_dir = [](const Settings& s) { return neighbours().notes_dir(s); },
      .nearby = [h] { return app_state(h) && nearby_sharing(h).status().has_value(); },
      .packs = [](const Settings& s) -> std::pair<base::Json, base::Json> {
        auto p =
            shell::packs([](std::string_view path) { return pages::read(path); }, s.ui_language);
        return {std::move(p.chosen), std::move(p.english)};
      },
      .copy = clipboard(h),
      .models_dir =
          [](const Settings& s) {
            return setup::models_dir(platform::data_dir(), s, std::nullopt);
          },
      .auto_listen = auto_listen_surroundings(h),
  });
  f.phones = std::make_shared<phones::Feature>(phone_surroundings(h), phone_program(h));
  f.own_voice = std::make_shared<standins::OwnVoice>(camera_enabled);
  f.typing = std::make_shared<standins::Typing>();
  f.session_context =
      std::make_shared<context::SessionContext>([h]() -> std::optional<engine::core::Controls> {
        AppState* state = h.states ? h.states->find<AppState>() : nullptr;
        auto* engine = state && state->engine_host ? state->engine_host->engine() : nullptr;
        return engine ? engine->controls() : std::nullopt;
      });
  return f;
}

}  // namespace lumra::app
