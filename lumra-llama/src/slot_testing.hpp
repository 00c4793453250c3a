#pragma once

// Test-only: the process-wide state of the in-process path, put back to how a run
// starts, and a look at the threads left inside the model.

#include <cstddef>

namespace lumra::llama::inspect {

void reset_in_process();
std::size_t left_count();

}  // namespace lumra::llama::inspect
