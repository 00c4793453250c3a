#pragma once

// What the program benchmarks share: a program started with a first-start home of its
// own and waited for, and the median of the runs' figures.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lumra/testing/files.hpp"
#include "lumra/testing/process.hpp"

namespace lumra::bench {

// Folders of a fresh home under `home`: a first start, as after installation.
inline std::vector<std::string> fresh_home(const std::filesystem::path& home) {
  return {"XDG_CONFIG_HOME=" + (home / "config").string(),
          "XDG_DATA_HOME=" + (home / "data").string(),
          "XDG_CACHE_HOME=" + (home / "cache").string(), "LUMRA_PREVIEW="};
}

// Starts `argv` with its output in `log` and polls `ready` until it holds; throws with
// the log when the program ends first or takes two minutes.
template <class Ready>
testing::Child start_ready(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const std::filesystem::path& log, Ready ready) {
  std::filesystem::remove(log);
  testing::ChildOptions o;
  o.env = env;
  o.stdout_path = o.stderr_path = log;
  auto begin = std::chrono::steady_clock::now();
  testing::Child child = testing::Child::start(argv, o);
  while (!ready(child)) {
    if (!child.running() || std::chrono::steady_clock::now() - begin > std::chrono::minutes(2))
      throw std::runtime_error("no start: " +
                               (std::filesystem::exists(log) ? testing::read_file(log) : ""));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return child;
}

// Whether `log` holds `line` yet.
inline bool logged(const std::filesystem::path& log, const std::string& line) {
  return std::filesystem::exists(log) && testing::read_file(log).find(line) != std::string::npos;
}

// The median of one figure over the runs.
template <class Run, class Field>
double median_of(const std::vector<Run>& runs, Field field) {
  std::vector<double> v;
  for (const Run& r : runs) v.push_back(double(field(r)));
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace lumra::bench
