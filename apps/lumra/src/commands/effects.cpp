// A settings change reaching the program: the built subsystems directly, the others
// through the stand-in place.

#include "app/theme.hpp"
#include "commands/layer.hpp"
#include "lumra/base/diag.hpp"
#include "privacy/policy.hpp"
#include "privacy/usage.hpp"
#include "setup/preview.hpp"

namespace lumra::commands {

AppEffects::AppEffects(Layer& layer) : layer_(layer) {}
Handle AppEffects::h() const { return layer_.handle(); }
const Neighbours& AppEffects::n() const { return layer_.n(); }
const features::Features& AppEffects::features() const { return layer_.state().features; }

std::vector<std::string> AppEffects::locked_keys() {
  return privacy::Policy::current().locked_keys();
}
bool AppEffects::setup_open() { return h().ui->get_window("setup") != nullptr; }
bool AppEffects::take_one_on_one() { return n().shell.take_one_on_one(h()); }
bool AppEffects::engine_exists() { return n().session.exists(h()); }
bool AppEffects::engine_running() { return n().session.is_running(h()); }
bool AppEffects::preview() { return setup::preview::enabled(); }
std::optional<std::string> AppEffects::room_to_switch(const Settings& current,
                                                      const Settings& next) {
  return n().session.room_to_switch(h(), current, next);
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
bool AppEffects::has_controls() { return n().session.has_controls(h()); }
void AppEffects::set_pack(const PairPack& pack) { n().session.set_pack(h(), pack); }
void AppEffects::set_condensed(bool on) { n().session.set_condensed(h(), on); }
void AppEffects::set_profile(bool viewing) { n().session.set_profile(h(), viewing); }
void AppEffects::set_auto_packs(const Settings& s) {
  features().session_context->set_auto_packs(s);
}
void AppEffects::set_my_names(std::vector<std::string> names) {
  n().session.set_my_names(h(), std::move(names));
}
void AppEffects::emit_engine(const Json& payload) { h().ui->emit("engine", payload); }
void AppEffects::trace(const Json& record) { n().session.trace(h(), record); }
void AppEffects::emit_system_theme() { app::emit_system_theme(h()); }
void AppEffects::emit_settings(const Json& record) { h().ui->emit("settings", record); }
void AppEffects::on_main(std::function<void()> task) { h().ui->run_on_main(std::move(task)); }
void AppEffects::end_sample() { n().shell.end_sample(h()); }
void AppEffects::set_on_server(bool cloud) {
  n().nearby.set_on_server(h(), cloud);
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
void AppEffects::set_mic_processing(bool voice) { app::neighbours().set_mic_processing(voice); }
void AppEffects::set_live_activity(bool on) { app::neighbours().set_live_activity(on); }
void AppEffects::phone_recognizer_fetch(const Settings& s) {
  features().phones->recognizer_fetch(s, false);
}
void AppEffects::usage_follow(const Settings& s) {
  privacy::usage::counter().set(privacy::usage::wanted(s));
}
void AppEffects::push_glossary() { n().context.push_glossary(h()); }
void AppEffects::dub_set_level(const Settings& s) { n().speech.dub_set_level(h(), s); }
void AppEffects::warm_set_keep(std::chrono::seconds keep) { n().session.warm_set_keep(h(), keep); }
bool AppEffects::warm_ready() { return n().session.warm_state(h()) == 2; }
void AppEffects::prepare() { n().session.prepare(h()); }
void AppEffects::take_choice() { n().shell.take_choice(h()); }
void AppEffects::apply_look(const Settings& s) {
  if (auto w = h().ui->get_window("captions")) app::apply_look(h(), w, s);
}
void AppEffects::protect(bool on) {
  if (auto w = h().ui->get_window("room")) w->set_content_protected(on);
  n().shell.notes_protect(h(), on);
}
void AppEffects::nearby_clear_confirmations() { n().nearby.clear_confirmations(h()); }
void AppEffects::nearby_set_confirmation_input(bool open) {
  n().nearby.set_confirmation_input(h(), open);
}
void AppEffects::nearby_stop() { stop_sharing(h()); }
void AppEffects::saved_notes_end() { features().meetings->saving_end(); }
void AppEffects::subtitles_end() { n().viewing.subtitles_end(h()); }
void AppEffects::lay_out(const Settings& s) { n().shell.lay_out(h(), s); }
void AppEffects::band_sync_shortcut(bool viewing) {
  n().shell.band_sync_shortcut(h(), viewing);
  layer_.shortcuts().sync();
}
void AppEffects::shortcuts_sync() { layer_.shortcuts().sync(); }
void AppEffects::switch_mode() { n().shell.switch_mode(h()); }
void AppEffects::refresh() { n().shell.refresh(h()); }
void AppEffects::nearby_set_look(const settings::CaptionLook& look) {
  n().nearby.set_look(h(), look);
}
void AppEffects::start_preview() { n().session.start_preview(h()); }
void AppEffects::auto_listen_apply() { features().meetings->auto_listen_apply(); }
void AppEffects::restart_engine(const Settings& s) { n().session.restart_engine(h(), s); }

}  // namespace lumra::commands
