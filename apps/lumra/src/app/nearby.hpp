#pragma once

// Nearby sharing as the application holds it: the application's settings and models
// folder, the "nearby" event to every window, the engine host's audience and the
// reading-aloud voices for a talk's listeners.

#include <memory>

#include "app/handle.hpp"
#include "host/neighbours.hpp"
#include "nearby/nearby.hpp"

namespace lumra::app {

// The one sharing service of the application state; made on first use.
nearby::Nearby& nearby_sharing(Handle h);

// What the engine host hands nearby sharing: every event of a run and the confirmation
// switch. Looked up when called, so the host may be made before the application state.
std::shared_ptr<host::Nearby> host_nearby(Handle h);

}  // namespace lumra::app
