#pragma once

// The program's staged page files in the real web view, for the page tests: one app a
// process, the page's commands answered by the test, page expressions read back, and the
// loop run on the test's thread while it waits for what it expects.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lumra/platform/webview/gtk.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "page_window.hpp"

namespace lumra::web {

namespace wv = platform::webview;

constexpr const char* kPagePolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src "
    "'self'";

// A staged page file by its path; none outside the folder or when missing.
inline std::optional<std::string> staged_file(std::string_view path) {
  std::filesystem::path rel(path);
  for (const auto& part : rel) {
    if (part == "..") return std::nullopt;
  }
  return read_file(std::filesystem::path(LUMRA_WEB_DIR) / rel);
}

class PageApp {
 public:
  // `take` answers a page's call under the app's lock; false leaves it to the layer.
  using Take = std::function<bool(wv::Call& call)>;

  PageApp(std::vector<std::string> granted, std::map<std::string, std::string> files = {})
      : files_(std::move(files)) {
    wv::GtkConfig config;
    config.assets = [this](std::string_view path) -> std::optional<std::string> {
      auto it = files_.find(std::string(path));
      return it != files_.end() ? std::optional<std::string>(it->second) : staged_file(path);
    };
    config.content_security_policy = kPagePolicy;
    config.granted = std::move(granted);
    config.data_dir = data_ / "webview";
    auto app = wv::make_gtk_app(std::move(config));
    if (!app) throw std::runtime_error(app.error().message());
    app_ = std::move(*app);
    app_->set_command_handler([this](wv::Call c) {
      std::lock_guard lock(mutex_);
      if (c.name == "probe") {
        probes_[c.args.value("id", "")] = c.args.value("value", nlohmann::json());
        c.responder->resolve(nullptr);
        return true;
      }
      return take_ && take_(c);
    });
  }

  void on_call(Take take) {
    std::lock_guard lock(mutex_);
    take_ = std::move(take);
  }

  wv::WindowPtr open(const wv::WindowSpec& spec) {
    auto w = app_->create_window(spec);
    if (!w) throw std::runtime_error(w.error().message());
    return *w;
  }

  // The JSON value of an expression (a promise's once it settles) evaluated in `window`'s
  // page; {"error": ...} when it threw or never answered.
  nlohmann::json probe(wv::Window& window, const std::string& expression) {
    std::string id;
    {
      std::lock_guard lock(mutex_);
      id = std::to_string(next_probe_++);
    }
    window.eval(fmt::format(
        "Promise.resolve().then(() => ({0})).then("
        "(v) => window.__LUMRA__.invoke('probe', {{id: '{1}', value: v === undefined ? null : v}}),"
        "(e) => window.__LUMRA__.invoke('probe', {{id: '{1}', value: {{error: String(e)}}}}));",
        expression, id));
    spin([&] { return probes_.contains(id); }, std::chrono::seconds(60));
    std::lock_guard lock(mutex_);
    auto it = probes_.find(id);
    return it != probes_.end() ? it->second : nlohmann::json{{"error", "no answer"}};
  }

  wv::App& app() { return *app_; }
  std::recursive_mutex& mutex() { return mutex_; }

  // Runs the loop until `done` (asked under the lock) holds or the limit passes.
  template <class P>
  bool spin(P done, std::chrono::milliseconds limit) {
    return web::spin(*app_, mutex_, done, limit);
  }

  // Runs `work` on another thread while the loop keeps the windows drawing.
  template <class F>
  auto during(F work) {
    std::optional<decltype(work())> out;
    std::jthread worker([&] {
      out.emplace(work());
      app_->exit(0);
    });
    app_->run();
    worker.join();
    return std::move(*out);
  }

 private:
  testing::TempDir data_;
  std::map<std::string, std::string> files_;
  std::unique_ptr<wv::App> app_;
  std::recursive_mutex mutex_;
  Take take_;
  std::map<std::string, nlohmann::json> probes_;
  int next_probe_ = 1;
};

}  // namespace lumra::web
