#pragma once

// My speech, the own voice and the camera as the commands and the engine host reach
// them: one object for the program, bound in `app::make_features`.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "features/own_voice.hpp"
#include "myspeech/camera.hpp"
#include "myspeech/recording.hpp"
#include "myspeech/session.hpp"
#include "myspeech/voice_file.hpp"

namespace lumra::myspeech {

inline constexpr std::uint32_t kConsentVersion = 1;

class Feature final : public features::OwnVoice {
 public:
  // What my speech needs, and what the own voice needs besides. The plan my speech asks
  // for is this feature's `plan`.
  class Surroundings : public MySpeech::Surroundings {
   public:
    // The stock voices for reading my speech aloud.
    virtual speech::WhisperConfig stock_voices(const Settings& s) = 0;
    // Applies a settings change and announces it.
    virtual std::expected<void, Error> apply(const Json& patch) = 0;
    virtual void emit(const std::string& event, const Json& payload) = 0;
    // Tells the user where the voice's key lives when no keyring keeps it.
    virtual void notice(const std::string& text) = 0;
    // The installed own-voice model's folder, when its files are all there.
    virtual std::optional<std::filesystem::path> model_dir(const Settings& s) = 0;
    // Makes a voice print from 16 kHz samples with the model in the folder.
    virtual std::expected<VoicePrint, Error> enroll(const std::filesystem::path& folder,
                                                    std::span<const float> samples) = 0;
    // The settings file could not be read at start.
    virtual bool unreadable() = 0;
    virtual std::uint32_t today() = 0;
  };
  // Where the voice is kept.
  struct Store {
    // The sealed file; none when the application data folder is unknown.
    std::optional<std::filesystem::path> voice_file;
    std::shared_ptr<KeyStore> keys;
  };
  Feature(std::shared_ptr<Surroundings> around, std::shared_ptr<Camera> camera, Store store);
  ~Feature() override;

  void speech_start(const std::string& window) override;
  void speech_stop(const std::string& window) override;
  void restart_reader() override;
  bool recording() override;
  std::expected<void, std::string> record_start() override;
  std::expected<void, std::string> record_stop() override;
  void record_cancel() override;
  void forget_voice() override;
  std::expected<void, Error> delete_voice() override;
  Json camera(const std::string& what) override;
  std::string camera_support() override;
  void follow_setting_changed(bool was_running) override;

  void at_start() override;
  void speech_watch(const platform::webview::WindowPtr& window) override;
  void voice_watch(const platform::webview::WindowPtr& window) override;
  void speech_end() override;

  void make_room_for_meeting(const engine::core::EngineConfig& config) override;
  void complete(engine::core::EngineConfig& config) override;
  void follow_meeting(bool on) override;
  void reply_heard(const engine::core::PairPack& pair) override;
  void set_paused(bool on) override;

  MySpeech& speech() { return *speech_; }
  // The enrolment step: one "my-voice" payload.
  Json make(const std::vector<float>& samples, const Settings& s);
  // The reading plan: a stock voice, or the user's own copy when it may and can read.
  std::expected<Plan, std::string> plan(const Settings& s);

 private:
  std::optional<VoiceFile> file() const;
  Settings settings() const { return around_->settings(); }

  std::shared_ptr<Surroundings> around_;
  Store store_;
  std::shared_ptr<Sealer> sealer_;
  std::shared_ptr<Camera> camera_;
  std::unique_ptr<MySpeech> speech_;
  std::unique_ptr<Enrollment> enrollment_;
  // Enrolment and the window hooks' short-lived work; joined before the rest goes.
  base::Crew crew_;
};

bool consent_current(const Settings& s);

}  // namespace lumra::myspeech
