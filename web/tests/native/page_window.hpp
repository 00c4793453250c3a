#pragma once

// What the real-web-view page tests share: reading the staged files, and running the
// web view's loop on the test's thread until a condition holds.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "lumra/platform/webview/app.hpp"

namespace lumra::web {

inline std::optional<std::string> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the loop until `done` (asked under `mutex`) holds or `limit` passes; answers it.
// `done` is asked from another thread while the loop may have ended by itself (the last
// window closed), so it reads only what the test recorded, never a window.
template <class Done>
bool spin(platform::webview::App& app, std::recursive_mutex& mutex, Done done,
          std::chrono::milliseconds limit) {
  using namespace std::chrono_literals;
  auto check = [&] {
    std::lock_guard lock(mutex);
    return done();
  };
  std::jthread watch([&](std::stop_token st) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!st.stop_requested() && !check() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(5ms);
    }
    app.exit(0);
  });
  app.run();
  watch.join();
  return check();
}

}  // namespace lumra::web
