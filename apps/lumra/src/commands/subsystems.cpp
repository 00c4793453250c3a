#include "commands/subsystems.hpp"

#include "app/nearby.hpp"
#include "app/shell_app.hpp"
#include "app/state.hpp"
#include "app/viewing.hpp"
#include "host/host.hpp"
#include "host/session.hpp"
#include "lumra/engine/listen/check.hpp"
#include "viewing/media.hpp"
#include "viewing/subtitles.hpp"

namespace lumra::commands {
namespace {

app::AppState& state(Handle h) { return h.state<app::AppState>(); }
host::EngineHost* engine(Handle h) { return state(h).engine_host->engine(); }
std::optional<engine::core::Controls> controls(Handle h) {
  auto* e = engine(h);
  if (!e) return std::nullopt;
  return e->controls();
}

shell::Shell& shell(Handle h) { return app::window_shell(h); }
viewing::FileCaptions* file_captions(Handle h) { return state(h).file_captions.get(); }
viewing::Subtitles& subtitles(Handle h) { return app::keeping(h).subtitles(); }

}  // namespace

// --- the engine host, when the application holds the real one ---------------------------

bool EngineSession::is_running() { return state(h_).engine_host->is_running(); }
bool EngineSession::exists() {
  auto* e = engine(h_);
  return e ? e->exists() : state(h_).engine_host->is_running();
}
bool EngineSession::in_meeting() {
  auto* e = engine(h_);
  return e && e->in_meeting();
}
bool EngineSession::holds_meeting() {
  auto* e = engine(h_);
  return e && e->holds_meeting();
}
bool EngineSession::is_starting() {
  auto* e = engine(h_);
  return e && e->is_starting();
}
void EngineSession::start() {
  if (auto* e = engine(h_)) return host::start(*e);
  // Without an engine host a start ends at once, so the pages do not wait for it.
  h_.ui->emit("engine", Json{{"kind", "state"}, {"state", "stopped"}});
}
void EngineSession::pause(bool on) {
  if (auto* e = engine(h_)) host::pause_listening(*e, on);
}
void EngineSession::stop() {
  if (auto* e = engine(h_)) return e->stop();
  state(h_).engine_host->stop_within(std::chrono::seconds(5));
}
bool EngineSession::has_controls() { return controls(h_).has_value(); }
void EngineSession::reply(std::string text) {
  if (auto c = controls(h_)) c->reply(std::move(text));
}
void EngineSession::ask(std::uint64_t id, std::string question) {
  if (auto c = controls(h_)) c->ask(id, std::move(question));
}
void EngineSession::recall(std::uint32_t seconds) {
  if (auto c = controls(h_)) c->recall(seconds);
}
void EngineSession::take_notes() {
  if (auto c = controls(h_)) c->take_notes();
}
void EngineSession::retranslate(std::uint64_t id) {
  if (auto c = controls(h_)) c->retranslate(id);
}
void EngineSession::retranslate_as(std::uint64_t id, std::string source) {
  if (auto c = controls(h_)) c->retranslate_as(id, std::move(source));
}
void EngineSession::merge_speakers(std::uint32_t retired, std::uint32_t kept) {
  if (auto c = controls(h_)) c->merge_speakers(retired, kept);
}
void EngineSession::name_speaker(std::uint32_t speaker, std::optional<std::string> name) {
  if (auto c = controls(h_)) c->name_speaker(speaker, std::move(name));
}
void EngineSession::set_consent(bool voices, bool names) {
  if (auto c = controls(h_)) c->set_consent(voices, names);
}
void EngineSession::set_pack(const PairPack& pack) {
  if (auto c = controls(h_)) c->set_pack(pack);
}
void EngineSession::set_condensed(bool on) {
  if (auto c = controls(h_)) c->set_condensed(on);
}
void EngineSession::set_profile(bool viewing) {
  if (auto c = controls(h_)) c->set_profile(viewing ? 1 : 0);
}
void EngineSession::set_my_names(std::vector<std::string> names) {
  if (auto c = controls(h_)) c->set_my_names(std::move(names));
}
void EngineSession::set_bilingual_notes(bool on) {
  if (auto* e = engine(h_)) e->set_bilingual_notes(on);
}
std::optional<std::string> EngineSession::speaker_voice(std::uint32_t speaker) {
  if (auto* e = engine(h_)) return e->speaker_voice(speaker);
  return std::nullopt;
}
std::optional<std::string> EngineSession::next_speaker_voice(std::uint32_t speaker) {
  if (auto* e = engine(h_)) return e->next_speaker_voice(speaker);
  return std::nullopt;
}
void EngineSession::whisper_play_aloud() {
  if (auto* e = engine(h_)) e->whisper_play_aloud();
}
std::optional<std::array<std::uint64_t, 4>> EngineSession::whisper_counts() {
  if (auto* e = engine(h_)) return e->whisper_counts();
  return std::nullopt;
}
void EngineSession::set_whisper(bool on) {
  if (auto* e = engine(h_)) e->set_whisper(on);
}
int EngineSession::warm_state() {
  auto* e = engine(h_);
  return e ? static_cast<int>(e->warm().state()) : 0;
}
void EngineSession::warm_set_keep(std::chrono::seconds keep) {
  state(h_).engine_host->warm_set_keep(keep);
}
void EngineSession::prepare() {
  if (auto* e = engine(h_)) host::prepare(*e);
}
std::uint64_t EngineSession::line_count() {
  auto* e = engine(h_);
  return e ? e->preview_value() : 0;
}
void EngineSession::start_preview() {
  if (auto* e = engine(h_)) e->start_preview();
}
void EngineSession::restart_engine(const Settings& settings) {
  if (auto* e = engine(h_)) host::restart_engine(*e, settings);
}
std::optional<std::string> EngineSession::room_to_switch(const Settings& current,
                                                         const Settings& next) {
  if (auto* e = engine(h_)) return host::room_to_switch(*e, current, next);
  return std::nullopt;
}
void EngineSession::trace(const Json& record) {
  if (auto* e = engine(h_); e && e->tracer()) e->tracer()->trace(record);
}
std::optional<bool> EngineSession::shared_model() {
  if (auto* e = engine(h_)) return e->shared_lumra_model();
  return std::nullopt;
}
void EngineSession::face_turn(bool mine) {
  if (auto* turns = h_.states->find<engine::listen::check::Turns>()) turns->set_reverse(mine);
}

// --- the window shell --------------------------------------------------------------------

void WindowShell::hide_captions() { shell(h_).hide_captions_command(); }
void WindowShell::band_handle(const std::vector<std::array<double, 4>>& rects) {
  std::vector<shell::BandRect> kept;
  kept.reserve(rects.size());
  for (const auto& r : rects) kept.push_back(shell::BandRect{r[0], r[1], r[2], r[3]});
  shell(h_).band_handle(kept);
}
Done<> WindowShell::notes_window(bool open) { return shell(h_).notes_set(open); }
std::optional<Json> WindowShell::menu_space() { return shell(h_).menu_space(); }
std::string WindowShell::menu_room(bool open, bool modal, double height) {
  return shell(h_).menu_room(open, modal, height);
}
Json WindowShell::mode_state(const std::string& window) { return shell(h_).mode_state(window); }
Done<Json> WindowShell::set_mode(const std::string& mode, bool start, bool face) {
  return shell(h_).set_mode(mode, start, face);
}
std::string WindowShell::caption_sample(const std::string& window) {
  return shell(h_).caption_sample(window);
}
Done<std::string> WindowShell::caption_sample_show() { return shell(h_).caption_sample_show(); }
Json WindowShell::snap_board() { return shell(h_).snap_board(); }
Done<> WindowShell::caption_undock(double across, double down) {
  return shell(h_).caption_undock(across, down);
}
bool WindowShell::take_one_on_one() { return shell(h_).one_on_one.exchange(false); }
void WindowShell::end_sample() { shell(h_).sample_end(); }
void WindowShell::take_choice() { shell(h_).take_choice(); }
void WindowShell::lay_out(const Settings& settings) {
  if (auto w = h_.ui->get_window("captions")) shell(h_).lay_out(w, settings);
}
void WindowShell::switch_mode() { shell(h_).switch_mode(); }
void WindowShell::refresh() { shell(h_).refresh(); }
void WindowShell::band_sync_shortcut(bool viewing) { shell(h_).band_sync_shortcut(viewing); }
void WindowShell::notes_protect(bool on) { shell(h_).notes_protect(on); }
Json WindowShell::screens() { return shell(h_).band_screens(); }
Done<> WindowShell::open_main() {
  LUMRA_TRY(w, shell(h_).open_main());
  return {};
}

// --- nearby sharing ------------------------------------------------------------------------

namespace {
Done<Json> answered(std::expected<Json, nearby::Error> answer) {
  LUMRA_TRY(json, std::move(answer), base::passed_on<base::Error>);
  return std::move(*json);
}
}  // namespace

Done<Json> NearbySharing::start(nearby::Labels labels, const std::optional<std::string>& address) {
  return answered(app::nearby_sharing(h_).start(std::move(labels), address));
}
void NearbySharing::stop_sharing() { app::nearby_sharing(h_).stop_sharing(); }
Json NearbySharing::status() { return app::nearby_sharing(h_).status_json(); }
bool NearbySharing::serving() { return app::nearby_sharing(h_).serving(); }
Json NearbySharing::networks() { return app::nearby_sharing(h_).networks(); }
bool NearbySharing::talk_hand(std::uint32_t n, bool take) {
  return app::nearby_sharing(h_).talk_hand(n, take);
}
Done<Json> NearbySharing::confirmation_status() {
  return answered(app::nearby_sharing(h_).confirmation_status());
}
Done<Json> NearbySharing::confirmation_review(std::uint64_t id) {
  return answered(app::nearby_sharing(h_).confirmation_review(id));
}
Done<Json> NearbySharing::confirmation_send(std::uint64_t id, const std::string& revision,
                                            const std::string& recipient) {
  return answered(app::nearby_sharing(h_).confirmation_send(id, revision, recipient));
}
void NearbySharing::invalidate_confirmation(std::uint64_t id) {
  app::nearby_sharing(h_).invalidate_confirmation(id);
}
void NearbySharing::clear_confirmations() { app::nearby_sharing(h_).clear_confirmations(); }
void NearbySharing::set_confirmation_input(bool paused) {
  app::nearby_sharing(h_).set_confirmation_input(paused);
}
void NearbySharing::set_look(const settings::CaptionLook& look) {
  app::nearby_sharing(h_).set_look(look);
}
void NearbySharing::set_on_server(bool cloud) { app::nearby_sharing(h_).set_on_server(cloud); }

// --- media viewing ---------------------------------------------------------------------------

Result<std::optional<double>> MediaViewing::probe(const std::string& path) {
  return viewing::probe(path);
}
Result<> MediaViewing::start(std::string path, bool original) {
  if (auto* captions = file_captions(h_)) return captions->start(std::move(path), original);
  if (state(h_).settings().profile != "viewing") return std::unexpected("not-viewing");
  return std::unexpected("unavailable: no engine host");
}
void MediaViewing::pause(bool on) {
  if (auto* captions = file_captions(h_)) captions->pause(on);
}
void MediaViewing::cancel() {
  if (auto* captions = file_captions(h_)) captions->cancel();
}
Json MediaViewing::status() {
  if (auto* captions = file_captions(h_)) return captions->status();
  Json idle = viewing::Progress{}.json();
  idle["busy"] = false;
  return idle;
}
std::optional<double> MediaViewing::measured_ratio() {
  auto* captions = file_captions(h_);
  return captions ? captions->speed() : std::nullopt;
}
Result<> MediaViewing::subtitles_set(const Path& dir, bool on, bool original) {
  return subtitles(h_).set(dir, on, original);
}
Json MediaViewing::subtitles_status() { return subtitles(h_).status(); }
Json MediaViewing::saved_list(const Path& dir) {
  return Json{{"sessions", viewing::list_saved(dir)}};
}
Result<> MediaViewing::saved_delete(const Path& dir, const std::string& id) {
  return subtitles(h_).delete_saved(dir, id);
}
void MediaViewing::delete_all(const Path& dir) { viewing::delete_all(dir); }
void MediaViewing::subtitles_end() { app::keeping(h_).end(); }

Subsystems Subsystems::of(Handle h) {
  return {std::make_shared<EngineSession>(h), std::make_shared<WindowShell>(h),
          std::make_shared<NearbySharing>(h), std::make_shared<MediaViewing>(h)};
}

}  // namespace lumra::commands
