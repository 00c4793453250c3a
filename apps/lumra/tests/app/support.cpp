#include "support.hpp"

#include "app/crews.hpp"
#include "app/features.hpp"
#include "app/run.hpp"
#include "app/shell_app.hpp"
#include "app/windows.hpp"

namespace lumra::app::test {

const AppConfig& carried_config() {
  static const AppConfig c = [] {
    auto made = build_config();
    if (!made) throw std::runtime_error(made.error().message());
    return *made;
  }();
  return c;
}

World::World(Bare)
    : host(std::make_shared<FakeHost>(rec)),
      app(platform::webview::FakeApp::Options{{}, carried_config().security.grant.windows}),
      config(carried_config()) {
  h = Handle{&app, &states, &config, &clock};
  register_shared_states(states);
  bind_shared_states(h);
  use(std::make_shared<QuietSystem>());
  use(std::make_shared<QuietWindows>());
  use(std::make_shared<QuietParts>(host));
}

World::World(Settings settings) : World(Bare{}) {
  StartUp start;
  start.settings = std::move(settings);
  start.engine_host = host;
  start.features = make_features(h);
  states.manage(std::make_shared<AppState>(std::move(start)), "AppState");
}

World::~World() {
  crews(h).join_all();
  if (auto* shell = states.find<shell::Shell>()) shell->stop();
}

}  // namespace lumra::app::test
