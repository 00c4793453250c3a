#include "lumra/engine/core/config.hpp"

namespace lumra::engine::core {

EngineConfig EngineConfig::make(std::filesystem::path model_dir,
                                std::filesystem::path server_program,
                                std::filesystem::path translation_model) {
  EngineConfig config;
  config.model_dir = std::move(model_dir);
  config.server = ServerConfig::make(std::move(server_program), std::move(translation_model));
  config.pack = builtin_packs().front();
  return config;
}

bool EngineConfig::face_to_face() const {
  return microphone && microphone->on() && !microphone->lends;
}

bool EngineConfig::pooled() const {
  return microphone && microphone->lends && family_in_force() == Family::Whisper;
}

}  // namespace lumra::engine::core
