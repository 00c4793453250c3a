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

// A meeting's sentences, said in turn; the first warms the program up and is not counted.
inline const std::vector<std::string> kSentences = {
    "Good morning and welcome to the meeting.",
    "We need more time for the plan.",
    "The meeting moves to Friday.",
    "Please send the notes today.",
    "The budget is ready for review.",
    "Our team finished the first part.",
    "The new office opens next month.",
    "Can everyone see the screen now?",
    "Sales grew faster than we expected.",
    "The report is due at the end of the week.",
    "Let us look at the numbers again.",
    "Two people joined the project this week.",
    "We should test the design with users.",
    "The printer on the second floor is broken.",
    "Lunch will be served in the kitchen.",
    "I will share the slides after the call.",
    "The client asked for a short summary.",
    "We can talk about that tomorrow.",
    "Thanks for joining on such short notice.",
    "The next meeting is in two weeks.",
    "See you all tomorrow morning.",
};

// Installed in a captions page: every row added from now on is kept in window.__painted
// with its heard words, its caption and the time (ms since 1970) of the second animation
// frame after it was added, once the first is drawn.
inline constexpr const char* kTimeRows = R"JS((() => {
  if (window.__painted) return true;
  const out = window.__painted = [];
  const seen = new Set();
  new MutationObserver((changes) => {
    for (const c of changes) for (const n of c.addedNodes) {
      if (!n.classList || !n.classList.contains('r') || seen.has(n.id)) continue;
      seen.add(n.id);
      const heard = (n.querySelector('.en') || {}).textContent || '';
      const caption = (n.querySelector('.ct') || {}).textContent || '';
      requestAnimationFrame(() => requestAnimationFrame(() =>
        out.push({id: n.id, heard, caption, at: performance.timeOrigin + performance.now()})));
    }
  }).observe(document.getElementById('hist'), {childList: true});
  return true;
})())JS";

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
