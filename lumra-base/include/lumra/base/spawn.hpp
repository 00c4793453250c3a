#pragma once

// Starting another program without a shell: its arguments reach it as given.

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace lumra::base {

// Starts `argv` (the program's path first) in a process group of its own, its standard
// input and error on /dev/null and its output on `out` (/dev/null when -1). Answers its
// process id, or the system's error number; the caller reaps it.
[[nodiscard]] std::expected<pid_t, int> spawn_in_own_group(const std::vector<std::string>& argv,
                                                           int out = -1);

}  // namespace lumra::base
