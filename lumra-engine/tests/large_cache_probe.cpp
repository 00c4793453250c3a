// Turns the large-block cache off, then prints each argument and each environment entry
// on a line of its own ("arg:" or "env:" first), and whether a large block allocated
// after a larger one was freed is still served from a mapping of its own ("mapped:").

#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "lumra/engine/core/large_cache.hpp"

extern char** environ;

int main(int argc, char** argv) {
  lumra::engine::core::large_cache::turn_off();
  for (int i = 0; i < argc; ++i) std::printf("arg:%s\n", argv[i]);
  for (char** entry = environ; *entry; ++entry) std::printf("env:%s\n", *entry);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  std::printf("mapped:-\n");  // the sanitizer's allocator stands in for glibc's
#else
  // Freeing a mapped 8 MiB block raises glibc's threshold unless it is fixed.
  std::free(std::malloc(8 << 20));
  void* block = std::malloc(1 << 20);
  std::printf("mapped:%d\n", mallinfo2().hblks > 0 ? 1 : 0);
  std::free(block);
#endif
  return 0;
}
