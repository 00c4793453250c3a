#include "app/features/typing.hpp"

#include "app/features/reach.hpp"
#include "app/state.hpp"
#include "app/theme.hpp"
#include "app/windows.hpp"
#include "context/glossary.hpp"
#include "context/session.hpp"
#include "lumra/engine/core/room.hpp"
#include "os/shortcuts.hpp"
#include "privacy/policy.hpp"
#include "settings/configs.hpp"
#include "settings/queries.hpp"
#include "setup/preview.hpp"
#include "typing/dictation.hpp"

namespace lumra::app {
namespace {

using engine::core::EngineConfig;

class TypingAssist final : public typing::Feature::Surroundings {
 public:
  TypingAssist(Handle h, std::shared_ptr<typing::Dictation> dictation)
      : h_(h), dictation_(std::move(dictation)) {}

  // The selection tool's translation model: the user's pair, model and glossaries with the
  // team's glossary and the chosen packs, under the policy, and never a cloud service.
  std::expected<EngineConfig, base::Error> config() override {
    AppState* state = app_state(h_);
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
  }
  bool session_exists() override {
    AppState* state = app_state(h_);
    return state && state->engine_host && state->engine_host->is_running();
  }
  std::expected<void, base::Error> room(const EngineConfig& config) override {
    auto fits = engine::core::room_alongside(config, *engine::core::standard_services());
    if (!fits) return std::unexpected(base::Error("no-room: " + fits.error().debug_text()));
    return {};
  }
  void loading() override {
    if (h_.ui) h_.ui->emit_to("selection", "selection-loading", nullptr);
  }
  const base::Clock& clock() override { return h_.clock ? *h_.clock : base::real_clock(); }

  std::expected<WindowPtr, base::Error> window(const std::string& label) override {
    if (!h_.ui) return std::unexpected(base::Error("no windows"));
    if (auto w = h_.ui->get_window(label)) return w;
    LUMRA_TRY(made, create_on(h_, label, false, std::nullopt), base::passed_on<base::Error>);
    return *made;
  }
  bool preview() override { return setup::preview::enabled(); }
  // Read at every press.
  typing::SpeakSettings speak_settings() override {
    AppState* state = app_state(h_);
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
  typing::Dictation* dictation() override { return dictation_.get(); }
  void save_tone(typing::Tone tone) override {
    if (auto writer = settings_writer(h_))
      (void)writer->apply_own(
          base::Json{{"speak_to_type_tone", tone == typing::Tone::Casual ? "casual" : "polite"}});
  }

 private:
  Handle h_;
  std::shared_ptr<typing::Dictation> dictation_;
};

}  // namespace

std::shared_ptr<typing::Feature> typing_assist(Handle h,
                                               const std::shared_ptr<myspeech::Feature>& voice) {
  auto dictation = std::make_shared<typing::SpeechDictation>(
      voice->speech().surroundings(), [voice] { return voice->speech().is_running(); });
  return std::make_shared<typing::Feature>(h.ui,
                                           std::make_shared<TypingAssist>(h, std::move(dictation)));
}

}  // namespace lumra::app
