#include "support.hpp"

#include "app/crews.hpp"
#include "app/engine.hpp"
#include "app/features.hpp"
#include "app/run.hpp"
#include "app/windows.hpp"
#include "lumra/platform/folders.hpp"
#include "shell/shell.hpp"

namespace lumra::commands::test {

const app::AppConfig& carried_config() {
  static const app::AppConfig c = [] {
    auto made = app::build_config();
    if (!made) throw std::runtime_error(made.error().message());
    return *made;
  }();
  return c;
}

World::World(Settings s, bool manual, bool real_host)
    : app(platform::webview::FakeApp::Options{{}, carried_config().security.grant.windows}),
      config(carried_config()) {
  h = app::Handle{&app, &states, &config,
                  manual ? static_cast<const base::Clock*>(&this->manual) : &base::real_clock()};
  std::filesystem::create_directories(home / "config");
  app::StartUp start;
  start.settings_file = home / "config" / "config.json";
  start.settings = std::move(s);
  start.store = std::make_shared<settings::SettingsFile>(start.settings_file, keys);
  start.features = app::make_features(h);
  engine_host = real_host ? std::shared_ptr<app::Host>(std::make_shared<app::EngineHost>(
                                host::complete(app::host_neighbours(h, start.features)).value()))
                          : std::shared_ptr<app::Host>(host);
  start.engine_host = engine_host;
  state = std::make_shared<app::AppState>(std::move(start));
  states.manage(state, "AppState");
  // The window shell too, as the program has it.
  app::register_shared_states(states);
  states.get<app::Neighbours>().use(std::make_shared<QuietSystem>());
  states.get<app::Neighbours>().use(std::make_shared<QuietWindows>());
  app::bind_shared_states(h);
  // The layer is the world's, so it goes first; the registry only points at it.
  Layer::Options options;
  options.devices.host = audio;
  owned_ = std::make_unique<Layer>(h, options);
  layer = owned_.get();
  parts = Subsystems::of(h);
  states.manage(std::shared_ptr<Layer>(layer, [](Layer*) {}), "commands");
  app.set_command_handler(handler(h));
}

World::~World() {
  app.set_command_handler(nullptr);
  // The shell's watchers read the application state, which the states table lets go
  // of first: they end before anything goes.
  if (auto* shell = states.find<shell::Shell>()) shell->stop();
  owned_.reset();
  if (auto* e = engine_host->engine()) e->stop();
  app::crews(h).join_all();
  // The private folders were made in this world's home, which goes with it.
  platform::remove_instance_temp_dir();
}

void World::open(const std::string& label) {
  if (app.get_window(label)) return;
  platform::webview::WindowSpec spec;
  if (const auto* entry = config.window(label)) {
    spec = entry->spec;
  } else {
    spec.label = label;
    spec.page = "index.html";
  }
  ASSERT_TRUE(app.create_window(spec)) << label;
}

std::shared_ptr<const platform::webview::FakeAnswer> World::start_call(const std::string& name,
                                                                       Json args,
                                                                       const std::string& window) {
  open(window);
  return app.invoke(window, name, std::move(args));
}

Answered World::call(const std::string& name, Json args, const std::string& window) {
  auto a = start_call(name, std::move(args), window);
  bool settled = eventually([&] { return a->settled.load(); });
  EXPECT_TRUE(settled) << name << " was never answered";
  if (!settled) return no("never answered");
  return {a->ok, a->value};
}

std::vector<Json> World::events(const std::string& event, const std::string& window) {
  // What the window thread was handed so far has run, as a main loop would have run it.
  app.drain();
  std::vector<Json> out;
  for (const auto& e : app.events(window))
    if (e.event == event) out.push_back(e.payload);
  return out;
}

}  // namespace lumra::commands::test
