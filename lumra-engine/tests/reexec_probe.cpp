// Re-executes itself with the large-block cache off, then prints each argument and
// each environment entry on a line of its own, "arg:" or "env:" first.

#include <cstdio>

#include "lumra/engine/core/large_cache.hpp"

extern char** environ;

int main(int argc, char** argv) {
  lumra::engine::core::large_cache::turn_off();
  for (int i = 0; i < argc; ++i) std::printf("arg:%s\n", argv[i]);
  for (char** entry = environ; *entry; ++entry) std::printf("env:%s\n", *entry);
  return 0;
}
