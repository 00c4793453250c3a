#pragma once

// What the program benchmarks share: a program started with a first-start home of its
// own and waited for, a look into its pages through WebKit's inspector, and the median of
// the runs' figures.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lumra/testing/eventually.hpp"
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
testing::Child start_ready(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const std::filesystem::path& log,
                           Ready ready) {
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

// One evaluation of `expression` through WebKit's inspector (the program started with
// WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:`port`; `script` is scripts/lib/page_eval.py) in
// the first page whose address holds `page`; null when it failed. A string that holds
// JSON (what JSON.stringify gave) is read once more.
inline nlohmann::json look(const std::filesystem::path& script, int port, const std::string& page,
                           const std::string& expression) {
  testing::RunOptions o;
  o.timeout = std::chrono::seconds(60);
  auto r = testing::run({"python3", script.string(), std::to_string(port), page, expression}, o);
  if (!r.ok()) return nullptr;
  nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
  if (!j.is_string()) return j;
  nlohmann::json inner = nlohmann::json::parse(j.get<std::string>(), nullptr, false);
  return inner.is_discarded() ? j : inner;
}

// Polls `done` up to `limit`; each look starts the inspector's client, so twice a second
// is plenty.
template <class Done>
bool until(Done done, std::chrono::seconds limit) {
  return testing::eventually(
      [&] {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return false;
      },
      limit);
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
