#include "app/features/myspeech.hpp"

#include <chrono>
#include <vector>

#include "app/pages.hpp"
#include "app/features/reach.hpp"
#include "app/state.hpp"
#include "host/host.hpp"
#include "lumra/base/diag.hpp"
#include "lumra/engine/core/room.hpp"
#include "lumra/platform/folders.hpp"
#include "lumra/speech/own_voice.hpp"
#include "myspeech/camera_device.hpp"
#include "privacy/policy.hpp"
#include "settings/configs.hpp"
#include "setup/mic_permission.hpp"
#include "setup/preview.hpp"
#include "setup/status.hpp"

namespace lumra::app {
namespace {

namespace fs = std::filesystem;
using engine::core::EngineConfig;

Settings current(Handle h) {
  AppState* state = app_state(h);
  return state ? state->settings() : Settings{};
}

fs::path models(const Settings& s) {
  return setup::models_dir(platform::data_dir(), s, std::nullopt);
}

// My speech reaches the engine host, the settings and the windows through the handle,
// each looked up when asked.
class OwnVoice final : public myspeech::Feature::Surroundings {
 public:
  OwnVoice(Handle h, std::shared_ptr<std::weak_ptr<features::Typing>> typing)
      : h_(h), typing_(std::move(typing)) {}

  // The feature this serves, whose reading plan my speech asks for; set once it is made.
  std::weak_ptr<myspeech::Feature> feature;

  void emit_to(const std::string& label, const std::string& event,
               const base::Json& payload) override {
    if (h_.ui) h_.ui->emit_to(label, event, payload);
  }
  Settings settings() override { return current(h_); }
  bool preview() override { return setup::preview::enabled(); }
  bool meeting_running() override {
    host::EngineHost* e = engine_of(h_);
    return e && e->is_running();
  }
  bool meeting_starting() override {
    host::EngineHost* e = engine_of(h_);
    return e && e->is_starting();
  }
  void release(bool meeting_running) override {
    host::EngineHost* e = engine_of(h_);
    if (!e) return;
    e->release_card(true);
    if (!meeting_running) e->warm().release_recognizers();
  }
  std::expected<void, engine::core::NoRoomAlongside> room(const EngineConfig& config) override {
    return engine::core::room_alongside(config, *engine::core::standard_services());
  }
  bool microphone_denied() override { return setup::MicPermission().refused(); }
  void make_room_for_typing() override {
    if (auto t = typing_->lock()) t->speak_to_type_make_room();
  }
  void restrict(EngineConfig& config) override { privacy::Policy::current().restrict(config); }
  std::expected<myspeech::Plan, std::string> plan(const Settings& s) override {
    if (auto f = feature.lock()) return f->plan(s);
    return std::unexpected("voice");
  }
  std::unique_ptr<engine::core::Engine> start_engine(EngineConfig config) override {
    return engine::core::Engine::start(std::move(config));
  }
  std::vector<myspeech::ScriptStep> script() override {
    std::vector<myspeech::ScriptStep> steps;
    // Kept whole: a loop over the steps of a temporary would read freed memory.
    const setup::preview::Script script = setup::preview::my_speech_script();
    for (const auto& step : script.steps()) steps.push_back({step.event, step.delay_ms});
    return steps;
  }

  speech::WhisperConfig stock_voices(const Settings& s) override {
    return settings::speech_config(settings::talk_voices(s, models(s)));
  }
  std::expected<void, base::Error> apply(const base::Json& patch) override {
    auto writer = settings_writer(h_);
    if (!writer) return std::unexpected(base::Error("the settings cannot be saved yet"));
    LUMRA_TRY(saved, writer->apply_needed(patch), base::passed_on<base::Error>);
    return {};
  }
  void emit(const std::string& event, const base::Json& payload) override {
    if (h_.ui) h_.ui->emit(event, payload);
  }
  void notice(const std::string& text) override {
    base::diag("my-voice", text);
    if (h_.ui)
      h_.ui->emit("engine",
                  base::Json{{"kind", "notice"}, {"notice", "key-store"}, {"reason", text}});
  }
  std::optional<fs::path> model_dir(const Settings& s) override {
    const setup::Component* c = setup::Manifest::embedded().role(setup::Role::OwnVoice);
    if (!c) return std::nullopt;
    auto folder = c->locate(models(s));
    if (!folder || !speech::own_voice::installed(*folder)) return std::nullopt;
    return folder;
  }
  std::expected<myspeech::VoicePrint, base::Error> enroll(const fs::path& folder,
                                                          std::span<const float> samples) override {
    LUMRA_TRY(print, speech::own_voice::enroll(folder, samples, myspeech::kRecordRate),
              base::passed_on<base::Error>);
    return std::move(*print);
  }
  bool unreadable() override {
    AppState* state = app_state(h_);
    return state && state->unreadable();
  }
  std::uint32_t today() override { return myspeech::day_of(std::chrono::system_clock::now()); }

 private:
  Handle h_;
  std::shared_ptr<std::weak_ptr<features::Typing>> typing_;
};

// The camera reads the settings fresh at every command.
class CameraSettings final : public myspeech::Camera::Surroundings {
 public:
  explicit CameraSettings(Handle h) : h_(h) {}

  bool enabled() override { return current(h_).virtual_camera; }
  std::optional<std::string> webcam() override { return current(h_).virtual_camera_webcam; }
  myspeech::camera::Look look() override {
    const Settings s = current(h_);
    return myspeech::camera::Look{s.caption_contrast, s.caption_bg};
  }
  // The pages' caption font, packed into the program.
  std::optional<std::vector<std::uint8_t>> font() override {
    auto bytes = pages::read("fonts/PretendardVariable.woff2");
    if (!bytes) return std::nullopt;
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
  }

 private:
  Handle h_;
};

}  // namespace

std::shared_ptr<myspeech::Feature> own_voice(
    Handle h, std::shared_ptr<std::weak_ptr<features::Typing>> typing) {
  auto around = std::make_shared<OwnVoice>(h, std::move(typing));
  auto camera = std::make_shared<myspeech::Camera>(myspeech::camera::loopback(),
                                                   std::make_shared<CameraSettings>(h));
  myspeech::Feature::Store store;
  if (auto data = platform::data_dir(); !data.empty())
    store.voice_file = myspeech::VoiceFile::in(data);
  store.keys = myspeech::open_key_store(platform::config_dir());
  auto feature = std::make_shared<myspeech::Feature>(around, std::move(camera), std::move(store));
  around->feature = feature;
  return feature;
}

}  // namespace lumra::app
