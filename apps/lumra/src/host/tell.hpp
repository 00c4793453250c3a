#pragma once

// The one way the host tells the pages of the engine: every object it sends on "engine"
// is first recorded where a problem report, a crash record and usage counting read it, so
// that what the user saw is what the report says.

#include "host/neighbours.hpp"

namespace lumra::host {

// The problem report's recent events, the crash record and usage counting see the object.
void record(const Neighbours& n, const Json& object);
// Records the object, then emits it on "engine" to every window.
void tell(const Neighbours& n, const Json& object);

}  // namespace lumra::host
