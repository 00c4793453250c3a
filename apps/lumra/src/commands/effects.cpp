// A settings change reaching the program.

#include "app/theme.hpp"
#include "commands/layer.hpp"
#include "host/host.hpp"
#include "lumra/base/diag.hpp"
#include "privacy/policy.hpp"
#include "privacy/usage.hpp"
#include "setup/preview.hpp"

namespace lumra::commands {

AppEffects::AppEffects(Layer& layer) : layer_(layer) {}
Handle AppEffects::h() const { return layer_.handle(); }
const features::Features& AppEffects::features() const { return layer_.state().features; }

std::vector<std::string> AppEffects::locked_keys() {
  return privacy::Policy::current().locked_keys();
}
bool AppEffects::setup_open() { return h().ui->get_window("setup") != nullptr; }
bool AppEffects::take_one_on_one() { return layer_.shell()->take_one_on_one(); }
bool AppEffects::engine_exists() { return layer_.session()->exists(); }
bool AppEffects::engine_running() { return layer_.session()->is_running(); }
bool AppEffects::meeting_goes_on() { return layer_.session()->holds_meeting(); }
bool AppEffects::preview() { return setup::preview::enabled(); }
std::optional<std::string> AppEffects::room_to_switch(const Settings& current,
                                                      const Settings& next) {
  return layer_.session()->room_to_switch(current, next);
}
void AppEffects::key_store_notice(const std::string& text) {
  base::diag("settings", text);
  h().ui->emit("engine", Json{{"kind", "notice"}, {"notice", "key-store"}, {"reason", text}});
}
void AppEffects::clear_candidates() { layer_.state().improvement_candidates.clear(); }
void AppEffects::follow_meeting(bool was_running) {
  // On the layer's pool, which is joined before the layer goes.
  (void)layer_.runtime().spawn_blocking([own = layer_.state().features.own_voice, was_running] {
    own->follow_setting_changed(was_running);
  });
}
bool AppEffects::has_controls() { return layer_.session()->has_controls(); }
void AppEffects::set_pack(const PairPack& pack) { layer_.session()->set_pack(pack); }
void AppEffects::set_condensed(bool on) { layer_.session()->set_condensed(on); }
void AppEffects::set_profile(bool viewing) { layer_.session()->set_profile(viewing); }
void AppEffects::set_auto_packs(const Settings& s) {
  features().session_context->set_auto_packs(s);
}
void AppEffects::set_my_names(std::vector<std::string> names) {
  layer_.session()->set_my_names(std::move(names));
}
void AppEffects::emit_engine(const Json& payload) { h().ui->emit("engine", payload); }
void AppEffects::trace(const Json& record) { layer_.session()->trace(record); }
void AppEffects::emit_system_theme() { app::emit_system_theme(h()); }
void AppEffects::emit_settings(const Json& record) { h().ui->emit("settings", record); }
void AppEffects::on_main(std::function<void()> task) { h().ui->run_on_main(std::move(task)); }
void AppEffects::end_sample() { layer_.shell()->end_sample(); }
void AppEffects::set_on_server(bool cloud) {
  layer_.nearby()->set_on_server(cloud);
  features().phones->set_on_server(cloud);
}
void AppEffects::phones_set_theme(const std::string& theme) { features().phones->set_theme(theme); }
void AppEffects::set_window_themes() {
  auto theme = app::window_theme(h());
  for (const auto& w : h().ui->windows()) w->set_theme(theme);
}
void AppEffects::saved_notes_changed(std::span<const std::string> changed) {
  features().meetings->settings_changed(changed);
}
void AppEffects::set_mic_processing(bool voice) { app::system_of(h())->set_mic_processing(voice); }
void AppEffects::set_live_activity(bool on) { app::system_of(h())->set_live_activity(on); }
void AppEffects::phone_recognizer_fetch(const Settings& s) {
  features().phones->recognizer_fetch(s, false);
}
void AppEffects::usage_follow(const Settings& s) {
  privacy::usage::counter().set(privacy::usage::wanted(s));
}
void AppEffects::push_glossary() {
  app::AppState& state = layer_.state();
  if (auto* e = state.engine_host->engine())
    e->set_glossary(state.settings().glossary, state.team.team_glossary().value_or(""));
}
void AppEffects::dub_set_level(const Settings& s) { app::dub(h()).set_level(s.dub_level); }
void AppEffects::warm_set_keep(std::chrono::seconds keep) { layer_.session()->warm_set_keep(keep); }
bool AppEffects::warm_ready() { return layer_.session()->warm_state() == 2; }
void AppEffects::prepare() { layer_.session()->prepare(); }
void AppEffects::take_choice() { layer_.shell()->take_choice(); }
void AppEffects::apply_look(const Settings& s) {
  if (auto w = h().ui->get_window("captions")) app::apply_look(h(), w, s);
}
void AppEffects::protect(bool on) {
  if (auto w = h().ui->get_window("room")) w->set_content_protected(on);
  layer_.shell()->notes_protect(on);
}
void AppEffects::nearby_clear_confirmations() { layer_.nearby()->clear_confirmations(); }
void AppEffects::nearby_set_confirmation_input(bool open) {
  layer_.nearby()->set_confirmation_input(open);
}
void AppEffects::nearby_stop() { layer_.stop_sharing(); }
void AppEffects::saved_notes_end() { features().meetings->saving_end(); }
void AppEffects::subtitles_end() { layer_.viewing()->subtitles_end(); }
void AppEffects::lay_out(const Settings& s) { layer_.shell()->lay_out(s); }
void AppEffects::band_sync_shortcut(bool viewing) {
  layer_.shell()->band_sync_shortcut(viewing);
  layer_.shortcuts().sync();
}
void AppEffects::shortcuts_sync() { layer_.shortcuts().sync(); }
void AppEffects::switch_mode() { layer_.shell()->switch_mode(); }
void AppEffects::refresh() { layer_.shell()->refresh(); }
void AppEffects::nearby_set_look(const settings::CaptionLook& look) {
  layer_.nearby()->set_look(look);
}
void AppEffects::start_preview() { layer_.session()->start_preview(); }
void AppEffects::auto_listen_apply() { features().meetings->auto_listen_apply(); }
void AppEffects::restart_engine(const Settings& s) { layer_.session()->restart_engine(s); }

}  // namespace lumra::commands
