#include "lumra/llama/plan.hpp"

namespace lumra::llama {

Plan plan(const ServerConfig& config, const LoaderState& state) {
  const Loader* loader = std::get_if<Loader>(&state);
  if (config.in_process_only) {
    if (loader) return PlanInProcess{*loader};
    return PlanRefused{};
  }
  if (config.adapter) return PlanServer{};
  if (config.in_process) {
    if (config.device) return PlanServer{Fallback::of(FallbackCode::GpuChosen)};
    if (const auto* code = std::get_if<FallbackCode>(&state))
      return PlanServer{Fallback::of(*code)};
    if (loader) return PlanInProcess{*loader};
    return PlanServer{Fallback::of(FallbackCode::NotBuilt)};
  }
  return PlanServer{};
}

bool runs_here(const ServerConfig& config) {
  if (loaded_count() > 0) return true;
  return std::holds_alternative<PlanInProcess>(plan(config, loader(config.in_process_only)));
}

}  // namespace lumra::llama
