#pragma once

// Whether the model runs inside the application or in the server child, and why the
// child when the application was asked.

#include <optional>
#include <variant>

#include "lumra/llama/config.hpp"
#include "lumra/llama/slot.hpp"

namespace lumra::llama {

struct PlanInProcess {
  Loader loader;
};
// Translation must run inside the application but cannot.
struct [[nodiscard]] PlanRefused {};
struct PlanServer {
  std::optional<Fallback> fallback;
};
using Plan = std::variant<PlanInProcess, PlanRefused, PlanServer>;

Plan plan(const ServerConfig& config, const LoaderState& loader);

// True when translation with this configuration runs inside the application (a slot
// already holds a model, or the plan says so). Loads nothing.
bool runs_here(const ServerConfig& config);

}  // namespace lumra::llama
