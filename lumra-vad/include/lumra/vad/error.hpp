#pragma once

#include "lumra/runtime/runtime.hpp"

namespace lumra::vad {

// Failures of the voice and turn models are the model runtime's, passed on unchanged.
using Error = runtime::Error;

}  // namespace lumra::vad
