#include "myspeech/feature.hpp"

#include "lumra/base/diag.hpp"
#include "lumra/base/text.hpp"
#include "settings/configs.hpp"

namespace lumra::myspeech {
namespace {

using platform::webview::WindowEvent;

std::optional<std::string> microphone_of(const Settings& s) {
  if (auto d = base::text::trim(s.my_speech_device); !d.empty()) return std::string(d);
  if (s.source == "mic")
    if (auto d = base::text::trim(s.device); !d.empty()) return std::string(d);
  return std::nullopt;
}

// The recording's payloads go out as "my-voice" events.
class Recorder final : public Enrollment::Surroundings {
 public:
  explicit Recorder(std::shared_ptr<Feature::Surroundings> around) : around_(std::move(around)) {}
  std::optional<NextFrame> microphone(const std::optional<std::string>& name) override {
    return real_microphone()(name);
  }
  void emit(const Json& payload) override { around_->emit("my-voice", payload); }

 private:
  std::shared_ptr<Feature::Surroundings> around_;
};

void on_destroyed(const platform::webview::WindowPtr& window, std::function<void()> then) {
  window->on_window_event([then = std::move(then)](WindowEvent& e) {
    if (e.kind == WindowEvent::Kind::Destroyed) then();
  });
}

}  // namespace

bool consent_current(const Settings& s) {
  return s.voice_consent && s.voice_consent->version >= kConsentVersion;
}

Feature::Feature(std::shared_ptr<Surroundings> around, std::shared_ptr<Camera> camera, Store store)
    : around_(std::move(around)),
      store_(std::move(store)),
      sealer_(std::make_shared<Sealer>(store_.keys)),
      camera_(std::move(camera)),
      speech_(std::make_unique<MySpeech>(around_, camera_)),
      enrollment_(std::make_unique<Enrollment>(std::make_shared<Recorder>(around_))) {}

Feature::~Feature() {
  crew_.join_all();
  speech_->stop();
}

std::optional<VoiceFile> Feature::file() const {
  if (!store_.voice_file) return std::nullopt;
  return VoiceFile(*store_.voice_file, sealer_);
}

// --- my speech ------------------------------------------------------------------------

void Feature::speech_start(const std::string& window) { speech_->start_for(window); }
void Feature::speech_stop(const std::string& window) { speech_->leave(window); }
void Feature::restart_reader() {
  if (speech_->is_running()) speech_->start_reader();
}
void Feature::speech_end() { speech_->stop(); }
void Feature::set_paused(bool on) { speech_->set_paused(on); }
void Feature::make_room_for_meeting(const engine::core::EngineConfig& config) {
  speech_->make_room_for_meeting(config);
}
void Feature::complete(engine::core::EngineConfig& config) { speech_->complete(config); }
void Feature::follow_meeting(bool on) { speech_->follow_meeting(on); }
void Feature::follow_setting_changed(bool was_running) { speech_->follow_meeting(was_running); }
void Feature::reply_heard(const engine::core::PairPack& pair) { (void)speech_->reply_heard(pair); }

void Feature::speech_watch(const platform::webview::WindowPtr& window) {
  const std::string label = window->label();
  // Joining and the camera's end wait for threads: never on the window's own thread.
  on_destroyed(window, [this, label] {
    (void)crew_.start("my-speech-leave", "leaving my speech", [this, label](std::stop_token) {
      if (label == "speak") camera_->off();
      speech_->leave(label);
    });
  });
}

void Feature::voice_watch(const platform::webview::WindowPtr& window) {
  on_destroyed(window, [this] {
    (void)crew_.start("my-voice-close", "the settings window's recording",
                      [this](std::stop_token) { (void)enrollment_->take(); });
  });
}

// --- the camera -----------------------------------------------------------------------

Json Feature::camera(const std::string& what) { return camera_->command(what); }
std::string Feature::camera_support() { return camera_->support(); }

// --- the own voice --------------------------------------------------------------------

bool Feature::recording() { return enrollment_->recording(); }

std::expected<void, std::string> Feature::record_start() {
  const Settings s = settings();
  if (!consent_current(s)) return std::unexpected("consent");
  if (!around_->model_dir(s)) return std::unexpected("model");
  return enrollment_->start(microphone_of(s));
}

std::expected<void, std::string> Feature::record_stop() {
  auto samples = enrollment_->take();
  if (!samples) return std::unexpected("not recording");
  auto started = crew_.start("my-voice-enrol", "making the own voice",
                             [this, samples = std::move(*samples)](std::stop_token) {
                               around_->emit("my-voice", Json{{"state", "making"}});
                               Json payload = make(samples, settings());
                               if (payload["state"] == "done" && speech_->is_running())
                                 speech_->start_reader();
                               around_->emit("my-voice", payload);
                             });
  if (!started) return std::unexpected(started.error().message());
  return {};
}

void Feature::record_cancel() { (void)enrollment_->take(); }

void Feature::forget_voice() {
  (void)enrollment_->take();
  speech_->forget_voice();
}

std::expected<void, Error> Feature::delete_voice() {
  auto f = file();
  if (!f) return {};
  return f->remove();
}

Json Feature::make(const std::vector<float>& samples, const Settings& s) {
  if (samples.size() < kShortestRecording) return Json{{"state", "short"}};
  if (!consent_current(s)) return Json{{"state", "failed"}, {"code", "consent"}};
  auto folder = around_->model_dir(s);
  auto f = file();
  if (!folder || !f) return Json{{"state", "failed"}, {"code", "model"}};
  auto print = around_->enroll(*folder, samples);
  if (!print) {
    base::diag("my-voice", "enrolment: " + print.error().message());
    return Json{{"state", "failed"}, {"code", "voice"}};
  }
  if (auto saved = f->save(*print, around_->today()); !saved) {
    base::diag("my-voice", "saving: " + saved.error().message());
    return Json{{"state", "failed"}, {"code", "save"}};
  }
  if (auto plain = store_.keys->plain_file())
    around_->notice("no keyring is reachable, so the key of your voice data is kept in " +
                    plain->string() + " (readable only by you)");
  return Json{{"state", "done"}};
}

std::expected<Plan, std::string> Feature::plan(const Settings& s) {
  auto device = settings::my_speech_speak_device(s);
  if (!device) return std::unexpected(device.error().message());
  Plan p;
  p.device = *device;
  p.voices = around_->stock_voices(s);
  if (consent_current(s)) {
    auto f = file();
    auto folder = around_->model_dir(s);
    if (f && folder) {
      if (auto loaded = f->load(); loaded && *loaded)
        p.own = OwnPlan{*folder, (*loaded)->print, std::make_shared<const VoiceFile>(*f)};
    }
  }
  return p;
}

void Feature::at_start() {
  if (around_->unreadable()) return;
  auto f = file();
  if (!f || !f->exists()) return;
  const Settings s = settings();
  const auto loaded = f->load();
  const AtStart verdict = at_start_verdict(loaded, s.voice_consent.has_value(), around_->today());
  if (verdict == AtStart::Keep) {
    // A voice that may open later (a locked keyring, a passing error) stays, key and all.
    if (!loaded)
      base::diag("my-voice", "kept a voice that did not open now: " + loaded.error().text);
    return;
  }
  if (auto removed = f->remove(); !removed) base::diag("my-voice", removed.error().message());
  Json patch{{"voice_consent", nullptr}};
  if (verdict == AtStart::Expire) patch["my_voice_expired"] = true;
  (void)around_->apply(patch);
}

}  // namespace lumra::myspeech
