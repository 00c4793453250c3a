#pragma once

// Typing's one error type (the base helpers' sentence). The codes a page reads of a paste
// or an undo stay strings.

#include "lumra/base/error.hpp"

namespace lumra::typing {

using Error = base::Error;

}  // namespace lumra::typing
