#pragma once

// The camera's failures: a short lower-case text that the pages show as it is.

#include "lumra/base/error.hpp"

namespace lumra::camera {

using Error = base::Error;

}  // namespace lumra::camera
