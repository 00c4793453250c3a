#include "app/features.hpp"

#include <memory>

#include "app/features/meeting.hpp"
#include "app/features/phones.hpp"

#include "app/nearby.hpp"
#include "app/neighbours.hpp"
#include "app/pages.hpp"
#include "app/state.hpp"
#include "app/theme.hpp"
#include "app/windows.hpp"
#include "context/glossary.hpp"
#include "context/session.hpp"
#include "context/session_context.hpp"
#include "host/host.hpp"
#include "host/session.hpp"
#include "lumra/base/diag.hpp"
#include "lumra/engine/core/room.hpp"
#include "lumra/engine/listen/audio.hpp"
#include "lumra/platform/folders.hpp"
#include "lumra/speech/own_voice.hpp"
#include "myspeech/camera_device.hpp"
#include "myspeech/feature.hpp"
#include "os/shortcuts.hpp"
#include "phones/feature.hpp"
#include "privacy/policy.hpp"
#include "privacy/service.hpp"
#include "settings/configs.hpp"
#include "settings/queries.hpp"
#include "setup/mic_permission.hpp"
#include "setup/preview.hpp"
#include "setup/status.hpp"
#include "shell/shell.hpp"
#include "shell/texts.hpp"
#include "typing/dictation.hpp"
#include "typing/feature.hpp"

namespace lumra::app {

namespace {

AppState* app_state(Handle h) { return h.states ? h.states->find<AppState>() : nullptr; }

host::EngineHost* engine_of(Handle h) {
  AppState* state = app_state(h);
  return state && state->engine_host ? state->engine_host->engine() : nullptr;
}

// My speech reaches the engine host, the settings and the windows through the handle,
// each looked up when asked.
std::shared_ptr<myspeech::Feature> own_voice(
    Handle h, std::shared_ptr<std::weak_ptr<features::Typing>> typing) {
  auto current = [h] {
    AppState* state = app_state(h);
    return state ? state->settings() : Settings{};
  };
  auto engine = [h] { return engine_of(h); };
  auto models = [](const Settings& s) {
    return setup::models_dir(platform::data_dir(), s, std::nullopt);
  };
  myspeech::Feature::Wiring w;
  w.settings = current;
  w.speech.emit_to = [h](const std::string& label, const std::string& event,
                         const base::Json& payload) {
    if (h.ui) h.ui->emit_to(label, event, payload);
  };
  w.speech.preview = [] { return setup::preview::enabled(); };
  w.speech.meeting_running = [engine] { return engine() && engine()->is_running(); };
  w.speech.meeting_starting = [engine] { return engine() && engine()->is_starting(); };
  w.speech.release = [engine](bool meeting_running) {
    host::EngineHost* e = engine();
    if (!e) return;
    e->release_card(true);
    if (!meeting_running) e->warm().release_recognizers();
  };
  w.speech.room = [](const engine::core::EngineConfig& config) {
    return engine::core::room_alongside(config, *engine::core::standard_services());
  };
  w.speech.microphone_denied = [] { return setup::MicPermission().refused(); };
  w.speech.restrict = [](engine::core::EngineConfig& c) { privacy::Policy::current().restrict(c); };
  w.speech.make_room_for_typing = [typing] {
    if (auto t = typing->lock()) t->speak_to_type_make_room();
  };
  w.speech.start_engine = [](engine::core::EngineConfig c) {
    return engine::core::Engine::start(std::move(c));
  };
  w.speech.script = [] {
    std::vector<myspeech::ScriptStep> steps;
    // Kept whole: a loop over the steps of a temporary would read freed memory.
    const setup::preview::Script script = setup::preview::my_speech_script();
    for (const auto& step : script.steps()) steps.push_back({step.event, step.delay_ms});
    return steps;
  };
  w.camera.enabled = [current] { return current().virtual_camera; };
  w.camera.webcam = [current]() -> std::optional<std::string> {
    return current().virtual_camera_webcam;
  };
  w.camera.look = [current] {
    const Settings s = current();
    return myspeech::camera::Look{s.caption_contrast, s.caption_bg};
  };
  w.camera.device = myspeech::camera::loopback();
  // The pages' caption font, packed into the program.
  w.camera.font = []() -> std::optional<std::vector<std::uint8_t>> {
    auto bytes = pages::read("fonts/PretendardVariable.woff2");
    if (!bytes) return std::nullopt;
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
  };
  w.apply = [h](const base::Json& patch) -> std::expected<void, base::Error> {
    auto writer = settings_writer(h);
    if (!writer) return std::unexpected(base::Error("the settings cannot be saved yet"));
    LUMRA_TRY(saved, writer->apply_needed(patch), base::passed_on<base::Error>);
    return {};
  };
  w.emit = [h](const std::string& event, const base::Json& payload) {
    if (h.ui) h.ui->emit(event, payload);
  };
  if (auto data = platform::data_dir(); !data.empty()) w.voice_file = myspeech::VoiceFile::in(data);
  w.keys = myspeech::open_key_store(platform::config_dir());
  w.notice = [h](const std::string& text) {
    base::diag("my-voice", text);
    if (h.ui)
      h.ui->emit("engine",
                 base::Json{{"kind", "notice"}, {"notice", "key-store"}, {"reason", text}});
  };
  w.model_dir = [models](const Settings& s) -> std::optional<std::filesystem::path> {
    const setup::Component* c = setup::Manifest::embedded().role(setup::Role::OwnVoice);
    if (!c) return std::nullopt;
    auto folder = c->locate(models(s));
    if (!folder || !speech::own_voice::installed(*folder)) return std::nullopt;
    return folder;
  };
  w.enroll =
      [](const std::filesystem::path& folder,
         std::span<const float> samples) -> std::expected<myspeech::VoicePrint, base::Error> {
    LUMRA_TRY(print, speech::own_voice::enroll(folder, samples, myspeech::kRecordRate),
              base::passed_on<base::Error>);
    return std::move(*print);
  };
  w.voices = [models](const Settings& s) {
    return settings::speech_config(settings::talk_voices(s, models(s)));
  };
  w.unreadable = [h] {
    AppState* state = app_state(h);
    return state && state->unreadable();
  };
  w.today = [] { return myspeech::day_of(std::chrono::system_clock::now()); };
  return std::make_shared<myspeech::Feature>(std::move(w));
}

// The selection tool's translation model: the user's pair, model and glossaries with the
// team's glossary and the chosen packs, under the policy, and never a cloud service.
typing::Runs::Wiring selection_runs(Handle h) {
  typing::Runs::Wiring w;
  w.config = [h]() -> std::expected<engine::core::EngineConfig, base::Error> {
    AppState* state = app_state(h);
    if (!state) return std::unexpected(base::Error("models-missing"));
    const Settings s = state->settings();
    LUMRA_TRY(config, settings::selection_config(s), base::passed_on<base::Error>);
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
  w.room = [](const engine::core::EngineConfig& config) -> std::expected<void, base::Error> {
    auto fits = engine::core::room_alongside(config, *engine::core::standard_services());
    if (!fits) return std::unexpected(base::Error("no-room: " + fits.error().debug_text()));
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
  features::Features f;
  f.meetings = make_meetings(h);
  f.phones = make_phones(h);
  // My speech makes room by asking speak-to-type, which is made after it.
  auto typing_slot = std::make_shared<std::weak_ptr<features::Typing>>();
  auto voice = own_voice(h, typing_slot);
  f.own_voice = voice;
  auto dictation = std::make_shared<typing::SpeechDictation>(
      voice->speech().wiring(), [voice] { return voice->speech().is_running(); });
  f.typing = std::make_shared<typing::Feature>(typing::Feature::Wiring{
      .ui = h.ui,
      .window = [h](const std::string& label) -> std::expected<WindowPtr, base::Error> {
        if (!h.ui) return std::unexpected(base::Error("no windows"));
        if (auto w = h.ui->get_window(label)) return w;
        LUMRA_TRY(made, create_on(h, label, false, std::nullopt), base::passed_on<base::Error>);
        return *made;
      },
      .preview = [] { return setup::preview::enabled(); },
      .runs = selection_runs(h),
      .speak_settings = [h] { return speak_settings(h); },
      .dictation = [dictation] { return static_cast<typing::Dictation*>(dictation.get()); },
      .save_tone =
          [h](typing::Tone tone) {
            if (auto writer = settings_writer(h))
              (void)writer->apply_own(base::Json{
                  {"speak_to_type_tone", tone == typing::Tone::Casual ? "casual" : "polite"}});
          },
  });
  *typing_slot = f.typing;
  f.session_context =
      std::make_shared<context::SessionContext>([h]() -> std::optional<engine::core::Controls> {
        AppState* state = h.states ? h.states->find<AppState>() : nullptr;
        auto* engine = state && state->engine_host ? state->engine_host->engine() : nullptr;
        return engine ? engine->controls() : std::nullopt;
      });
  return f;
}

}  // namespace lumra::app
