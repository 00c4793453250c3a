// Start-up of the program: from starting it to its first window's page loaded (the
// page's load event reported through the bridge: a line on standard error), and the
// resident memory once idle, of the program alone and of it with the web view's helper
// processes. The baseline is a bare WebKitGTK program with one window on a built-in
// page, measured in the same run on the same display.

#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lumra/testing/files.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "lumra/testing/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 7;

// Resident kilobytes of one process, or 0 when it is gone.
long rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}

// Resident kilobytes of every process of the process group.
long group_rss_kb(pid_t group) {
  long total = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    pid_t pid = std::stoi(name);
    if (::getpgid(pid) == group) total += rss_kb(pid);
  }
  return total;
}

struct Run {
  double start_ms = 0;
  long rss_kb = 0;
  long tree_kb = 0;
};

// Starts `argv`, waits for `line` in what it writes, then lets it idle and measures.
Run measure(const std::vector<std::string>& argv, const std::string& line,
            const std::vector<std::string>& env, const fs::path& log) {
  fs::remove(log);
  lumra::testing::ChildOptions o;
  o.env = env;
  o.stdout_path = o.stderr_path = log;
  auto begin = Clock::now();
  lumra::testing::Child child = lumra::testing::Child::start(argv, o);
  Run r;
  for (;;) {
    if (fs::exists(log) && lumra::testing::read_file(log).find(line) != std::string::npos) break;
    if (!child.running() || Clock::now() - begin > 120s) {
      throw std::runtime_error("no start: " +
                               (fs::exists(log) ? lumra::testing::read_file(log) : ""));
    }
    std::this_thread::sleep_for(1ms);
  }
  r.start_ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
  std::this_thread::sleep_for(3s);  // idle
  r.rss_kb = rss_kb(child.pid());
  r.tree_kb = group_rss_kb(child.pid());
  child.stop();
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  lumra::testing::XDisplay display;
  lumra::testing::TempDir dir("lumra-app-bench");
  std::vector<Run> ours, bare;
  for (int i = 0; i < kRuns; ++i) {
    // A fresh home each time: a first start, as after installation.
    fs::path home = dir / ("home-" + std::to_string(i));
    std::vector<std::string> env = {"XDG_CONFIG_HOME=" + (home / "config").string(),
                                    "XDG_DATA_HOME=" + (home / "data").string(),
                                    "XDG_CACHE_HOME=" + (home / "cache").string(),
                                    "LUMRA_THEME_LOG=1", "LUMRA_PREVIEW="};
    ours.push_back(measure({LUMRA_APP_FIXTURE}, "theme: ", env, dir / "ours.log"));
    bare.push_back(measure({LUMRA_APP_BARE}, "loaded", env, dir / "bare.log"));
  }
  auto col = [](const std::vector<Run>& runs, auto field) {
    std::vector<double> v;
    for (const Run& r : runs) v.push_back(double(field(r)));
    return median(v);
  };
  auto start = [](const Run& r) { return r.start_ms; };
  auto rss = [](const Run& r) { return r.rss_kb / 1024.0; };
  auto tree = [](const Run& r) { return r.tree_kb / 1024.0; };
  fmt::print("start to first page loaded, median of {} runs (ms)\n", kRuns);
  fmt::print("  lumra               {:8.1f}\n", col(ours, start));
  fmt::print("  bare WebKitGTK      {:8.1f}\n", col(bare, start));
  fmt::print("resident memory once idle (MiB): program alone / with the web view's helpers\n");
  fmt::print("  lumra               {:8.1f} / {:8.1f}\n", col(ours, rss), col(ours, tree));
  fmt::print("  bare WebKitGTK      {:8.1f} / {:8.1f}\n", col(bare, rss), col(bare, tree));
  return 0;
}
