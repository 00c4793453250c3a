#include "support.hpp"

#include "app/features.hpp"
#include "app/run.hpp"
#include "app/shell_app.hpp"
#include "app/windows.hpp"

namespace lumra::app::test {

Neighbours quiet_neighbours() {
  Neighbours n = standard_neighbours();
  n.single_instance = [](Handle, const std::vector<std::string>&) {
    return Neighbours::Instance::Alone;
  };
  n.end_profile_taken = [] {};
  n.prepares_by_default = [] { return true; };
  n.preview_enabled = [] { return false; };
  n.preview_windows = [] { return std::vector<std::string>{}; };
  n.preview_theme = [] { return std::optional<platform::webview::Theme>(); };
  n.set_mic_processing = [](bool) {};
  n.llama_register = [] {};
  n.migrate = [](Handle) {};
  n.crash_install = [](const Path&, const std::string&) {};
  n.crash_begin = [](bool) { return false; };
  n.crash_end = [] {};
  n.usage_install = [](const Path&, Handle) {};
  n.policy_apply = [](Settings&) {};
  n.update_checks_at_start = [](Handle) { return false; };
  n.watch_crashes = [](const Path&) { return false; };
  n.wait_freed = [](std::chrono::nanoseconds) { return true; };
  n.appearance_system = [](Handle) { return std::optional<std::string>("light"); };
  return n;
}

const AppConfig& carried_config() {
  static const AppConfig c = [] {
    auto made = build_config();
    if (!made) throw std::runtime_error(made.error().message());
    return *made;
  }();
  return c;
}

World::World(Bare)
    : n(quiet_neighbours()),
      host(std::make_shared<FakeHost>(rec)),
      app(platform::webview::FakeApp::Options{{}, carried_config().security.grant.windows}),
      config(carried_config()) {
  h = Handle{&app, &states, &config, &clock};
  register_shared_states(states);
  bind_shared_states(h);
  n.make_host = [this](Handle, const features::Features&) { return host; };
  set_neighbours(&n);
}

World::World(Settings settings) : World(Bare{}) {
  StartUp start;
  start.settings = std::move(settings);
  start.engine_host = host;
  start.features = make_features(h);
  states.manage(std::make_shared<AppState>(std::move(start)), "AppState");
}

World::~World() {
  stop_blank_checks();
  if (auto* shell = states.find<shell::Shell>()) shell->stop();
  set_neighbours(nullptr);
}

}  // namespace lumra::app::test
