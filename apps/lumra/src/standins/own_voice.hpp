#pragma once

// Stands in for my speech, the own voice and the virtual camera until they are built:
// nothing listens to the user, recording needs a model this build cannot run, and the
// camera is missing. Goes when they land; its class is bound in `app::make_features`.

#include <functional>
#include <utility>

#include "features/own_voice.hpp"

namespace lumra::standins {

class OwnVoice : public features::OwnVoice {
 public:
  using Json = features::Json;
  // Whether the settings ask for the camera.
  explicit OwnVoice(std::function<bool()> camera_enabled = {})
      : camera_enabled_(std::move(camera_enabled)) {}

  void speech_start(const std::string&) override {}
  void speech_stop(const std::string&) override {}
  void restart_reader() override {}
  bool recording() override { return false; }
  std::expected<void, std::string> record_start() override { return std::unexpected("model"); }
  std::expected<void, std::string> record_stop() override {
    return std::unexpected("not recording");
  }
  void record_cancel() override {}
  void forget_voice() override {}
  Json camera(const std::string&) override {
    return Json{{"enabled", camera_enabled_ && camera_enabled_()},
                {"support", "missing"},
                {"on", false},
                {"in_use", false},
                {"webcam", nullptr},
                {"no_webcam", true},
                {"error", nullptr}};
  }
  std::string camera_support() override { return "missing"; }
  void follow_setting_changed(bool) override {}

  void at_start() override {}
  void speech_watch(const platform::webview::WindowPtr&) override {}
  void voice_watch(const platform::webview::WindowPtr&) override {}
  void speech_end() override {}

  void make_room_for_meeting(const engine::core::EngineConfig&) override {}
  void complete(engine::core::EngineConfig&) override {}
  void follow_meeting(bool) override {}
  void reply_heard(const engine::core::PairPack&) override {}
  void set_paused(bool) override {}

 private:
  std::function<bool()> camera_enabled_;
};

}  // namespace lumra::standins
