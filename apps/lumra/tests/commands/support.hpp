#pragma once

// A world for the command tests: the fake web-view layer with the program's window table
// and grants, the application state over a settings file in a private folder (and the
// XDG folders there too), quiet application neighbours, the command layer, and the
// subsystems the commands reach, with whatever fakes a test puts in.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/config.hpp"
#include "app/neighbours.hpp"
#include "app/state.hpp"
#include "commands/layer.hpp"
#include "lumra/base/clock.hpp"
#include "lumra/platform/audio_standin.hpp"
#include "lumra/testing/env.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/recorder.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "lumra/testing/webview/fake.hpp"
#include "settings/credentials.hpp"
#include "settings/file.hpp"

namespace lumra::commands::test {

using testing::Recorder;

struct MemoryKeys final : settings::CredentialStore {
  std::string value;
  std::expected<std::string, settings::Error> read() override { return value; }
  std::expected<void, settings::Error> write(std::string_view key) override {
    value = key;
    return {};
  }
  std::string_view name() const override { return "memory"; }
};

class IdleHost final : public app::Host {
 public:
  bool is_running() const override { return running; }
  void stop_within(std::chrono::nanoseconds) override {}
  void warm_release() override {}
  void warm_on_change(std::function<void(engine::core::WarmState)>) override {}
  void warm_set_keep(std::chrono::nanoseconds) override {}
  bool running = false;
};

// A session whose meeting the test sets: `meeting` runs, and a start is under way for
// the next `starting` questions.
class MeetingSession final : public EngineSession {
 public:
  using EngineSession::EngineSession;
  bool in_meeting() override { return meeting; }
  bool is_starting() override { return starting-- > 0; }
  std::atomic<bool> meeting{false};
  std::atomic<int> starting{0};
};

// A page call's outcome.
struct Answered {
  bool ok = false;
  Json value;
  bool operator==(const Answered&) const = default;
};
inline void PrintTo(const Answered& a, std::ostream* os) {
  *os << (a.ok ? "ok " : "err ") << a.value.dump();
}
inline Answered yes(Json v = nullptr) { return {true, std::move(v)}; }
inline Answered no(Json v) { return {false, std::move(v)}; }

// The application's neighbours but where they would reach the machine (the settings'
// effects reach the microphone's processing and the live activity), and a light system
// theme.
class QuietSystem final : public app::System {
 public:
  void set_mic_processing(bool) override {}
  void set_live_activity(bool) override {}
};
class QuietWindows final : public app::Windows {
 public:
  std::optional<std::string> appearance_system(Handle) override { return "light"; }
};

const app::AppConfig& carried_config();

class World {
 public:
  // With `manual`, the layer's waits read the world's manual clock; with `real_host`, the
  // application holds the engine host itself instead of an idle stand-in.
  explicit World(Settings s = {}, bool manual = false, bool real_host = false);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Calls a command from a window's page (made first when missing) and waits for its
  // answer (at most two minutes; a missing answer fails the test).
  Answered call(const std::string& name, Json args = Json::object(),
                const std::string& window = "settings");
  // The same without waiting.
  std::shared_ptr<const platform::webview::FakeAnswer> start_call(const std::string& name,
                                                                  Json args,
                                                                  const std::string& window);
  void open(const std::string& label);
  // Puts `parts` in force after a test changed them.
  void use() { layer->use(parts); }
  Settings settings() { return state->settings(); }
  void set(const Settings& s) { **state->current_settings.lock() = s; }
  // The default settings in that profile.
  void set_profile(const std::string& profile) {
    Settings s;
    s.profile = profile;
    set(s);
  }
  // The events every page was sent of that name, in order.
  std::vector<Json> events(const std::string& event, const std::string& window = "settings");

  testing::TempDir home{"lumra-commands"};
  testing::ScopedEnv config_home{"XDG_CONFIG_HOME", (home / "config").c_str()};
  testing::ScopedEnv data_home{"XDG_DATA_HOME", (home / "data").c_str()};
  testing::ScopedEnv cache_home{"XDG_CACHE_HOME", (home / "cache").c_str()};
  testing::ScopedEnv runtime_home{"XDG_RUNTIME_DIR", home.path().c_str()};
  testing::ScopedEnv no_config{"LUMRA_CONFIG", nullptr};
  testing::ScopedEnv no_preview{"LUMRA_PREVIEW", nullptr};
  testing::ScopedEnv policy_file{"LUMRA_POLICY", (home / "policy.json").c_str()};
  Recorder rec;
  MemoryKeys keys;
  std::shared_ptr<IdleHost> host = std::make_shared<IdleHost>();
  std::shared_ptr<app::Host> engine_host;
  std::shared_ptr<platform::audio::StandinHost> audio =
      std::make_shared<platform::audio::StandinHost>();
  platform::webview::FakeApp app;
  app::States states;
  app::AppConfig config;
  base::ManualClock manual;
  app::Handle h;
  std::shared_ptr<app::AppState> state;
  Layer* layer = nullptr;
  // The program's own until a test puts its fakes in.
  Subsystems parts;

 private:
  std::unique_ptr<Layer> owned_;
};

// Waits (really, at most two minutes) until `done()`.
template <class F>
bool eventually(F done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace lumra::commands::test
