#include "lumra/testing/procstat.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;

template <class F>
void each_in_group(pid_t group, F f) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    pid_t pid = std::stoi(name);
    if (::getpgid(pid) == group) f(pid);
  }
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

long peak_rss_kb(pid_t pid) { return status_kb(pid, "VmHWM:"); }

long group_rss_kb(pid_t group) {
  long total = 0;
  each_in_group(group, [&](pid_t pid) { total += rss_kb(pid); });
  return total;
}

double group_cpu_seconds(pid_t group) {
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  double total = 0;
  each_in_group(group, [&](pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name may hold spaces and parentheses: fields count from the last ')'.
    auto close = stat.rfind(')');
    if (close == std::string::npos) return;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stoul(field);
      if (i == 15) stime = std::stoul(field);
    }
    total += static_cast<double>(utime + stime) / tick;
  });
  return total;
}

}  // namespace lumra::testing
