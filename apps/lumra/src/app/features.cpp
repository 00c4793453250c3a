#include "app/features.hpp"

#include <memory>

#include "app/nearby.hpp"
#include "app/neighbours.hpp"
#include "app/state.hpp"
#include "app/theme.hpp"
#include "app/windows.hpp"
#include "context/glossary.hpp"
#include "context/session.hpp"
#include "context/session_context.hpp"
#include "host/host.hpp"
#include "host/session.hpp"
#include "lumra/engine/core/room.hpp"
#include "lumra/platform/folders.hpp"
#include "meeting/feature/meetings.hpp"
#include "os/shortcuts.hpp"
#include "phones/feature.hpp"
#include "privacy/policy.hpp"
#include "privacy/service.hpp"
#include "settings/configs.hpp"
#include "setup/preview.hpp"
#include "standins/own_voice.hpp"
#include "typing/feature.hpp"

namespace lumra::app {

namespace {

AppState* app_state(Handle h) { return h.states ? h.states->find<AppState>() : nullptr; }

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
  p.copy = [h](const std::string& text) -> std::expected<void, std::string> {
    if (!h.ui) return std::unexpected("no clipboard");
    if (auto copied = h.ui->write_clipboard(text); !copied)
      return std::unexpected(copied.error().message());
    return {};
  };
  return p;
}

// The selection tool's translation model: the user's pair, model and glossaries with the
// team's glossary and the chosen packs, under the policy, and never a cloud service.
typing::Runs::Wiring selection_runs(Handle h) {
  typing::Runs::Wiring w;
  w.config = [h]() -> std::expected<engine::core::EngineConfig, std::string> {
    AppState* state = app_state(h);
    if (!state) return std::unexpected("models-missing");
    const Settings s = state->settings();
    auto config = settings::selection_config(s);
    if (!config) return std::unexpected(config.error().message());
    config->team_glossary = state->team.team_glossary().value_or("");
    if (auto chosen = context::glossary::packs_for(settings::packs(s), context::glossary::dir()))
      config->packs = context::session_packs(*chosen);
    privacy::Policy::current().restrict(*config);
    config->cloud.reset();
    config->cloud_recognition.reset();
    return *config;
  };
  w.session_exists = [h] {
    AppState* state = app_state(h);
    return state && state->engine_host && state->engine_host->is_running();
  };
  w.room = [](const engine::core::EngineConfig& config) -> std::expected<void, std::string> {
    auto fits = engine::core::room_alongside(config, *engine::core::standard_services());
    if (!fits) return std::unexpected("no-room: " + fits.error().debug_text());
    return {};
  };
  w.loading = [h] {
    if (h.ui) h.ui->emit_to("selection", "selection-loading", nullptr);
  };
  if (h.clock) w.clock = h.clock;
  return w;
}

// Read at every press.
typing::SpeakSettings speak_settings(Handle h) {
  AppState* state = app_state(h);
  if (!state) return {};
  const Settings s = state->settings();
  return {
      .on = s.speak_to_type,
      .toggle = s.speak_to_type_mode == "toggle",
      .language = s.speak_to_type_language,
      .tone = translate::translator::tone_from_setting(s.speak_to_type_tone),
      .method = typing::method_named(s.speak_to_type_insert),
      .protect = content_protected_by(s),
      .keys = os::shortcuts::keys(s, os::shortcuts::Action::SpeakToType),
  };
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
  });
  f.phones = std::make_shared<phones::Feature>(phone_surroundings(h), phone_program(h));
  f.own_voice = std::make_shared<standins::OwnVoice>(camera_enabled);
  f.typing = std::make_shared<typing::Feature>(typing::Feature::Wiring{
      .ui = h.ui,
      .window = [h](const std::string& label) -> std::expected<WindowPtr, std::string> {
        if (!h.ui) return std::unexpected("no windows");
        if (auto w = h.ui->get_window(label)) return w;
        auto made = create_on(h, label, false, std::nullopt);
        if (!made) return std::unexpected(made.error().message());
        return *made;
      },
      .preview = [] { return setup::preview::enabled(); },
      .runs = selection_runs(h),
      .speak_settings = [h] { return speak_settings(h); },
      // The my-speech session's engine is bound here once it is built.
      .dictation = [] { return static_cast<typing::Dictation*>(nullptr); },
      .save_tone =
          [h](typing::Tone tone) {
            if (auto writer = settings_writer(h))
              (void)writer->apply_own(base::Json{
                  {"speak_to_type_tone", tone == typing::Tone::Casual ? "casual" : "polite"}});
          },
  });
  f.session_context =
      std::make_shared<context::SessionContext>([h]() -> std::optional<engine::core::Controls> {
        AppState* state = h.states ? h.states->find<AppState>() : nullptr;
        auto* engine = state && state->engine_host ? state->engine_host->engine() : nullptr;
        return engine ? engine->controls() : std::nullopt;
      });
  return f;
}

}  // namespace lumra::app
