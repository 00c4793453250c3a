#pragma once

// Memory a large piece of work freed goes back to the system, which the C library's pools
// would otherwise keep for the rest of the process's life.

#include <malloc.h>

namespace lumra::base {

inline void give_back_memory() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer's allocator holds every block, so the C library's pools were never set
  // up, and trimming them from two threads at once races their set-up into a crash.
#else
  ::malloc_trim(0);
#endif
}

}  // namespace lumra::base
