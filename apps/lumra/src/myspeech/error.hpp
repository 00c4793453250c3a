#pragma once

// My speech's one error type (the base helpers' sentence). The codes a page reads stay
// strings.

#include "lumra/base/error.hpp"

namespace lumra::myspeech {

using Error = base::Error;

}  // namespace lumra::myspeech
