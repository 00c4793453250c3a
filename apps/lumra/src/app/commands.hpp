#pragma once

// The commands of the start-up, the windows and the look that pages call by name.

#include "app/neighbours.hpp"

namespace lumra::app {

// Answers one call; false when the name is none of these.
bool dispatch(Handle h, platform::webview::Call& call);

}  // namespace lumra::app
