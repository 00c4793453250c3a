#include "context/session_context.hpp"

#include <utility>

#include "context/glossary.hpp"
#include "context/session.hpp"

namespace lumra::context {

SessionContext::SessionContext(Running running) : running_(std::move(running)) {}

void SessionContext::add_auto_packs(engine::core::EngineConfig& config, bool on,
                                    const std::vector<std::string>& packs, bool viewing) {
  context::add_auto_packs(config, on, packs, viewing, glossary::dir());
}

void SessionContext::add_term_meanings(engine::core::EngineConfig& config) {
  context::add_term_meanings(config, glossary::dir());
}

void SessionContext::set_auto_packs(const settings::Settings& settings) {
  if (auto controls = running_ ? running_() : std::nullopt)
    controls->set_auto_packs(session_auto_packs(settings, glossary::dir()));
}

}  // namespace lumra::context
