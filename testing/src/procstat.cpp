#include "lumra/testing/procstat.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;

// What /proc/<pid>/stat says of a process; false when it is gone or unreadable.
struct Stat {
  std::string name;
  pid_t ppid = 0;
  double seconds = 0;
};
bool read_stat(pid_t pid, Stat& out) {
  static const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  try {
    stat.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return false;  // reaped between the opening and the reading ("No such process")
  }
  // The name may hold spaces and parentheses: fields count from the last ')'.
  auto open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  out.name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 1));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 4) out.ppid = static_cast<pid_t>(std::stol(field));
    if (i == 14) utime = std::stoul(field);
    if (i == 15) stime = std::stoul(field);
  }
  out.seconds = static_cast<double>(utime + stime) / tick;
  return true;
}

template <class F>
void each_process(F f) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    f(static_cast<pid_t>(std::stol(name)));
  }
}

template <class F>
void each_in_group(pid_t group, F f) {
  each_process([&](pid_t pid) {
    if (::getpgid(pid) == group) f(pid);
  });
}

long status_kb(pid_t pid, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  }
  return 0;
}

}  // namespace

long rss_kb(pid_t pid) { return status_kb(pid, "VmRSS:"); }

long own_rss_kb() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#if defined(__SANITIZE_ADDRESS__)
  std::size_t scale = 0, offset = 0;
  __asan_get_shadow_mapping(&scale, &offset);
  const std::uintptr_t shadow_from = offset;
  const std::uintptr_t shadow_to = offset + (std::uintptr_t{0x7fffffffffff} >> scale) + 1;
#else
  // The shadow and its metadata on x86-64.
  const std::uintptr_t shadow_from = 0x010000000000, shadow_to = 0x340000000000;
#endif
  std::ifstream in("/proc/self/smaps");
  long total = 0;
  bool shadow = false;
  for (std::string line; std::getline(in, line);) {
    const auto dash = line.find('-'), space = line.find(' ');
    if (dash != std::string::npos && space != std::string::npos && dash < space &&
        std::isxdigit(static_cast<unsigned char>(line[0]))) {
      const auto from = std::stoull(line.substr(0, dash), nullptr, 16);
      shadow = from >= shadow_from && from < shadow_to;
    } else if (!shadow && line.starts_with("Rss:")) {
      total += std::stol(line.substr(4));
    }
  }
  return total;
#else
  return rss_kb(::getpid());
#endif
}

long peak_rss_kb(pid_t pid) { return status_kb(pid, "VmHWM:"); }

long group_rss_kb(pid_t group) {
  long total = 0;
  each_in_group(group, [&](pid_t pid) { total += rss_kb(pid); });
  return total;
}

double group_cpu_seconds(pid_t group) {
  double total = 0;
  each_in_group(group, [&](pid_t pid) {
    Stat st;
    if (read_stat(pid, st)) total += st.seconds;
  });
  return total;
}

std::map<pid_t, ProcessCpu> tree_cpu(pid_t root) {
  std::map<pid_t, Stat> all;
  each_process([&](pid_t pid) {
    Stat st;
    if (read_stat(pid, st)) all.emplace(pid, std::move(st));
  });
  std::map<pid_t, ProcessCpu> out;
  auto within = [&](pid_t pid) {
    for (int hops = 0; pid > 1 && hops < 64; ++hops) {
      if (pid == root) return true;
      auto it = all.find(pid);
      if (it == all.end()) return false;
      pid = it->second.ppid;
    }
    return false;
  };
  for (const auto& [pid, st] : all)
    if (within(pid)) out.emplace(pid, ProcessCpu{st.name, st.seconds});
  return out;
}

double cpu_since(const std::map<pid_t, ProcessCpu>& before,
                 const std::map<pid_t, ProcessCpu>& after) {
  double used = 0;
  for (const auto& [pid, p] : after) {
    auto it = before.find(pid);
    used += p.seconds - (it != before.end() && it->second.name == p.name ? it->second.seconds : 0);
  }
  return used;
}

}  // namespace lumra::testing

namespace lumra::testing {

std::size_t own_threads_named(std::string_view name) {
  const std::string_view kept = name.substr(0, 15);
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string seen;
    if (std::getline(comm, seen) && seen == kept) ++n;
  }
  return n;
}

}  // namespace lumra::testing
