#pragma once

// A world for the application's tests: the fake web-view layer, the state registry, the
// configuration, the application state and recording neighbours, all put in place for
// the test and taken away after.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "app/neighbours.hpp"
#include "app/state.hpp"
#include "lumra/base/clock.hpp"
#include "lumra/testing/recorder.hpp"
#include "lumra/testing/webview/fake.hpp"

namespace lumra::app::test {

using testing::Recorder;

// Wraps one member so that every call is noted before the member does its work.
#define LUMRA_RECORD(n, r, member)                    \
  do {                                                \
    auto inner_ = (n).member;                         \
    (n).member = [&r, inner_](auto&&... a) {          \
      (r).add(#member);                               \
      return inner_(std::forward<decltype(a)>(a)...); \
    };                                                \
  } while (0)

// A host that is told what to answer and notes what it was asked.
class FakeHost final : public Host {
 public:
  explicit FakeHost(Recorder& r) : r_(r) {}
  bool is_running() const override { return running; }
  void stop_within(std::chrono::nanoseconds limit) override {
    r_.add("stop_within " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
  }
  void warm_release() override { r_.add("warm_release"); }
  void warm_on_change(std::function<void(engine::core::WarmState)>) override {
    r_.add("warm_on_change");
  }
  void warm_set_keep(std::chrono::nanoseconds keep) override {
    r_.add("warm_set_keep " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(keep).count()));
  }
  bool running = false;

 private:
  Recorder& r_;
};

// Neighbours that do nothing of their own (no real subsystem is reached).
Neighbours quiet_neighbours();

class World {
 public:
  explicit World(Settings settings = {});
  // Without an application state: the setup sequence registers its own.
  struct Bare {};
  explicit World(Bare);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Puts the neighbours in force again after a test changed `n`.
  void use_neighbours() { set_neighbours(&n); }
  AppState& state() { return states.get<AppState>(); }

  Recorder rec;
  Neighbours n;
  std::shared_ptr<FakeHost> host;
  platform::webview::FakeApp app;
  States states;
  AppConfig config;
  base::ManualClock clock;
  Handle h;
};

// The configuration the program carries (built once).
const AppConfig& carried_config();

}  // namespace lumra::app::test
