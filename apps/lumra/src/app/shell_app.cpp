#include "app/shell_app.hpp"

#include "app/features.hpp"
#include "app/nearby.hpp"
#include "app/pages.hpp"
#include "app/state.hpp"
#include "app/theme.hpp"
#include "app/windows.hpp"
#include "host/host.hpp"
#include "host/session.hpp"
#include "host/trace.hpp"
#include "lumra/audio/device.hpp"
#include "os/report.hpp"

namespace lumra::app {
void ShellApp::bind(Handle h) { h_ = h; }

Settings ShellApp::settings() { return h_.state<AppState>().settings(); }

bool ShellApp::viewing_profile() {
  auto g = h_.state<AppState>().current_settings.lock();
  return g && (*g)->profile == "viewing";
}

bool ShellApp::motion() {
  auto g = h_.state<AppState>().current_settings.lock();
  return !g || (*g)->motion;
}

namespace {

// Before the command layer registered the effects no change can be made.
[[nodiscard]] std::expected<Settings, Error> no_writer() {
  return std::unexpected(Error("the settings cannot be changed yet"));
}

}  // namespace

std::expected<Settings, Error> ShellApp::apply_settings(const base::Json& patch) {
  auto writer = settings_writer(h_);
  return writer ? writer->apply_needed(patch) : no_writer();
}

std::expected<Settings, Error> ShellApp::apply_own_settings(const base::Json& patch) {
  auto writer = settings_writer(h_);
  return writer ? writer->apply_own(patch) : settings();
}

std::expected<WindowPtr, Error> ShellApp::open(const std::string& label) {
  return app::open(h_, label);
}

std::expected<WindowPtr, Error> ShellApp::create_on(const std::string& label,
                                                    const std::optional<std::string>& page) {
  return app::create_on(h_, label, true, page);
}

std::optional<shell::WindowShape> ShellApp::window_shape(std::string_view label) {
  const WindowEntry* e = h_.config->window(label);
  if (!e) return std::nullopt;
  return shell::WindowShape{e->spec.width, e->spec.height, e->spec.min_size, e->spec.always_on_top};
}

void ShellApp::place(const WindowPtr& window) { app::place(h_, window); }

void ShellApp::apply_look(const WindowPtr& window, const Settings& s) {
  app::apply_look(h_, window, s);
}

void ShellApp::clear_effects(const WindowPtr& window) { windows_of(h_)->set_effects(window, {}); }

bool ShellApp::is_running() { return h_.state<AppState>().engine_host->is_running(); }

bool ShellApp::paused() {
  host::EngineHost* e = h_.state<AppState>().engine_host->engine();
  return e && e->paused();
}

void ShellApp::clear_paused() {
  if (host::EngineHost* e = h_.state<AppState>().engine_host->engine()) e->set_paused(false);
}

bool ShellApp::running_or_starting() {
  host::EngineHost* e = h_.state<AppState>().engine_host->engine();
  return e && (e->is_running() || e->is_starting() || e->restarts_in_flight() > 0);
}

// The pause command's own operation.
void ShellApp::pause(bool on) {
  if (host::EngineHost* e = h_.state<AppState>().engine_host->engine())
    host::pause_listening(*e, on);
}

void ShellApp::end_session() {
  if (host::EngineHost* e = h_.state<AppState>().engine_host->engine()) e->end();
}

void ShellApp::trace(const base::Json& record) {
  if (auto t = host::Tracer::process()) t->trace(record);
}

std::optional<std::string> ShellApp::pending_version() {
  return system_of(h_)->pending_version(h_);
}

void ShellApp::open_help() { os::report::open_help(*h_.ui); }

void ShellApp::show_report() {
  os::report::show_report(*h_.ui, h_.state<AppState>().report_wanted,
                          [h = h_](const std::string& label) -> std::expected<void, Error> {
                            LUMRA_TRY(w, app::open(h, label));
                            return {};
                          });
}

std::string ShellApp::website() { return LUMRA_MAKER_WEBSITE; }

os::shortcuts::Held& ShellApp::held() {
  std::call_once(held_once_, [this] {
    os::shortcuts::Context ctx;
    ctx.app = h_.ui;
    ctx.settings = [h = h_] { return h.state<AppState>().settings(); };
    ctx.apply = [h = h_](const base::Json& patch) -> std::expected<void, Error> {
      auto writer = settings_writer(h);
      LUMRA_TRY(done, writer ? writer->apply_needed(patch) : no_writer());
      return {};
    };
    ctx.clock = h_.clock;
    held_ = std::make_unique<os::shortcuts::Held>(std::move(ctx));
  });
  return *held_;
}

void ShellApp::sync_shortcuts() { held().sync(); }

std::optional<os::shortcuts::Action> ShellApp::shortcut_action(const std::string& keys) {
  return held().pressed(keys);
}

std::optional<std::vector<std::string>> ShellApp::input_devices() {
  auto list = audio::device::devices(false);
  if (!list) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& d : *list) names.push_back(d.name);
  return names;
}

shell::PageFiles ShellApp::page_files() {
  return [](std::string_view path) { return pages::read(path); };
}

std::string ShellApp::version() { return h_.config->version.text; }

features::Features ShellApp::features() const {
  if (AppState* state = h_.states ? h_.states->find<AppState>() : nullptr) return state->features;
  // Before the application state is made, and after it goes: the quiet answers.
  static const features::Features quiet = make_features(Handle{});
  return quiet;
}
int ShellApp::auto_listen_status() { return features().meetings->auto_listen_status(); }
void ShellApp::auto_listen_apply() { features().meetings->auto_listen_apply(); }
void ShellApp::auto_listen_stopped() { features().meetings->auto_listen_stopped(); }
void ShellApp::stop_sharing() {
  features().phones->stop_and_announce();
  nearby_sharing(h_).stop_sharing();
}
void ShellApp::leave_phone_link() { features().phones->leave_for_stop(); }
void ShellApp::my_speech_unpause() { features().own_voice->set_paused(false); }
void ShellApp::my_speech_leave(const std::string& window) {
  features().own_voice->speech_stop(window);
}
bool ShellApp::speak_to_type_key(const std::string& keys, bool pressed) {
  return features().typing->speak_to_type_key(keys, pressed);
}
void ShellApp::selection_shortcut() { features().typing->selection_shortcut(); }
void ShellApp::mark_moment() { (void)features().meetings->mark_moment(std::nullopt); }

shell::Shell& window_shell(Handle h) { return h.state<shell::Shell>(); }

ShellApp* shell_app(Handle h) { return h.states ? h.states->find<ShellApp>() : nullptr; }

namespace {

class HostShell final : public host::WindowShell {
 public:
  explicit HostShell(Handle h) : h_(h) {}
  bool window_exists(std::string_view label) override {
    return h_.ui && h_.ui->get_window(std::string(label)) != nullptr;
  }
  void refresh() override { window_shell(h_).refresh(); }
  void sample_cancel() override { window_shell(h_).sample_cancel(); }
  void modes_started() override { window_shell(h_).recent.started(); }
  std::shared_ptr<std::atomic<std::uint32_t>> input_level() override {
    return window_shell(h_).level_cell();
  }
  void watch_input_level() override { window_shell(h_).level_watch(); }

 private:
  Handle h_;
};

}  // namespace

std::shared_ptr<host::WindowShell> host_shell(Handle h) { return std::make_shared<HostShell>(h); }

}  // namespace lumra::app
