#include "app/engine.hpp"

#include "app/crews.hpp"
#include "app/nearby.hpp"
#include "app/shell_app.hpp"
#include "app/state.hpp"
#include "app/viewing.hpp"
#include "app/windows.hpp"
#include "context/glossary.hpp"
#include "context/session.hpp"
#include "lumra/speech/bundled.hpp"
#include "os/crash.hpp"
#include "privacy/usage.hpp"
#include "settings/apply.hpp"
#include "setup/preview.hpp"

namespace lumra::app {
namespace {

class Emitter final : public host::Emitter {
 public:
  explicit Emitter(Handle h) : h_(h) {}
  void emit(std::string_view channel, const host::Json& payload) override {
    if (h_.ui) h_.ui->emit(std::string(channel), payload);
  }

 private:
  Handle h_;
};

class SettingsSource final : public host::SettingsSource {
 public:
  explicit SettingsSource(Handle h) : h_(h) {}
  host::Settings settings() override {
    AppState* state = h_.states ? h_.states->find<AppState>() : nullptr;
    return state ? state->settings() : host::SettingsSource::settings();
  }
  bool unreadable() override {
    AppState* state = h_.states ? h_.states->find<AppState>() : nullptr;
    return state ? state->unreadable() : false;
  }
  // Through the settings' one writer, once the command layer has put its effects in place.
  std::expected<host::Settings, Error> apply_own(const host::Json& patch) override {
    auto writer = settings_writer(h_);
    if (!writer) return settings();
    return writer->apply_own(patch);
  }

 private:
  Handle h_;
};

// The meeting's context as the application state holds it: the material, the packs the
// running session turned on, and the packs of the glossary folder.
class Context final : public host::Context {
 public:
  explicit Context(Handle h) : h_(h) {}
  void add_team_glossary(host::EngineConfig& config) override {
    if (AppState* s = state()) config.team_glossary = s->team.team_glossary().value_or("");
  }
  void session_packs_clear() override {
    if (AppState* s = state()) s->session_packs.clear();
  }
  void session_packs_add(std::string_view pack) override {
    if (AppState* s = state()) s->session_packs.add(pack);
  }
  void add_packs(host::EngineConfig& config, const std::vector<std::string>& packs) override {
    if (auto chosen = context::glossary::packs_for(packs, context::glossary::dir()))
      config.packs = context::session_packs(*chosen);
  }
  // The automatic packs and the jargon terms are the session context's (`make_features`).
  void add_material(host::EngineConfig& config) override {
    if (AppState* s = state())
      config.material = context::session_entries(s->meeting_material.material.all());
  }
  void material_meeting_ended() override {
    if (AppState* s = state()) s->meeting_material.material.meeting_ended();
  }

 private:
  AppState* state() const { return h_.states ? h_.states->find<AppState>() : nullptr; }
  Handle h_;
};

// Every engine event of a run goes into the problem report's ring and this run's crash
// record.
class Reports final : public host::Reports {
 public:
  explicit Reports(Handle h) : h_(h) {}
  void recent_record(const host::Json& event) override {
    if (AppState* s = state()) s->recent_events.record(event);
  }
  void crash_noted(const host::Json& event) override {
    if (AppState* s = state()) os::crash::noted(event, s->recent_events);
  }

 private:
  AppState* state() const { return h_.states ? h_.states->find<AppState>() : nullptr; }
  Handle h_;
};

// Usage counting is the process's counter; masking and the policy are the host's own.
class Privacy final : public host::Privacy {
 public:
  bool usage_on() override { return privacy::usage::counter().on(); }
  void usage_noted(const host::Json& event) override { privacy::usage::counter().noted(event); }
  void usage_flush() override { privacy::usage::counter().flush(privacy::usage::Change::stop()); }
};

// The reading-aloud service is the host's own; which languages setup has a stock voice for
// is the speech library's.
class Speech final : public host::Speech {
 public:
  bool has_voice(std::string_view language) override {
    return speech::bundled::has_voice(language);
  }
};

// The setup's scripted sessions for preview runs.
class Setup final : public host::Setup {
 public:
  host::Script script_for(const host::Settings& settings, std::uint64_t id_base) override {
    host::Script out;
    // Held here: a range over the temporary's steps() would outlive the temporary.
    const setup::preview::Script script = setup::preview::script_for(settings, id_base);
    for (const auto& step : script.steps()) {
      out.push_back({step.event, step.delay_ms});
    }
    return out;
  }
  std::optional<host::Json> final_notes(const host::Script& script,
                                        std::uint64_t last_line) override {
    std::vector<setup::preview::Step> played;
    played.reserve(script.size());
    for (const auto& step : script) played.push_back({step.event, step.delay_ms});
    return setup::preview::final_notes(played, last_line);
  }
};

// The end card goes to the meetings feature and its window opens on the window thread.
class CardWindow final : public host::CardOpener {
 public:
  CardWindow(Handle h, std::shared_ptr<features::Meetings> meetings)
      : h_(h), meetings_(std::move(meetings)) {}
  void open(host::EndCard card, std::function<void(bool)> shown) override {
    if (!meetings_->ended_store(card.notes, card.marks, card.translation, card.started, card.saving,
                                card.ask, card.languages)) {
      shown(false);
      return;
    }
    h_.ui->run_on_main([h = h_] {
      h.ui->emit_to("ended", "ended-card", nullptr);
      (void)app::open(h, "ended");
    });
    shown(true);
  }
  void making(std::uint64_t started) override {
    if (meetings_->ended_making(started)) told();
  }
  void unmade(std::uint64_t started) override {
    if (meetings_->ended_unmade(started)) told();
  }

 private:
  // The open window fetches the card again.
  void told() {
    h_.ui->run_on_main([h = h_] { h.ui->emit_to("ended", "ended-card", nullptr); });
  }

  Handle h_;
  std::shared_ptr<features::Meetings> meetings_;
};

}  // namespace

host::Neighbours host_neighbours(Handle h, const features::Features& features) {
  host::Neighbours n;
  n.meetings = features.meetings;
  n.card = std::make_shared<CardWindow>(h, features.meetings);
  n.phones = features.phones;
  n.own_voice = features.own_voice;
  n.session_context = features.session_context;
  n.emitter = std::make_shared<Emitter>(h);
  n.settings = std::make_shared<SettingsSource>(h);
  n.setup = std::make_shared<Setup>();
  n.shell = host_shell(h);
  n.viewing = host_viewing(h);
  n.nearby = host_nearby(h);
  n.context = std::make_shared<Context>(h);
  n.sessions = std::make_shared<host::Sessions>();  // the engine itself
  n.speech = std::make_shared<Speech>();
  n.reports = std::make_shared<Reports>(h);
  n.privacy = std::make_shared<Privacy>();
  n.errands = crews(h).errands;
  return n;
}

EngineHost::EngineHost(std::shared_ptr<const host::Neighbours> neighbours)
    : host_(std::make_unique<host::EngineHost>(std::move(neighbours))) {}

bool EngineHost::is_running() const { return host_->is_running(); }
void EngineHost::stop_within(std::chrono::nanoseconds limit) { host_->stop_within(limit); }
void EngineHost::warm_release() { host_->warm().release(); }
void EngineHost::warm_on_change(std::function<void(engine::core::WarmState)> callback) {
  host_->warm().on_change(std::move(callback));
}
void EngineHost::warm_set_keep(std::chrono::nanoseconds keep) { host_->warm().set_keep(keep); }

}  // namespace lumra::app
