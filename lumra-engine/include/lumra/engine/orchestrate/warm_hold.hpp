#pragma once

// The warm keeper's hold on a started translation server: while it lasts the session's
// stopper leaves the server running, so a later session with equal settings joins it.

#include <memory>

#include "lumra/engine/core/neighbours.hpp"
#include "lumra/llama/hub.hpp"

namespace lumra::engine::orchestrate {

// A hold on `server`'s hub; the last hold let go stops a server nobody uses any more.
std::unique_ptr<core::ServerUser> warm_hold(const llama::SharedServer& server,
                                            core::ServerConfig settings);

}  // namespace lumra::engine::orchestrate
