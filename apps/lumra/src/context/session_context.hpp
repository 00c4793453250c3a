#pragma once

// Meeting context in sessions: the automatic packs and the jargon terms with their
// meanings put in a session's configuration, and the running session's automatic packs
// after a settings change. Packs are read from the glossary folder of this process.

#include <functional>
#include <optional>

#include "features/session_context.hpp"
#include "lumra/engine/core/engine.hpp"

namespace lumra::context {

class SessionContext final : public features::SessionContext {
 public:
  // The running session's controls, none while no session runs; called from any thread.
  using Running = std::function<std::optional<engine::core::Controls>()>;
  explicit SessionContext(Running running);

  void add_auto_packs(engine::core::EngineConfig& config, bool on,
                      const std::vector<std::string>& packs, bool viewing) override;
  void add_term_meanings(engine::core::EngineConfig& config) override;
  void set_auto_packs(const settings::Settings& settings) override;

 private:
  Running running_;
};

}  // namespace lumra::context
