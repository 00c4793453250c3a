#pragma once

// The parts of meeting context that sessions do not take yet: the automatic glossary
// packs and the term meanings in a session's configuration, and the running session's
// automatic packs. Every member may be called from any thread, the run threads included.

#include <string>
#include <vector>

#include "lumra/engine/core/engine.hpp"
#include "settings/record.hpp"

namespace lumra::features {

class SessionContext {
 public:
  virtual ~SessionContext() = default;
  virtual void add_auto_packs(engine::core::EngineConfig& config, bool on,
                              const std::vector<std::string>& packs, bool viewing) = 0;
  virtual void add_term_meanings(engine::core::EngineConfig& config) = 0;
  // The running session's automatic packs after a settings change.
  virtual void set_auto_packs(const settings::Settings& settings) = 0;
};

}  // namespace lumra::features
