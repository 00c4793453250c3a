#pragma once

// An application for the setup tests: settings in memory, events recorded, windows by label.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "setup/app.hpp"

namespace lumra::setup::test {

class FakeApp : public App {
 public:
  settings::Settings settings() const override {
    std::lock_guard lk(mu_);
    return settings_;
  }
  std::expected<void, Error> apply_settings(const Json& patch) override {
    std::lock_guard lk(mu_);
    if (apply_error) return std::unexpected(Error(*apply_error));
    patches.push_back(patch);
    Json j = settings_.to_json(settings::Form::Merge);
    j.merge_patch(patch);
    auto s = settings::Settings::from_json(j);
    if (!s) return std::unexpected(s.error());
    settings_ = std::move(*s);
    return {};
  }
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lk(mu_);
    events_.emplace_back(std::string(event), payload);
    cv_.notify_all();
  }
  std::optional<std::filesystem::path> data_dir() const override { return data; }
  bool window_exists(std::string_view label) const override {
    std::lock_guard lk(mu_);
    return windows.contains(std::string(label));
  }
  std::expected<void, Error> open_window(std::string_view label) override {
    std::lock_guard lk(mu_);
    if (open_error) return std::unexpected(Error(*open_error));
    opened.emplace_back(label);
    windows.insert(std::string(label));
    return {};
  }
  std::expected<void, Error> open_main() override {
    std::lock_guard lk(mu_);
    if (open_error) return std::unexpected(Error(*open_error));
    ++mains;
    return {};
  }
  void close_window(std::string_view label) override {
    std::lock_guard lk(mu_);
    closed.emplace_back(label);
    windows.erase(std::string(label));
  }
  void fetch_phone_recognizer(const settings::Settings&) override {
    std::lock_guard lk(mu_);
    ++recognizer_fetches;
  }

  void set(std::function<void(settings::Settings&)> change) {
    std::lock_guard lk(mu_);
    change(settings_);
  }
  std::vector<Json> events(std::string_view name) const {
    std::lock_guard lk(mu_);
    std::vector<Json> out;
    for (const auto& [n, p] : events_)
      if (n == name) out.push_back(p);
    return out;
  }
  std::size_t event_count() const {
    std::lock_guard lk(mu_);
    return events_.size();
  }
  // The first payload on `name` whose "state" is not "progress"; fails the test when none
  // comes within the bound.
  Json outcome(std::string_view name, std::chrono::seconds bound = std::chrono::seconds(120)) {
    std::unique_lock lk(mu_);
    Json found;
    const bool came = cv_.wait_for(lk, bound, [&] {
      for (const auto& [n, p] : events_)
        if (n == name && p.value("state", "") != "progress") return (found = p), true;
      return false;
    });
    EXPECT_TRUE(came) << "no outcome on " << name;
    return found;
  }
  // Waits until `count` events have come.
  bool wait_events(std::size_t count, std::chrono::seconds bound = std::chrono::seconds(60)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, bound, [&] { return events_.size() >= count; });
  }
  void clear_events() {
    std::lock_guard lk(mu_);
    events_.clear();
  }

  std::optional<std::filesystem::path> data;
  std::optional<std::string> apply_error;
  std::optional<std::string> open_error;
  std::vector<Json> patches;
  std::set<std::string> windows;
  std::vector<std::string> opened;
  std::vector<std::string> closed;
  int mains = 0;
  int recognizer_fetches = 0;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  settings::Settings settings_;
  std::vector<std::pair<std::string, Json>> events_;
};

}  // namespace lumra::setup::test
