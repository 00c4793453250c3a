#pragma once

// Makes sure the process runs with `MallocLargeCache` set, by executing its own program
// file again with it set to "0". Call first thing in `main`, before any thread exists.

namespace lumra::engine::core::large_cache {

// Returns only when no re-execution was needed or when it failed.
void turn_off();

}  // namespace lumra::engine::core::large_cache
