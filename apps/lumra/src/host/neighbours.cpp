#include "host/neighbours.hpp"

#include <cstdlib>

#include "context/session_context.hpp"
#include "features/own_voice.hpp"
#include "host/json.hpp"
#include "lumra/base/text.hpp"
#include "lumra/platform/facts.hpp"
#include "lumra/platform/folders.hpp"
#include "meeting/feature/meetings.hpp"
#include "phones/feature.hpp"
#include "privacy/personal.hpp"
#include "privacy/policy.hpp"
#include "settings/queries.hpp"

namespace lumra::host {
namespace {

class EngineSession final : public Session {
 public:
  explicit EngineSession(std::unique_ptr<engine::core::Engine> engine)
      : engine_(std::move(engine)) {}
  base::Receiver<Event>& events() override { return engine_->events(); }
  Controls controls() const override { return engine_->controls(); }
  void set_glossary(std::string text) override { engine_->set_glossary(std::move(text)); }
  void set_team_glossary(std::string text) override { engine_->set_team_glossary(std::move(text)); }

 private:
  std::unique_ptr<engine::core::Engine> engine_;
};

bool blank(std::string_view s) { return base::text::trim(s).empty(); }

// The reading-aloud service and its shared parts, seen through the host's interfaces.
class SpeechTally final : public Tally {
 public:
  explicit SpeechTally(std::shared_ptr<speech::Tally> tally) : tally_(std::move(tally)) {}
  std::array<std::uint64_t, 4> counts() const override {
    auto c = tally_->counts();
    return {c.given, c.read, c.skipped, c.failed};
  }

 private:
  std::shared_ptr<speech::Tally> tally_;
};

Voice host_voice(const speech::Voice& v) { return {v.id, v.name}; }

class SpeechCast final : public Cast {
 public:
  explicit SpeechCast(std::shared_ptr<speech::Cast> cast) : cast_(std::move(cast)) {}
  Voice voice(std::uint32_t speaker) override { return host_voice(cast_->voice(speaker)); }
  Voice next(std::uint32_t speaker) override { return host_voice(cast_->next(speaker)); }

 private:
  std::shared_ptr<speech::Cast> cast_;
};

class SpeechHold final : public OutputHold {
 public:
  explicit SpeechHold(std::shared_ptr<speech::OutputHold> hold) : hold_(std::move(hold)) {}
  std::optional<std::string> held() override { return hold_->held(); }
  void play_aloud() override { hold_->play_aloud(); }

 private:
  std::shared_ptr<speech::OutputHold> hold_;
};

template <class Out, class In>
std::shared_ptr<Out> seen_as(const std::shared_ptr<In>& part) {
  return part ? std::make_shared<Out>(part) : nullptr;
}

class SpeechWhisper final : public Whisper {
 public:
  explicit SpeechWhisper(std::unique_ptr<speech::Whisper> service)
      : tally_(seen_as<SpeechTally>(service->tally())),
        cast_(seen_as<SpeechCast>(service->cast())),
        hold_(seen_as<SpeechHold>(service->hold())),
        service_(std::move(service)) {}
  void say_by(std::string text, std::string language,
              std::optional<std::uint32_t> speaker) override {
    service_->say_by(text, language, speaker);
  }
  std::optional<std::string> lost_voice() override { return service_->lost_voice(); }
  std::shared_ptr<Tally> tally() const override { return tally_; }
  std::shared_ptr<Cast> cast() const override { return cast_; }
  std::shared_ptr<OutputHold> hold() const override { return hold_; }

 private:
  std::shared_ptr<Tally> tally_;
  std::shared_ptr<Cast> cast_;
  std::shared_ptr<OutputHold> hold_;
  std::unique_ptr<speech::Whisper> service_;
};

SpeechError start_error(const speech::Error& e) {
  using K = speech::Error::Kind;
  switch (e.kind()) {
    case K::NoVoice:
      return {SpeechError::Kind::NoVoice, e.message(), e.detail(), false};
    case K::Device:
      return {SpeechError::Kind::NoDevice, e.message(), {}, false};
    case K::Open:
      return {SpeechError::Kind::DeviceFailed, e.message(), {}, e.busy()};
    case K::Synthesis:
      break;
  }
  return {SpeechError::Kind::Other, e.message(), {}, false};
}

// A short meeting in the engine's own events: loading, listening, a partial, two lines
// in the language heard, notes.
Script standin_script(const Settings& s, std::uint64_t base) {
  namespace core = engine::core;
  auto pair = settings::pair(s);
  core::Speaker speaker{true, 1};
  auto line = [&](std::uint64_t n, std::string text) {
    core::Line l;
    l.id = base + n;
    l.source = l.target = std::move(text);
    l.language = pair.source;
    l.target_language = pair.target;
    l.speaker = speaker;
    l.via = "device";
    return to_json(core::event::Line{std::move(l)});
  };
  core::Notes notes;
  notes.summary = core::NoteSummary{"The team met to plan next week.", base + 1, base + 2};
  notes.topics = {{"Next week", base + 2}};
  Script out;
  out.push_back(
      {to_json(core::state_event(core::SessionState::loading("speech recognition"))), 300});
  out.push_back({to_json(core::state_event(core::SessionState::listening("Preview"))), 700});
  out.push_back({to_json(core::event::Partial{
                     base + 1, "Good morning, everyone", "", speaker, {pair.source, pair.target}}),
                 900});
  out.push_back({line(1, "Good morning, everyone."), 900});
  out.push_back({line(2, "Let's look at the plan for next week."), 1800});
  out.push_back({notes_json(notes), 1200});
  return out;
}

}  // namespace

void Emitter::emit(std::string_view, const Json&) {}

Settings SettingsSource::settings() { return Settings{}; }
bool SettingsSource::unreadable() { return false; }
std::expected<Settings, Error> SettingsSource::apply_own(const Json&) { return settings(); }
std::optional<SettingsSource::Cleared> SettingsSource::clear_meeting_keys() {
  return Cleared{settings(), false};
}

void CardOpener::open(EndCard, std::function<void(bool)> shown) { shown(false); }
void CardOpener::making(std::uint64_t) {}
void CardOpener::unmade(std::uint64_t) {}

std::unique_ptr<Session> Sessions::start(EngineConfig config) {
  return std::make_unique<EngineSession>(engine::core::Engine::start(std::move(config)));
}
// The engine measures no free accelerator memory, so nothing is ever short of room.
std::optional<Sessions::Shortage> Sessions::room_to_switch(const EngineConfig&,
                                                           const EngineConfig&) {
  return std::nullopt;
}
bool Sessions::microphone_refused() { return false; }  // no system permission here

bool WindowShell::window_exists(std::string_view) { return false; }
void WindowShell::refresh() {}
void WindowShell::sample_cancel() {}
void WindowShell::modes_started() {}
std::shared_ptr<std::atomic<std::uint32_t>> WindowShell::input_level() {
  static const auto level = std::make_shared<std::atomic<std::uint32_t>>(0);
  return level;
}
void WindowShell::watch_input_level() {}

void Context::add_team_glossary(EngineConfig&) {}
void Context::session_packs_clear() {}
void Context::session_packs_add(std::string_view) {}
void Context::add_packs(EngineConfig&, const std::vector<std::string>&) {}
void Context::add_material(EngineConfig&) {}
void Context::material_meeting_ended() {}

void Nearby::feed(const Json&) {}
void Nearby::set_confirmation_input(bool) {}

std::expected<std::unique_ptr<Whisper>, SpeechError> Speech::start(const ReadAloud& request) {
  auto config = settings::speech_config(request.config);
  config.remote = request.remote;
  config.on_failure = request.on_failure;
  auto started = speech::Whisper::start(std::move(config));
  if (!started) return std::unexpected(start_error(started.error()));
  return std::make_unique<SpeechWhisper>(std::move(*started));
}
bool Speech::reads_locally(const ReadAloud& request) {
  return speech::reads_locally(settings::speech_config(request.config));
}
bool Speech::has_voice(std::string_view) { return false; }

void Viewing::subtitles_begin(std::uint64_t) {}
void Viewing::subtitles_feed(const Json&, bool) {}
void Viewing::subtitles_end() {}
void Viewing::add_duck(ReadAloud&, const Settings&) {}  // nothing is lowered on this platform
bool Viewing::file_captions_busy() { return false; }
std::expected<std::unique_ptr<ScreenReader>, Error> Viewing::start_screen_reader(
    const ScreenConfig&, std::function<void(const std::string&)>) {
  return std::unexpected(Error("no text recognition on this platform yet"));
}

void Reports::recent_record(const Json&) {}
void Reports::crash_noted(const Json&) {}

std::optional<Json> Privacy::masked(const Json& object, bool on) {
  if (!on) return std::nullopt;
  return privacy::personal::masked(object, true);
}
bool Privacy::usage_on() { return false; }
void Privacy::usage_noted(const Json&) {}
void Privacy::usage_flush() {}
settings::Policy Privacy::policy() { return privacy::Policy::current().for_settings(); }
void Privacy::restrict(EngineConfig& config, WhisperRequest& whisper) {
  auto p = policy();
  if (!p.offline && !p.disable_cloud) return;
  config.cloud.reset();
  config.cloud_recognition.reset();
  if (whisper && whisper->has_value()) (*whisper)->remote.reset();
}

bool Setup::preview_enabled() {
  const char* v = std::getenv("LUMRA_PREVIEW");
  if (!v || !base::text::is_valid_utf8(v)) return false;
  auto t = base::text::lower(base::text::trim(v));
  return !t.empty() && t != "0" && t != "false";
}
Script Setup::script_for(const Settings& settings, std::uint64_t id_base) {
  return standin_script(settings, id_base);
}
std::optional<Json> Setup::final_notes(const Script& script, std::uint64_t last_line) {
  for (const auto& step : script) {
    if (!is_kind(step.event, "notes")) continue;
    auto summary = step.event.find("summary");
    if (summary == step.event.end() || !summary->is_object()) return std::nullopt;
    auto last = id_at(*summary, "last_line");
    if (!last || *last > last_line) return std::nullopt;
    return step.event;
  }
  return std::nullopt;
}
std::filesystem::path Setup::models_dir(const Settings& settings) {
  if (!blank(settings.models_dir)) return settings.models_dir;
  return platform::models_dir();
}
std::string Setup::server_build() { return platform::facts().llama_build; }

std::expected<std::shared_ptr<const Neighbours>, Error> complete(Neighbours n) {
  std::string missing;
  auto need = [&](std::string_view area, const auto& slot) {
    if (slot) return;
    if (!missing.empty()) missing += ", ";
    missing += area;
  };
  need("emitter", n.emitter);
  need("settings", n.settings);
  need("card", n.card);
  need("sessions", n.sessions);
  need("shell", n.shell);
  need("meetings", n.meetings);
  need("context", n.context);
  need("session_context", n.session_context);
  need("phones", n.phones);
  need("nearby", n.nearby);
  need("own_voice", n.own_voice);
  need("speech", n.speech);
  need("viewing", n.viewing);
  need("reports", n.reports);
  need("privacy", n.privacy);
  need("setup", n.setup);
  need("errands", n.errands);
  if (!missing.empty()) return std::unexpected(Error("the engine host lacks " + missing));
  return std::make_shared<const Neighbours>(std::move(n));
}

std::shared_ptr<const Neighbours> with_quiet(Neighbours n) {
  auto fill = [](auto& slot) {
    using T = typename std::decay_t<decltype(slot)>::element_type;
    if (!slot) slot = std::make_shared<T>();
  };
  auto alone = [](auto& slot, auto made) {
    if (!slot) slot = std::move(made);
  };
  fill(n.emitter);
  fill(n.settings);
  fill(n.card);
  fill(n.sessions);
  fill(n.shell);
  alone(n.meetings, std::make_shared<meeting::Meetings>());
  fill(n.context);
  alone(n.session_context, std::make_shared<context::SessionContext>(nullptr));
  alone(n.phones, std::make_shared<phones::Feature>());
  fill(n.nearby);
  alone(n.own_voice, std::make_shared<features::OwnVoice>());
  fill(n.speech);
  fill(n.viewing);
  fill(n.reports);
  fill(n.privacy);
  fill(n.setup);
  fill(n.errands);
  return std::make_shared<const Neighbours>(std::move(n));
}

}  // namespace lumra::host
