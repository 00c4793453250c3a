#include "lumra/engine/core/large_cache.hpp"

#include <malloc.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lumra::engine::core::large_cache {

namespace {

constexpr const char* kName = "MallocLargeCache";

// glibc's own threshold for serving a block from its own mapping.
constexpr int kLargeBlock = 128 * 1024;

}  // namespace

// glibc keeps freed large blocks by raising its mapping threshold after each free of one,
// so that later blocks of that size stay in the heap. A fixed threshold turns that off: a
// large block goes back to the system when freed. The switch takes effect in place, so
// the process is not started again (a second start loads the whole program once more).
void turn_off() {
  if (std::getenv(kName) != nullptr) return;
  if (::mallopt(M_MMAP_THRESHOLD, kLargeBlock) == 0)
    std::fprintf(stderr, "%s: cannot turn the large-block cache off\n", kName);
  if (::setenv(kName, "0", 0) != 0)
    std::fprintf(stderr, "%s: cannot mark the large-block cache as off: %s\n", kName,
                 std::strerror(errno));
}

}  // namespace lumra::engine::core::large_cache
