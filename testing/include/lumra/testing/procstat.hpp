#pragma once

// What the kernel counts of running processes, for benchmarks: resident memory and CPU
// time, of one process, of every process of a process group or of a process and all its
// descendants.

#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>

namespace lumra::testing {

// Resident kilobytes of one process, or 0 when it is gone.
long rss_kb(pid_t pid);
// Resident kilobytes of this process's own memory: under a sanitizer, without the shadow
// memory it keeps beside every page the program touches (an eighth more under the
// address sanitizer, four times more under the thread sanitizer).
long own_rss_kb();
// What the address sanitizer may hold on top of the program's own memory: blocks freed
// by the program wait in its quarantine (256 MiB at most) before their pages go back, so
// a vector that grew by doubling stays resident about twice. 0 in other builds.
constexpr long kSanitizerQuarantineKb =
#if defined(__SANITIZE_ADDRESS__)
    256 * 1024;
#else
    0;
#endif
// This process's live threads of that name, as the kernel keeps it (the first 15 bytes of
// the name the thread was started with).
std::size_t own_threads_named(std::string_view name);
// The most it was resident so far, in kilobytes (the kernel's high-water mark).
long peak_rss_kb(pid_t pid);
// Resident kilobytes of every process of the group.
long group_rss_kb(pid_t group);
// CPU seconds (user and system) used so far by every live process of the group.
double group_cpu_seconds(pid_t group);

// One live process's CPU seconds so far, with its program's name.
struct ProcessCpu {
  std::string name;  // "WebKitWebProces", as the kernel keeps it (15 bytes)
  double seconds = 0;
};
// `root` and every live process descended from it, by process id: the servers a program
// starts in groups of their own count too.
std::map<pid_t, ProcessCpu> tree_cpu(pid_t root);
// The CPU seconds of the processes of `after` since `before` (a process new in `after`
// counts whole; one gone by then no more).
double cpu_since(const std::map<pid_t, ProcessCpu>& before,
                 const std::map<pid_t, ProcessCpu>& after);

}  // namespace lumra::testing
