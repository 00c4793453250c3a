#pragma once

// What the kernel counts of running processes, for benchmarks: resident memory and CPU
// time, of one process or of every process of a process group.

#include <sys/types.h>

namespace lumra::testing {

// Resident kilobytes of one process, or 0 when it is gone.
long rss_kb(pid_t pid);
// The most it was resident so far, in kilobytes (the kernel's high-water mark).
long peak_rss_kb(pid_t pid);
// Resident kilobytes of every process of the group.
long group_rss_kb(pid_t group);
// CPU seconds (user and system) used so far by every live process of the group.
double group_cpu_seconds(pid_t group);

}  // namespace lumra::testing
