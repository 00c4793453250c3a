#pragma once

// A world for the application's tests: the fake web-view layer, the state registry, the
// configuration, the application state and quiet neighbours, all put in place for the
// test and taken away with it.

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

// The program's own neighbours but where they would reach the machine: no lock, no
// migration, no crash records, no policy, no usage counting, no translation library,
// preview mode off, a light system theme.
class QuietSystem : public System {
 public:
  Instance single_instance(Handle, const std::vector<std::string>&) override {
    return Instance::Alone;
  }
  void end_profile_taken() override {}
  void migrate(Handle) override {}
  void crash_install(const Path&, const std::string&) override {}
  bool crash_begin(bool) override { return false; }
  void crash_end() override {}
  bool watch_crashes(const Path&) override { return false; }
  bool prepares_by_default() override { return true; }
  void set_mic_processing(bool) override {}
  bool update_checks_at_start(Handle) override { return false; }
  void policy_apply(Settings&) override {}
  void usage_install(const Path&, Handle) override {}
  void llama_register() override {}
  bool wait_freed(std::chrono::nanoseconds) override { return true; }
};
class QuietWindows : public Windows {
 public:
  std::optional<std::string> appearance_system(Handle) override { return "light"; }
};
// The engine host is the world's.
class QuietParts : public Parts {
 public:
  explicit QuietParts(std::shared_ptr<Host> host) : host_(std::move(host)) {}
  std::expected<std::shared_ptr<Host>, Error> make_host(Handle,
                                                        const features::Features&) override {
    return host_;
  }
  bool preview_enabled() override { return false; }
  std::vector<std::string> preview_windows() override { return {}; }
  std::optional<platform::webview::Theme> preview_theme() override { return std::nullopt; }

 private:
  std::shared_ptr<Host> host_;
};

class World {
 public:
  explicit World(Settings settings = {});
  // Without an application state: the setup sequence registers its own.
  struct Bare {};
  explicit World(Bare);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Puts a test's fake of one area in force.
  template <class Area>
  void use(std::shared_ptr<Area> fake) {
    states.get<Neighbours>().use(std::move(fake));
  }
  AppState& state() { return states.get<AppState>(); }

  Recorder rec;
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
