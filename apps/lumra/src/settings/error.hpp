#pragma once

// The settings' failures are user-facing texts (a reader's message, a path with the
// system's error, or a short code the pages turn into words): the base library's error.

#include "lumra/base/error.hpp"

namespace lumra::settings {

using Error = base::Error;

}  // namespace lumra::settings
