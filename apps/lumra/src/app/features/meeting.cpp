#include "app/features/meeting.hpp"

#include "app/features/reach.hpp"
#include "app/nearby.hpp"
#include "app/neighbours.hpp"
#include "app/pages.hpp"
#include "app/state.hpp"
#include "host/host.hpp"
#include "host/session.hpp"
#include "lumra/engine/core/room.hpp"
#include "lumra/engine/listen/audio.hpp"
#include "lumra/platform/folders.hpp"
#include "myspeech/feature.hpp"
#include "settings/configs.hpp"
#include "setup/status.hpp"
#include "shell/shell.hpp"
#include "shell/texts.hpp"

namespace lumra::app {

namespace {

class MeetingReach : public Reach {
 public:
  using Reach::Reach;

 protected:
  // A live session's run exists.
  bool has_engine_run() const {
    host::EngineHost* e = engine();
    return e && e->exists();
  }
  std::optional<Settings> settings_now() const {
    AppState* s = state();
    if (!s) return std::nullopt;
    return s->settings();
  }
};

class MeetingsAround final : public meeting::Meetings::Surroundings, MeetingReach {
 public:
  using MeetingReach::MeetingReach;
  void emit(const std::string& event, const base::Json& payload) override {
    if (h_.ui) h_.ui->emit(event, payload);
  }
  std::optional<Settings> settings() override { return settings_now(); }
  Path notes_dir(const Settings& s) override { return app::notes_dir(s); }
  bool nearby() override { return state() && nearby_sharing(h_).status().has_value(); }
  // Tests may bind another own voice, which reads nothing in the user's voice.
  bool own_voice() override {
    AppState* s = state();
    auto* mine = s ? dynamic_cast<myspeech::Feature*>(s->features.own_voice.get()) : nullptr;
    return mine && mine->speech().reads_in_own_voice();
  }
  std::pair<base::Json, base::Json> packs(const Settings& s) override {
    auto p = shell::packs([](std::string_view path) { return pages::read(path); }, s.ui_language);
    return {std::move(p.chosen), std::move(p.english)};
  }
  features::Outcome<> copy(const std::string& text) override {
    if (!h_.ui) return std::unexpected("no clipboard");
    LUMRA_TRY(copied, h_.ui->write_clipboard(text), base::passed_on<std::string>);
    return {};
  }
  Path models_dir(const Settings& s) override {
    return setup::models_dir(platform::data_dir(), s, std::nullopt);
  }
};

class AutoListenAround final : public meeting::AutoListen::Surroundings, MeetingReach {
 public:
  using MeetingReach::MeetingReach;
  std::optional<Settings> settings() override { return settings_now(); }
  bool running() override {
    AppState* s = state();
    return s && s->engine_host && s->engine_host->is_running();
  }
  bool has_run() override { return has_engine_run(); }
  bool paused() override {
    host::EngineHost* e = engine();
    return e && e->paused();
  }
  bool phones_on() override {
    AppState* s = state();
    return s && s->features.phones && s->features.phones->status().value("on", false);
  }
  std::expected<meeting::watch::Opener, std::string> input(const Settings& s) override {
    LUMRA_TRY(config, settings::engine_config(s), base::passed_on<std::string>);
    return [input = config->input]() { return engine::listen::open(input, 0, base::real_clock()); };
  }
  void show_captions() override {
    if (auto* shell = h_.states ? h_.states->find<shell::Shell>() : nullptr) shell->show_captions();
  }
  void stop_listening() override {
    on_main([](shell::Shell& shell) { shell.stop_listening(); });
  }
  void refresh() override {
    on_main([](shell::Shell& shell) { shell.refresh(); });
  }

 private:
  // Window work of the watcher's thread goes to the main thread.
  void on_main(std::function<void(shell::Shell&)> work) {
    if (!h_.ui) return;
    h_.ui->run_on_main([h = h_, work = std::move(work)] {
      if (auto* shell = h.states ? h.states->find<shell::Shell>() : nullptr) work(*shell);
    });
  }
};

// What the rehearsal coach asks of the engine host and the rehearsal window.
class RehearsalAround final : public meeting::rehearsal::Rehearsal::Surroundings, MeetingReach {
 public:
  using MeetingReach::MeetingReach;
  std::expected<meeting::rehearsal::EngineConfig, meeting::rehearsal::Code> config() override {
    auto s = settings_now();
    if (!s) return std::unexpected("models-missing");
    return meeting::rehearsal_config(*s);
  }
  bool meeting_on() override {
    host::EngineHost* e = engine();
    return e && e->in_meeting();
  }
  bool engine_exists() override { return has_engine_run(); }
  bool fits(const meeting::rehearsal::EngineConfig& config) override {
    return engine::core::room_alongside(config, *engine::core::standard_services()).has_value();
  }
  void emit(const std::string& event, const base::Json& payload) override {
    if (h_.ui) h_.ui->emit_to("rehearsal", event, payload);
  }
};

}  // namespace

std::shared_ptr<meeting::Meetings> make_meetings(Handle h) {
  const base::Clock* clock = h.clock ? h.clock : &base::real_clock();
  return std::make_shared<meeting::Meetings>(
      std::make_shared<MeetingsAround>(h), meeting::Meetings::Parts{
                                               .auto_listen = std::make_shared<AutoListenAround>(h),
                                               .rehearsal = std::make_shared<RehearsalAround>(h),
                                               .rehearsal_clock = clock,
                                           });
}

}  // namespace lumra::app
