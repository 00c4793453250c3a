#include "app/shell_app.hpp"

#include <algorithm>

#include "app/pages.hpp"
#include "app/state.hpp"
#include "app/theme.hpp"
#include "app/windows.hpp"
#include "host/host.hpp"
#include "host/trace.hpp"
#include "lumra/audio/device.hpp"
#include "os/report.hpp"
#include "settings/merge.hpp"

namespace lumra::app {
namespace {

bool any_of(const std::vector<std::string>& changed, std::initializer_list<std::string_view> keys) {
  return std::any_of(keys.begin(), keys.end(), [&](std::string_view k) {
    return std::find(changed.begin(), changed.end(), k) != changed.end();
  });
}

// What the windows do after a change (the settings apply's share of the shell).
void follow(Handle h, const Settings& s, const std::vector<std::string>& changed) {
  shell::Shell& shell = window_shell(h);
  if (auto w = h.ui->get_window("captions")) shell.lay_out(w, s);
  if (any_of(changed, {"profile", "caption_on_top", "viewing_on_top"})) shell.take_choice();
  if (any_of(changed, {"mode", "profile", "caption_mini", "caption_position", "viewing_monitor"})) {
    shell.sample_end();
  }
  bool ended = any_of(changed, {"room_view"}) && shell.one_on_one.exchange(false);
  if (ended || any_of(changed, {"mode", "room_view"})) shell.switch_mode();
  shell.notes_protect(shell::notes_protected(s));
  shell.refresh();
}

}  // namespace

void ShellApp::bind(Handle h) { h_ = h; }

Settings ShellApp::settings() { return h_.state<AppState>().settings(); }

// Until the settings apply of the command layer is in, the change is made here.
std::expected<Settings, Error> change_settings(Handle h, const base::Json& patch) {
  AppState& state = h.state<AppState>();
  Settings after;
  std::vector<std::string> changed;
  {
    auto g = state.current_settings.lock();
    if (!g) return std::unexpected(Error("poisoned lock: another task failed inside"));
    auto m = settings::merged(**g, patch);
    if (!m) return std::unexpected(Error(m.error().message()));
    if (m->changed.empty()) return **g;
    if (state.settings_store) {
      auto marker = state.unreadable_settings.lock();
      if (!marker) return std::unexpected(Error("poisoned lock: another task failed inside"));
      auto saved = (*marker)->has_value()
                       ? state.settings_store->save_over_unreadable(**marker, m->settings)
                       : state.settings_store->save(m->settings);
      if (!saved) return std::unexpected(saved.error());
    }
    **g = m->settings;
    after = m->settings;
    changed = std::move(m->changed);
  }
  h.ui->emit("settings", after.to_json(settings::Form::Pages));
  follow(h, after, changed);
  return after;
}

std::expected<Settings, Error> ShellApp::apply_settings(const base::Json& patch) {
  return change_settings(h_, patch);
}

std::expected<Settings, Error> ShellApp::apply_own_settings(const base::Json& patch) {
  // While the settings file is unreadable the application's own changes wait.
  if (h_.state<AppState>().unreadable()) return settings();
  return change_settings(h_, patch);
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

void ShellApp::clear_effects(const WindowPtr& window) { neighbours().set_effects(window, {}); }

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

// Until the command layer's pause is in: the record, the run paused, the pages told.
void ShellApp::pause(bool on) {
  host::EngineHost* e = h_.state<AppState>().engine_host->engine();
  if (!e) return;
  trace(base::Json{{"kind", "command"}, {"what", on ? "pause" : "resume"}});
  if (!e->pause(on)) return;
  h_.ui->emit("pause-asked", on);
  window_shell(h_).refresh();
}

void ShellApp::end_session() {
  if (host::EngineHost* e = h_.state<AppState>().engine_host->engine()) e->end();
}

void ShellApp::trace(const base::Json& record) {
  if (auto t = host::Tracer::process()) t->trace(record);
}

std::optional<std::string> ShellApp::pending_version() { return neighbours().pending_version(h_); }

void ShellApp::open_help() { os::report::open_help(*h_.ui); }

void ShellApp::show_report() {
  os::report::show_report(*h_.ui, h_.state<AppState>().report_wanted,
                          [h = h_](const std::string& label) -> std::expected<void, std::string> {
                            auto w = app::open(h, label);
                            if (!w) return std::unexpected(w.error().message());
                            return {};
                          });
}

std::string ShellApp::website() { return LUMRA_MAKER_WEBSITE; }

os::shortcuts::Held& ShellApp::held() {
  std::call_once(held_once_, [this] {
    os::shortcuts::Context ctx;
    ctx.app = h_.ui;
    ctx.settings = [h = h_] { return h.state<AppState>().settings(); };
    ctx.apply = [h = h_](const base::Json& patch) -> std::expected<void, std::string> {
      auto done = change_settings(h, patch);
      if (!done) return std::unexpected(done.error().message());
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

shell::Shell& window_shell(Handle h) { return h.state<shell::Shell>(); }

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
