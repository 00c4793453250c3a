#pragma once

// My speech's surroundings with no meeting, no preview and nothing refused, where no engine
// starts: what the tests of my speech, and of what runs beside it, override.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "myspeech/session.hpp"

namespace lumra::myspeech {

// `Base`: the surroundings of what holds my speech, the own voice's among them.
template <class Base = MySpeech::Surroundings>
class Quiet : public Base {
 public:
  void emit_to(const std::string&, const std::string&, const Json&) override {}
  Settings settings() override { return Settings(); }
  bool preview() override { return false; }
  bool meeting_running() override { return false; }
  bool meeting_starting() override { return false; }
  void release(bool) override {}
  std::expected<void, engine::core::NoRoomAlongside> room(const EngineConfig&) override {
    return {};
  }
  bool microphone_denied() override { return false; }
  void make_room_for_typing() override {}
  void restrict(EngineConfig&) override {}
  std::expected<Plan, std::string> plan(const Settings&) override {
    return std::unexpected("same-device");
  }
  std::unique_ptr<engine::core::Engine> start_engine(EngineConfig) override { return nullptr; }
  std::vector<ScriptStep> script() override { return {}; }
};

}  // namespace lumra::myspeech
