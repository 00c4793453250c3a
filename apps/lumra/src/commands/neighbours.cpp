#include "commands/neighbours.hpp"

#include <atomic>

#include "app/nearby.hpp"
#include "app/neighbours.hpp"
#include "app/shell_app.hpp"
#include "app/state.hpp"
#include "app/viewing.hpp"
#include "app/windows.hpp"
#include "commands/bind.hpp"
#include "commands/layer.hpp"
#include "context/edit.hpp"
#include "context/glossary.hpp"
#include "context/jargon.hpp"
#include "context/term_suggest.hpp"
#include "host/host.hpp"
#include "host/session.hpp"
#include "lumra/engine/listen/check.hpp"
#include "viewing/media.hpp"
#include "viewing/subtitles.hpp"

namespace lumra::commands {
namespace {

namespace fs = std::filesystem;

std::atomic<const Neighbours*> g_replacement{nullptr};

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
context::material::Material& material(Handle h) { return state(h).meeting_material.material; }

// The shell's failure as the commands' error text.
template <class T>
Result<T> text_error(std::expected<T, base::Error> done) {
  if (!done) return std::unexpected(done.error().message());
  return std::move(*done);
}
Result<> text_error(std::expected<void, base::Error> done) {
  if (!done) return std::unexpected(done.error().message());
  return {};
}

}  // namespace

const Neighbours& neighbours() {
  if (const Neighbours* r = g_replacement.load()) return *r;
  static const Neighbours standard = standard_neighbours();
  return standard;
}

void set_neighbours(const Neighbours* replacement) { g_replacement.store(replacement); }

void stop_sharing(Handle h) {
  state(h).features.phones->stop_and_announce();
  neighbours().nearby.stop_sharing(h);
}

Neighbours standard_neighbours() {
  Neighbours n;

  Session& s = n.session;
  // The engine host, when the application holds the real one.
  s.is_running = [](Handle h) { return state(h).engine_host->is_running(); };
  s.exists = [](Handle h) {
    auto* e = engine(h);
    return e ? e->exists() : state(h).engine_host->is_running();
  };
  s.in_meeting = [](Handle h) {
    auto* e = engine(h);
    return e && e->in_meeting();
  };
  s.is_starting = [](Handle h) {
    auto* e = engine(h);
    return e && e->is_starting();
  };
  s.start = [](Handle h) {
    if (auto* e = engine(h)) return host::start(*e);
    // Without an engine host a start ends at once, so the pages do not wait for it.
    h.ui->emit("engine", Json{{"kind", "state"}, {"state", "stopped"}});
  };
  s.pause = [](Handle h, bool on) {
    if (auto* e = engine(h)) host::pause_listening(*e, on);
  };
  s.stop = [](Handle h) {
    if (auto* e = engine(h)) return e->stop();
    state(h).engine_host->stop_within(std::chrono::seconds(5));
  };
  s.has_controls = [](Handle h) { return controls(h).has_value(); };
  s.reply = [](Handle h, std::string text) {
    if (auto c = controls(h)) c->reply(std::move(text));
  };
  s.ask = [](Handle h, std::uint64_t id, std::string question) {
    if (auto c = controls(h)) c->ask(id, std::move(question));
  };
  s.recall = [](Handle h, std::uint32_t seconds) {
    if (auto c = controls(h)) c->recall(seconds);
  };
  s.take_notes = [](Handle h) {
    if (auto c = controls(h)) c->take_notes();
  };
  s.retranslate = [](Handle h, std::uint64_t id) {
    if (auto c = controls(h)) c->retranslate(id);
  };
  s.retranslate_as = [](Handle h, std::uint64_t id, std::string source) {
    if (auto c = controls(h)) c->retranslate_as(id, std::move(source));
  };
  s.merge_speakers = [](Handle h, std::uint32_t retired, std::uint32_t kept) {
    if (auto c = controls(h)) c->merge_speakers(retired, kept);
  };
  s.name_speaker = [](Handle h, std::uint32_t speaker, std::optional<std::string> name) {
    if (auto c = controls(h)) c->name_speaker(speaker, std::move(name));
  };
  s.set_consent = [](Handle h, bool voices, bool names) {
    if (auto c = controls(h)) c->set_consent(voices, names);
  };
  s.set_pack = [](Handle h, const PairPack& pack) {
    if (auto c = controls(h)) c->set_pack(pack);
  };
  s.set_condensed = [](Handle h, bool on) {
    if (auto c = controls(h)) c->set_condensed(on);
  };
  s.set_profile = [](Handle h, bool viewing) {
    if (auto c = controls(h)) c->set_profile(viewing ? 1 : 0);
  };
  s.set_my_names = [](Handle h, std::vector<std::string> names) {
    if (auto c = controls(h)) c->set_my_names(std::move(names));
  };
  s.set_bilingual_notes = [](Handle h, bool on) {
    if (auto* e = engine(h)) e->set_bilingual_notes(on);
  };
  s.speaker_voice = [](Handle h, std::uint32_t n) -> std::optional<std::string> {
    if (auto* e = engine(h)) return e->speaker_voice(n);
    return std::nullopt;
  };
  s.next_speaker_voice = [](Handle h, std::uint32_t n) -> std::optional<std::string> {
    if (auto* e = engine(h)) return e->next_speaker_voice(n);
    return std::nullopt;
  };
  s.whisper_play_aloud = [](Handle h) {
    if (auto* e = engine(h)) e->whisper_play_aloud();
  };
  s.whisper_counts = [](Handle h) -> std::optional<std::array<std::uint64_t, 4>> {
    if (auto* e = engine(h)) return e->whisper_counts();
    return std::nullopt;
  };
  s.set_whisper = [](Handle h, bool on) {
    if (auto* e = engine(h)) e->set_whisper(on);
  };
  s.warm_state = [](Handle h) {
    auto* e = engine(h);
    return e ? static_cast<int>(e->warm().state()) : 0;
  };
  s.warm_set_keep = [](Handle h, std::chrono::seconds keep) {
    state(h).engine_host->warm_set_keep(keep);
  };
  s.prepare = [](Handle h) {
    if (auto* e = engine(h)) host::prepare(*e);
  };
  s.line_count = [](Handle h) -> std::uint64_t {
    auto* e = engine(h);
    return e ? e->preview_value() : 0;
  };
  s.start_preview = [](Handle h) {
    if (auto* e = engine(h)) e->start_preview();
  };
  s.restart_engine = [](Handle h, const Settings& settings) {
    if (auto* e = engine(h)) host::restart_engine(*e, settings);
  };
  s.room_to_switch = [](Handle h, const Settings& current,
                        const Settings& next) -> std::optional<std::string> {
    if (auto* e = engine(h)) return host::room_to_switch(*e, current, next);
    return std::nullopt;
  };
  s.trace = [](Handle h, const Json& record) {
    if (auto* e = engine(h); e && e->tracer()) e->tracer()->trace(record);
  };
  s.shared_model = [](Handle h) -> std::optional<bool> {
    if (auto* e = engine(h)) return e->shared_lumra_model();
    return std::nullopt;
  };
  s.face_turn = [](Handle h, bool mine) {
    if (auto* turns = h.states->find<engine::listen::check::Turns>()) turns->set_reverse(mine);
  };

  // The window shell itself.
  Shell& sh = n.shell;
  sh.hide_captions = [](Handle h) { shell(h).hide_captions_command(); };
  sh.band_handle = [](Handle h, std::vector<std::array<double, 4>> rects) {
    std::vector<shell::BandRect> kept;
    kept.reserve(rects.size());
    for (const auto& r : rects) kept.push_back(shell::BandRect{r[0], r[1], r[2], r[3]});
    shell(h).band_handle(kept);
  };
  sh.notes_window = [](Handle h, bool open) { return text_error(shell(h).notes_set(open)); };
  sh.menu_space = [](Handle h, const std::string&) { return shell(h).menu_space(); };
  sh.menu_room = [](Handle h, bool open, bool modal, double height) {
    return shell(h).menu_room(open, modal, height);
  };
  sh.mode_state = [](Handle h, const std::string& window) { return shell(h).mode_state(window); };
  sh.set_mode = [](Handle h, const std::string& mode, bool start, bool face) {
    return text_error(shell(h).set_mode(mode, start, face));
  };
  sh.caption_sample = [](Handle h, const std::string& window) {
    return shell(h).caption_sample(window);
  };
  sh.caption_sample_show = [](Handle h) { return text_error(shell(h).caption_sample_show()); };
  sh.snap_board = [](Handle h) { return shell(h).snap_board(); };
  sh.caption_undock = [](Handle h, double across, double down) {
    return text_error(shell(h).caption_undock(across, down));
  };
  sh.take_one_on_one = [](Handle h) { return shell(h).one_on_one.exchange(false); };
  sh.end_sample = [](Handle h) { shell(h).sample_end(); };
  sh.take_choice = [](Handle h) { shell(h).take_choice(); };
  sh.lay_out = [](Handle h, const Settings& settings) {
    if (auto w = h.ui->get_window("captions")) shell(h).lay_out(w, settings);
  };
  sh.switch_mode = [](Handle h) { shell(h).switch_mode(); };
  sh.refresh = [](Handle h) { shell(h).refresh(); };
  sh.band_sync_shortcut = [](Handle h, bool viewing) { shell(h).band_sync_shortcut(viewing); };
  sh.notes_protect = [](Handle h, bool on) { shell(h).notes_protect(on); };
  sh.screens = [](Handle h) { return shell(h).band_screens(); };
  sh.open_main = [](Handle h) -> Result<> {
    auto w = shell(h).open_main();
    if (!w) return std::unexpected(w.error().message());
    return {};
  };

  Context& c = n.context;
  c.material_view = [](Handle h) { return material(h).terms(); };
  c.material_set = [](Handle h, std::string text) { return material(h).set(text); };
  c.material_clear = [](Handle h) { return material(h).clear(); };
  c.material_correct = [](Handle h, std::string heard, std::string term,
                          bool keep) -> Result<Json> {
    auto writer = app::settings_writer(h);
    if (!writer) return std::unexpected("unavailable");
    return material(h).correct(heard, term, keep, context::edit_through(*writer));
  };
  c.material_event_open = [](Handle h, std::string path) -> Result<Json> {
    auto opened = material(h).open_event(path);
    if (!opened) return std::unexpected(std::string(context::ics::code(opened.error())));
    return std::move(*opened);
  };
  c.material_event_clear = [](Handle h) { return material(h).clear_event(); };
  c.glossary_packs = [](Handle h) {
    auto& packs = state(h).session_packs;
    return context::glossary::listing(context::glossary::dir(),
                                      [&](std::string_view id) { return packs.contains(id); });
  };
  c.term_meanings = [](Handle, std::string lang) { return context::jargon::term_meanings(lang); };
  c.suggestions = [](Handle h) -> Result<Json> {
    const Settings settings = state(h).settings();
    return Json{{"suggestions", context::suggest::current(app::neighbours().notes_dir(settings),
                                                          settings.glossary, material(h))}};
  };
  c.dismiss_suggestion = [](Handle h, std::string term) { material(h).dismiss_suggestion(term); };
  c.push_glossary = [](Handle h) {
    if (auto* e = engine(h))
      e->set_glossary(state(h).settings().glossary, state(h).team.team_glossary().value_or(""));
  };

  Nearby& nb = n.nearby;
  using app::nearby_sharing;
  auto refused = [](std::expected<Json, nearby::Error> answer) -> Result<Json> {
    if (!answer) return std::unexpected(answer.error().message());
    return std::move(*answer);
  };
  nb.start = [refused](Handle h, const Json& labels,
                       std::optional<std::string> address) -> Result<Json> {
    auto words = nearby::Labels::from_json(labels);
    if (!words) return std::unexpected(bad_args("nearby_start", "labels", words.error()));
    return refused(nearby_sharing(h).start(std::move(*words), address));
  };
  nb.stop_sharing = [](Handle h) { nearby_sharing(h).stop_sharing(); };
  nb.status = [](Handle h) { return nearby_sharing(h).status_json(); };
  nb.serving = [](Handle h) { return nearby_sharing(h).serving(); };
  nb.networks = [](Handle h) { return nearby_sharing(h).networks(); };
  nb.talk_hand = [](Handle h, std::uint32_t n, bool take) {
    return nearby_sharing(h).talk_hand(n, take);
  };
  nb.confirmation_status = [refused](Handle h) {
    return refused(nearby_sharing(h).confirmation_status());
  };
  nb.confirmation_review = [refused](Handle h, std::uint64_t id) {
    return refused(nearby_sharing(h).confirmation_review(id));
  };
  nb.confirmation_send = [refused](Handle h, std::uint64_t id, std::string revision,
                                   std::string recipient) {
    return refused(nearby_sharing(h).confirmation_send(id, revision, recipient));
  };
  nb.invalidate_confirmation = [](Handle h, std::uint64_t id) {
    nearby_sharing(h).invalidate_confirmation(id);
  };
  nb.clear_confirmations = [](Handle h) { nearby_sharing(h).clear_confirmations(); };
  nb.set_confirmation_input = [](Handle h, bool paused) {
    nearby_sharing(h).set_confirmation_input(paused);
  };
  nb.set_look = [](Handle h, const settings::CaptionLook& look) {
    nearby_sharing(h).set_look(look);
  };
  nb.set_on_server = [](Handle h, bool cloud) { nearby_sharing(h).set_on_server(cloud); };

  n.speech.dub_set_level = [](Handle h, const Settings& s) { app::dub(h).set_level(s.dub_level); };

  Viewing& w = n.viewing;
  w.probe = [](Handle, std::string path) { return viewing::probe(path); };
  w.start = [](Handle h, std::string path, bool original) -> Result<> {
    auto* captions = file_captions(h);
    if (captions) return captions->start(std::move(path), original);
    if (state(h).settings().profile != "viewing") return std::unexpected("not-viewing");
    return std::unexpected("unavailable: no engine host");
  };
  w.pause = [](Handle h, bool on) {
    if (auto* captions = file_captions(h)) captions->pause(on);
  };
  w.cancel = [](Handle h) {
    if (auto* captions = file_captions(h)) captions->cancel();
  };
  w.status = [](Handle h) {
    if (auto* captions = file_captions(h)) return captions->status();
    Json idle = viewing::Progress{}.json();
    idle["busy"] = false;
    return idle;
  };
  w.measured_ratio = [](Handle h) -> std::optional<double> {
    auto* captions = file_captions(h);
    return captions ? captions->speed() : std::nullopt;
  };
  w.subtitles_set = [](Handle h, const Path& dir, bool on, bool original) {
    return subtitles(h).set(dir, on, original);
  };
  w.subtitles_status = [](Handle h) { return subtitles(h).status(); };
  w.saved_list = [](Handle, const Path& dir) {
    return Json{{"sessions", viewing::list_saved(dir)}};
  };
  w.saved_delete = [](Handle h, const Path& dir, std::string id) {
    return subtitles(h).delete_saved(dir, id);
  };
  w.delete_all = [](Handle, const Path& dir) { viewing::delete_all(dir); };
  w.subtitles_end = [](Handle h) { app::keeping(h).end(); };
  return n;
}

}  // namespace lumra::commands
