#pragma once

// Stands in for the automatic packs and the term meanings in sessions: with either in a
// configuration, a live session does not reach listening yet, so both stay out and a
// running session keeps its packs. Goes when sessions take them; its class is bound in
// `app::make_features`.

#include "features/session_context.hpp"

namespace lumra::standins {

class SessionContext : public features::SessionContext {
 public:
  void add_auto_packs(engine::core::EngineConfig&, bool, const std::vector<std::string>&,
                      bool) override {}
  void add_term_meanings(engine::core::EngineConfig&) override {}
  void set_auto_packs(const settings::Settings&) override {}
};

}  // namespace lumra::standins
