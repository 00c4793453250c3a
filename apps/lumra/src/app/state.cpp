#include "app/state.hpp"

#include "app/engine.hpp"
#include "context/session.hpp"
#include "host/host.hpp"

namespace lumra::app {

AppState::AppState(StartUp start)
    : settings_file(std::move(start.settings_file)),
      current_settings(std::move(start.settings)),
      settings_store(std::move(start.store)),
      engine_host(std::move(start.engine_host)),
      features(std::move(start.features)),
      unreadable_settings(std::move(start.unreadable)),
      waits_for_speech(start.waits_for_speech),
      fresh_start(start.fresh_start) {
  if (host::EngineHost* e = engine_host ? engine_host->engine() : nullptr)
    file_captions =
        std::make_unique<viewing::FileCaptions>(*e, [](const Settings& s) { return notes_dir(s); });
}

Settings AppState::settings() {
  auto g = current_settings.lock();
  if (!g) return Settings{};
  return **g;
}

void AppState::hand_on_material() {
  host::EngineHost* e = engine_host ? engine_host->engine() : nullptr;
  if (!e) return;
  if (auto c = e->controls())
    c->set_material(context::session_entries(meeting_material.material.all()));
}

bool AppState::unreadable() {
  auto g = unreadable_settings.lock();
  if (!g) return true;
  return (*g)->has_value();
}

std::optional<settings::Writer> settings_writer(Handle h) {
  AppState* state = h.states ? h.states->find<AppState>() : nullptr;
  auto* effects = h.states ? h.states->find<settings::Effects>() : nullptr;
  if (!state || !effects) return std::nullopt;
  return settings::Writer(settings::Store{&state->current_settings, &state->unreadable_settings,
                                          state->settings_store.get()},
                          *effects);
}

bool take(std::atomic<bool>& flag) { return flag.exchange(false); }

bool setup_first_language(Handle h) { return take(h.state<AppState>().fresh_start); }

bool setup_wants_models(Handle h) { return take(h.state<AppState>().models_wanted); }

bool wait_for_speech(Handle h) {
  AppState& s = h.state<AppState>();
  bool was = take(s.waits_for_speech);
  return was && s.features.meetings->auto_listen_watching() && !s.engine_host->is_running();
}

}  // namespace lumra::app
