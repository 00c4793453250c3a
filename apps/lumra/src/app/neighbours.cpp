#include "app/neighbours.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "app/drive.hpp"
#include "app/engine.hpp"
#include "app/exit.hpp"
#include "app/features.hpp"
#include "app/nearby.hpp"
#include "app/shell_app.hpp"
#include "app/state.hpp"
#include "app/windows.hpp"
#include "lumra/audio/capture.hpp"
#include "lumra/base/diag.hpp"
#include "lumra/base/json.hpp"
#include "lumra/base/text.hpp"
#include "lumra/llama/linked.hpp"
#include "lumra/llama/slot.hpp"
#include "lumra/platform/facts.hpp"
#include "lumra/platform/folders.hpp"
#include "os/crash.hpp"
#include "os/instance.hpp"
#include "os/migrate.hpp"
#include "os/system.hpp"
#include "os/update.hpp"
#include "phones/live_activity.hpp"
#include "privacy/policy.hpp"
#include "privacy/usage.hpp"
#include "settings/queries.hpp"
#include "setup/preview.hpp"

namespace lumra::app {
namespace {

namespace webview = platform::webview;

std::atomic<duck::Dub*> g_dub{nullptr};

os::OpenWindow opener(Handle h) {
  return [h](const std::string& label) -> std::expected<void, Error> {
    LUMRA_TRY(w, open(h, label));
    return {};
  };
}

bool preview_on() {
  const char* v = std::getenv("LUMRA_PREVIEW");
  if (!v || !base::text::is_valid_utf8(v)) return false;
  std::string t = base::text::lower(base::text::trim(v));
  return !t.empty() && t != "0" && t != "false";
}

}  // namespace

duck::Dub& dub(Handle h) {
  static duck::Dub* made = [h] {
    const Path& file = h.state<AppState>().settings_file;
    auto* d = new duck::Dub(file.empty() ? std::nullopt : std::optional<Path>(file));
    g_dub.store(d);
    return d;
  }();
  return *made;
}

// The update plugin with the feed and key of the program's configuration.
os::update::Updates& updates(Handle h) {
  static os::update::Updates* u = [h] {
    os::update::Context ctx;
    ctx.config = base::Json{{"endpoints", h.config->updater.endpoints},
                            {"pubkey", h.config->updater.pubkey},
                            {"windows", {{"installMode", h.config->updater.windows_install_mode}}}};
    ctx.emit = [h](const std::string& event, const base::Json& payload) {
      h.ui->emit(event, payload);
    };
    ctx.restart = [h] { h.ui->exit(kRestartCode); };
    ctx.target = "/proc/self/exe";
    ctx.platform = platform::facts().platform_arch;
    ctx.current_version = h.config->version.text;
    return new os::update::Updates(std::move(ctx));
  }();
  return *u;
}

// --- the operating system's services ------------------------------------------------------

System::System() = default;
System::~System() = default;

System::Instance System::single_instance(Handle h, const std::vector<std::string>& args) {
  auto plugin = os::instance::plugin(preview_on());
  if (!plugin) return Instance::Alone;
  std::error_code ec;
  os::instance::Launch self{args, std::filesystem::current_path(ec).string()};
  os::instance::Running running;
  running.app = h.ui;
  running.settings = [h] { return h.state<AppState>().settings(); };
  running.unreadable = [h] { return h.state<AppState>().unreadable(); };
  running.is_running = [h] { return h.state<AppState>().engine_host->is_running(); };
  running.one_on_one = [h] { return windows_of(h)->one_on_one(h); };
  running.open = opener(h);
  auto outcome = plugin->start(
      self, [running](os::instance::Launch l) { os::instance::second_launch(running, l.args); });
  switch (outcome) {
    case os::instance::Plugin::Outcome::HandedOver:
      return Instance::HandedOver;
    case os::instance::Plugin::Outcome::Unanswered:
      base::diag("lumra", "another Lumra holds the lock but does not answer; this one runs alone");
      return Instance::Alone;
    case os::instance::Plugin::Outcome::First:
      break;
  }
  instance_ = std::move(plugin);
  return Instance::First;
}
void System::single_instance_end() { instance_.reset(); }
void System::end_profile_taken() { os::instance::end_profile_taken(); }
void System::migrate(Handle) { os::migrate::run(); }
void System::crash_install(const Path& folder, const std::string& version) {
  os::crash::install(folder, version);
}
bool System::crash_begin(bool ended_in_model) { return os::crash::begin(ended_in_model); }
void System::crash_show(Handle h) { os::crash::show(*h.ui, opener(h)); }
void System::crash_end() { os::crash::end(); }
bool System::watch_crashes(const Path& marker) { return llama::watch_crashes(marker); }
bool System::prepares_by_default() { return os::system::prepares_by_default(); }
void System::set_mic_processing(bool on) { audio::set_mic_processing(on); }
void System::set_live_activity(bool on) { phones::live_activity::set_on(on); }
bool System::update_checks_at_start(Handle h) {
  os::update::Context ctx;
  ctx.config =
      base::Json{{"endpoints", h.config->updater.endpoints}, {"pubkey", h.config->updater.pubkey}};
  return os::update::checks_at_start(ctx);
}
void System::update_check_at_startup(Handle h) { updates(h).check_at_startup(); }
std::optional<std::string> System::pending_version(Handle h) {
  return updates(h).pending_version();
}
void System::policy_apply(Settings& s) { (void)privacy::Policy::current().apply(s); }
void System::usage_install(const Path& folder, Handle h) {
  privacy::usage::counter().install(folder, [h] { return h.state<AppState>().settings(); });
}
void System::llama_register() { llama::register_linked(); }
bool System::wait_freed(std::chrono::nanoseconds limit) { return llama::wait_freed(limit); }

// --- the window shell and the platform -----------------------------------------------------

void Windows::front_on_event(Handle h, const WindowPtr& w, const webview::WindowEvent& e) {
  window_shell(h).front_on_event(w, e);
}
bool Windows::one_on_one(Handle h) { return window_shell(h).one_on_one.load(); }
std::expected<void, Error> Windows::tray(Handle h) { return window_shell(h).tray(); }
void Windows::menu_bar(Handle h) { window_shell(h).menu_bar(); }
void Windows::shortcuts(Handle h) { window_shell(h).shortcuts(); }
void Windows::ask_before_close(Handle h, const WindowPtr& w) {
  window_shell(h).ask_before_close(w);
}
void Windows::lay_out(Handle h, const WindowPtr& w, const Settings& s, bool) {
  window_shell(h).lay_out(w, s);
}
void Windows::shown(Handle h, const WindowPtr& w, const Settings& s) {
  window_shell(h).shown(w, s);
}
void Windows::shell_watch(Handle h, const WindowPtr& w) { window_shell(h).watch(w); }
// X11's counterpart of joining every Space: the window shows on every workspace.
void Windows::float_over_spaces(const WindowPtr& w) { w->set_visible_on_all_workspaces(true); }
void Windows::opened(Handle h, const WindowPtr& w) { window_shell(h).front_opened(w); }
std::expected<void, Error> Windows::open_on_page(Handle h, const std::string& label,
                                                 const std::string& section) {
  return window_shell(h).open_on_page(label, section);
}
void Windows::glass_apply(const WindowPtr&, const Settings&) {}
void Windows::set_effects(const WindowPtr&, const std::vector<Effect>&) {}
std::optional<std::string> Windows::appearance_system(Handle h) {
  return window_shell(h).appearance_system();
}
std::vector<std::pair<std::string, std::string>> Windows::appearance_shown(
    Handle h, const std::string& label, const std::string& theme,
    const std::optional<std::string>& expected) {
  return window_shell(h).appearance_shown(label, theme, expected);
}
void Windows::appearance_closed(Handle h, const std::string& label) {
  window_shell(h).appearance_closed(label);
}

// --- the program's own parts ---------------------------------------------------------------

features::Features Parts::make_features(Handle h) { return app::make_features(h); }
std::expected<std::shared_ptr<Host>, Error> Parts::make_host(Handle h,
                                                             const features::Features& f) {
  LUMRA_TRY(neighbours, host::complete(host_neighbours(h, f)));
  return std::make_shared<EngineHost>(std::move(*neighbours));
}
std::function<void(engine::core::WarmState)> Parts::warm_notice(Handle) {
  return [](engine::core::WarmState) {};
}
void Parts::prepare(Handle) {}
void Parts::fetch_speaker_model(Handle) {}
void Parts::drive_run(Handle h) { app::drive_run(h); }
void Parts::dub_recover(Handle h) { (void)dub(h).recover(); }
void Parts::restore_ducked() {
  if (auto* d = g_dub.load()) d->quit();
}
void Parts::nearby_stop(Handle h) { (void)nearby_sharing(h).stop(); }
bool Parts::preview_enabled() { return preview_on(); }
std::vector<std::string> Parts::preview_windows() {
  std::vector<std::string> out;
  const char* v = std::getenv("LUMRA_PREVIEW_WINDOWS");
  if (!preview_on() || !v) return out;
  std::string_view rest = v;
  for (;;) {
    std::size_t comma = rest.find(',');
    out.emplace_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}
std::optional<webview::Theme> Parts::preview_theme() {
  const char* v = std::getenv("LUMRA_PREVIEW_THEME");
  if (!preview_on() || !v) return std::nullopt;
  if (std::string_view(v) == "light") return webview::Theme::Light;
  if (std::string_view(v) == "dark") return webview::Theme::Dark;
  return std::nullopt;
}

namespace {
const Neighbours& in_force(Handle h) {
  if (const Neighbours* n = h.states ? h.states->find<Neighbours>() : nullptr) return *n;
  static const auto* own = new Neighbours;  // for the process's end: threads may still ask
  return *own;
}
}  // namespace

std::shared_ptr<System> system_of(Handle h) { return in_force(h).system(); }
std::shared_ptr<Windows> windows_of(Handle h) { return in_force(h).windows(); }
std::shared_ptr<Parts> parts_of(Handle h) { return in_force(h).parts(); }

Path notes_dir(const Settings& settings) {
  if (setup::preview::enabled()) {
    auto dir = platform::private_temp_dir("lumra-preview");
    if (dir) return *dir;
  }
  if (!base::text::trim(settings.notes_dir).empty()) return Path(settings.notes_dir);
  return platform::data_dir() / "meeting-notes";
}

}  // namespace lumra::app
