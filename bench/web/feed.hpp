#pragma once

// What the page benchmarks share: the caption lines they feed, the loop they run while
// the lines come, the page files as the program serves them, and percentiles.

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumra/platform/webview/gtk.hpp"
#include "lumra/testing/files.hpp"

namespace lumra::bench_web {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

inline constexpr const char* kPagePolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src "
    "'self'";

// A staged page file by its path, as the program's scheme serves it.
inline std::optional<std::string> page_file(std::string_view p) {
  std::filesystem::path file = std::filesystem::path(LUMRA_WEB_DIR) / p;
  if (p.find("..") != std::string_view::npos || !std::filesystem::is_regular_file(file)) {
    return std::nullopt;
  }
  return lumra::testing::read_file(file);
}

// Our web-view layer serving the staged pages under the program's policy, with the page
// data kept in `data` (which outlives the app) and `granted` the window allowed to call.
inline std::unique_ptr<lumra::platform::webview::App> page_app(const std::string& granted,
                                                               const std::filesystem::path& data) {
  lumra::platform::webview::GtkConfig config;
  config.assets = page_file;
  config.content_security_policy = kPagePolicy;
  config.granted = {granted};
  config.data_dir = data / "web";
  auto app = lumra::platform::webview::make_gtk_app(config);
  if (!app) throw std::runtime_error(app.error().message());
  return std::move(*app);
}

inline json line_event(int i) {
  static const char* kSource[] = {"We will ship the second build on Friday afternoon.",
                                  "Can everyone review the numbers before the call?",
                                  "The budget for the third quarter stays at 1,200 dollars."};
  static const char* kTarget[] = {"두 번째 빌드는 금요일 오후에 배포하겠습니다.",
                                  "통화 전에 모두 숫자를 검토해 주시겠어요?",
                                  "3분기 예산은 1,200달러로 유지됩니다."};
  return {{"kind", "line"},
          {"id", i},
          {"source", kSource[i % 3]},
          {"target", kTarget[i % 3]},
          {"lang", {{"source", "en"}, {"target", "ko"}}},
          {"speaker", (i % 3) + 1},
          {"via", "device"},
          {"error", nullptr},
          {"untranslated", false},
          {"negation_flipped", false},
          {"numbers", json::array()},
          {"unsure", json::array()},
          {"glossary", json::array()},
          {"jargon", json::array()},
          {"checked", i % 3 == 2 ? json::array({"1,200"}) : json::array()},
          {"nuance", nullptr},
          {"overlapping", false},
          {"brief", false}};
}

// Runs the loop until `done`; it sleeps between events, as a program's loop does, so that
// the CPU counted is the page's.
template <class P>
inline bool pump(P done, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  guint tick = g_timeout_add(
      5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && Clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

inline double ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

inline double pct(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))];
}

}  // namespace lumra::bench_web
