#include "host/session.hpp"

#include <fmt/format.h>

#include "host/json.hpp"
#include "host/tell.hpp"
#include "lumra/base/diag.hpp"
#include "lumra/base/thread.hpp"
#include "settings/configs.hpp"
#include "settings/queries.hpp"

namespace lumra::host {
namespace {

namespace core = engine::core;

// The reading-aloud request of a settings copy, with the hook that lowers other audio.
WhisperRequest reading_aloud(const Neighbours& n, const Settings& s) {
  auto config = settings::whisper_config(s, n.setup->models_dir(s));
  if (!config) return std::unexpected(config.error().message());
  if (!*config) return std::nullopt;
  ReadAloud request{std::move(**config), nullptr, false, {}};
  n.viewing->add_duck(request, s);
  return request;
}

std::optional<std::filesystem::path> viewing_whisper(const Settings& s) {
  auto dir = settings::whisper_dir(s);
  if (!dir) return std::nullopt;
  return *dir;
}

// Glossary packs, term meanings, material and the phones' audio: what the application
// adds to a configuration the settings made.
struct Additions {
  std::vector<std::string> packs;
  bool auto_packs = false;
  std::vector<std::string> term_packs;
  bool viewing = false;
  std::optional<std::filesystem::path> whisper_dir;

  static Additions of(const Settings& s) {
    return {settings::packs(s), s.auto_term_packs, s.term_packs, settings::viewing(s),
            viewing_whisper(s)};
  }
  void add_to(const Neighbours& n, EngineConfig& config) const {
    n.context->add_team_glossary(config);
    n.context->add_packs(config, packs);
    n.session_context->add_auto_packs(config, auto_packs, term_packs, viewing);
    n.session_context->add_term_meanings(config);
    n.context->add_material(config);
    n.phones->add_to_config(config, whisper_dir);
  }
};

Settings without_meeting_keys(Settings s) {
  s.meeting_pinned.clear();
  s.viewing_heard.clear();
  s.viewing_corrected = false;
  return s;
}

// Counts the restart as handed over however its thread ends.
struct RestartDone {
  EngineHost& host;
  ~RestartDone() { host.restart_done(); }
};

}  // namespace

std::expected<MeetingConfig, Error> meeting_config(const Neighbours& n, const Settings& s) {
  LUMRA_TRY(config, settings::engine_config(s));
  Additions::of(s).add_to(n, *config);
  MeetingConfig out{std::move(*config), reading_aloud(n, s)};
  n.privacy->restrict(out.config, out.whisper);
  return out;
}

void start(EngineHost& host) {
  const auto& n = *host.neighbours();
  n.shell->modes_started();
  n.shell->sample_cancel();
  if (host.is_running()) {
    host.replay();
    return;
  }
  if (n.viewing->file_captions_busy()) {
    tell(n, notice("file-captions-busy"));
    return;
  }
  if (n.setup->preview_enabled()) {
    host.start_preview();
    n.shell->refresh();
    return;
  }
  host.tracer()->trace({{"kind", "command"}, {"what", "start"}});
  Settings s;
  if (auto cleared = n.settings->clear_meeting_keys()) {
    s = std::move(cleared->settings);
    if (cleared->changed) n.emitter->emit("settings", s.to_json(settings::Form::Pages));
  }
  if (s.accelerator == "cuda") tell(n, notice("no-cuda-build"));
  auto config = meeting_config(n, s);
  if (!config) {
    Json j = failed_json(settings::missing_code(s), config.error().message());
    host.tracer()->trace(j);
    tell(n, j);
    return;
  }
  auto use = settings::screen_use(s);
  host.start_run(std::move(config->config), std::move(config->whisper), use.terms, use.slides,
                 false);
  n.meetings->auto_listen_started();
  n.shell->refresh();
}

void restart_engine(EngineHost& host, const Settings& s) {
  const auto& n = *host.neighbours();
  struct Prepared {
    std::expected<EngineConfig, Error> config;
    WhisperRequest whisper;
    Additions additions;
    settings::ScreenUse use;
    std::string missing;
  };
  Prepared p{settings::engine_config(s), reading_aloud(n, s), Additions::of(s),
             settings::screen_use(s), settings::missing_code(s)};
  host.add_restart();
  auto thread = host.start_restart([&host, p = std::move(p)]() mutable {
    RestartDone counted{host};
    const auto& n = *host.neighbours();
    if (!p.config) {
      bool was_paused = host.paused();
      host.set_paused(false);
      host.hand_over();
      host.forget_meeting();
      if (was_paused) {
        n.own_voice->set_paused(false);
        n.meetings->auto_listen_apply();
      }
      tell(n, failed_json(p.missing, p.config.error().message()));
      return;
    }
    p.additions.add_to(n, *p.config);
    n.privacy->restrict(*p.config, p.whisper);
    host.hand_over();
    if (host.ended()) {
      host.forget_meeting();
      return;
    }
    host.start_run(std::move(*p.config), std::move(p.whisper), p.use.terms, p.use.slides, true);
  });
  if (!thread) {
    host.restart_done();
    base::diag("lumra-host", "cannot restart the engine: " + thread.error().message());
  }
}

std::optional<std::string> room_to_switch(EngineHost& host, const Settings& current,
                                          const Settings& next) {
  const auto& n = *host.neighbours();
  auto a = settings::engine_config(current);
  auto b = settings::engine_config(next);
  if (!a || !b) return std::nullopt;
  auto shortage = n.sessions->room_to_switch(*a, *b);
  if (!shortage) return std::nullopt;
  Json j = notice("mode-refused");
  j["free_mb"] = shortage->free_mb;
  j["needed_mb"] = shortage->needed_mb;
  tell(n, j);
  return fmt::format("mode-refused: {} MB free on the GPU, {} MB needed", shortage->free_mb,
                     shortage->needed_mb);
}

void prepare(EngineHost& host) {
  const auto& n = *host.neighbours();
  if (n.setup->preview_enabled() || host.is_running()) return;
  auto s = n.settings->settings();
  if (!settings::loads_ahead(s, n.shell->window_exists("setup"))) return;
  auto config = meeting_config(n, without_meeting_keys(std::move(s)));
  if (config) host.warm().prepare(config->config);
}

std::function<void(core::WarmState)> warm_up(const EngineHost& host) {
  return [n = host.neighbours(), tracer = host.tracer()](core::WarmState state) {
    Json j{{"kind", "warm"}, {"state", core::state_text(state)}};
    tracer->trace(j);
    tell(*n, j);
  };
}

void heard(const std::shared_ptr<const Neighbours>& n, std::string_view language) {
  auto patch = settings::heard(n->settings->settings(), language);
  if (!patch) return;
  // The run thread never waits on the settings lock or what follows a change; the
  // errand belongs to no run, and the ordered exit joins it (left undone without a thread).
  (void)n->errands->start(
      "lumra-heard", "the heard language",
      [n, patch = std::move(*patch)](std::stop_token) { (void)n->settings->apply_own(patch); });
}

void pause_listening(EngineHost& host, bool on) {
  const auto& n = *host.neighbours();
  host.tracer()->trace({{"kind", "command"}, {"what", on ? "pause" : "resume"}});
  if (!host.pause(on)) return;
  n.emitter->emit("pause-asked", on);
  if (host.held()) tell(n, on ? Json{{"kind", "state"}, {"state", "paused"}} : held_json());
  n.own_voice->set_paused(on);
  if (on) {
    n.meetings->auto_listen_halt();
    n.shell->refresh();
  } else {
    n.meetings->auto_listen_apply();
  }
}

}  // namespace lumra::host
