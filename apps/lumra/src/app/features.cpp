#include "app/features.hpp"

#include <memory>

#include "app/features/myspeech.hpp"
#include "app/features/typing.hpp"
#include "app/nearby.hpp"
#include "app/neighbours.hpp"
#include "app/pages.hpp"
#include "app/state.hpp"
#include "context/session_context.hpp"
#include "host/host.hpp"
#include "host/session.hpp"
#include "lumra/engine/core/room.hpp"
#include "lumra/engine/listen/audio.hpp"
#include "lumra/platform/folders.hpp"
#include "meeting/feature/meetings.hpp"
#include "myspeech/feature.hpp"
#include "phones/feature.hpp"
#include "privacy/policy.hpp"
#include "privacy/service.hpp"
#include "settings/configs.hpp"
#include "settings/queries.hpp"
#include "setup/preview.hpp"
#include "setup/status.hpp"
#include "shell/shell.hpp"
#include "shell/texts.hpp"

namespace lumra::app {

namespace {

AppState* app_state(Handle h) { return h.states ? h.states->find<AppState>() : nullptr; }

// Plain text to the system's clipboard, or the clipboard's refusal.
std::function<std::expected<void, std::string>(const std::string&)> clipboard(Handle h) {
  return [h](const std::string& text) -> std::expected<void, std::string> {
    if (!h.ui) return std::unexpected("no clipboard");
    LUMRA_TRY(copied, h.ui->write_clipboard(text), base::passed_on<std::string>);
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

host::EngineHost* engine_of(Handle h) {
  AppState* state = app_state(h);
  return state && state->engine_host ? state->engine_host->engine() : nullptr;
}

// What connected mode needs of this device: its windows, its engine host, its microphone.
phones::Device link_device(Handle h) {
  phones::Device d;
  d.reading_language = [h] {
    AppState* state = app_state(h);
    return settings::pair(state ? state->settings() : settings::Settings{}).target;
  };
  d.emit = [h](const std::string& event, const base::Json& payload) {
    if (h.ui) h.ui->emit(event, payload);
  };
  d.session_running = [h] {
    host::EngineHost* engine = engine_of(h);
    return engine && engine->is_running();
  };
  d.start_meeting = [h] {
    if (!h.ui) return;
    h.ui->run_on_main([h] {
      if (host::EngineHost* engine = engine_of(h)) host::start(*engine);
    });
  };
  d.set_connected = [h](bool on) {
    if (host::EngineHost* engine = engine_of(h)) engine->set_held(on);
  };
  d.user_paused = [h] {
    host::EngineHost* engine = engine_of(h);
    return engine && engine->paused();
  };
  d.meeting_held = [h] {
    host::EngineHost* engine = engine_of(h);
    return engine && !engine->is_running() && engine->in_meeting();
  };
  d.pause_session = [h](bool on) {
    host::EngineHost* engine = engine_of(h);
    if (auto controls = engine ? engine->controls() : std::nullopt) controls->pause(on);
  };
  d.microphone = phones::default_microphone;
  return d;
}

// What the rehearsal coach asks of the engine host and the rehearsal window.
meeting::rehearsal::Rehearsal::Surroundings rehearsal_surroundings(Handle h) {
  auto engine = [h] { return engine_of(h); };
  meeting::rehearsal::Rehearsal::Surroundings around;
  around.meeting_on = [engine] {
    host::EngineHost* e = engine();
    return e && e->in_meeting();
  };
  around.engine_exists = [engine] {
    host::EngineHost* e = engine();
    return e && e->exists();
  };
  around.fits = [](const engine::core::EngineConfig& config) {
    return engine::core::room_alongside(config, *engine::core::standard_services()).has_value();
  };
  around.emit = [h](const std::string& event, const base::Json& payload) {
    if (h.ui) h.ui->emit_to("rehearsal", event, payload);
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
  p.device = link_device(h);
  return p;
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
    LUMRA_TRY(config, settings::engine_config(s), base::passed_on<std::string>);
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
  features::Features f;
  f.meetings = std::make_shared<meeting::Meetings>(meeting::Meetings::Wiring{
      .emit = emit,
      .settings = [h]() -> std::optional<Settings> {
        AppState* state = h.states ? h.states->find<AppState>() : nullptr;
        if (!state) return std::nullopt;
        return state->settings();
      },
      .notes_dir = [](const Settings& s) { return notes_dir(s); },
      .nearby = [h] { return app_state(h) && nearby_sharing(h).status().has_value(); },
      // Tests may bind another own voice, which reads nothing in the user's voice.
      .own_voice =
          [h] {
            AppState* state = app_state(h);
            auto* mine =
                state ? dynamic_cast<myspeech::Feature*>(state->features.own_voice.get()) : nullptr;
            return mine && mine->speech().reads_in_own_voice();
          },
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
      .rehearsal = rehearsal_surroundings(h),
  });
  f.phones = std::make_shared<phones::Feature>(phone_surroundings(h), phone_program(h));
  // My speech makes room by asking speak-to-type, which is made after it.
  auto typing_slot = std::make_shared<std::weak_ptr<features::Typing>>();
  auto voice = own_voice(h, typing_slot);
  f.own_voice = voice;
  f.typing = typing_assist(h, voice);
  *typing_slot = f.typing;
  f.session_context =
      std::make_shared<context::SessionContext>([h]() -> std::optional<engine::core::Controls> {
        AppState* state = h.states ? h.states->find<AppState>() : nullptr;
        auto* engine = state && state->engine_host ? state->engine_host->engine() : nullptr;
        return engine ? engine->controls() : std::nullopt;
      });
  return f;
}

}  // namespace lumra::app
