#pragma once

// Turns the allocator's large-block cache off for the whole process and marks it with
// `MallocLargeCache` set to "0", which the programs it starts inherit. Call first thing
// in `main`, before any thread exists.

namespace lumra::engine::core::large_cache {

// A process that already has `MallocLargeCache` (any value) is left as it is.
void turn_off();

}  // namespace lumra::engine::core::large_cache
