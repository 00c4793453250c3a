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
#include "settings/neighbours.hpp"
#include "settings/queries.hpp"
#include "setup/preview.hpp"

namespace lumra::app {
namespace {

namespace webview = platform::webview;

std::atomic<const Neighbours*> g_replacement{nullptr};
std::atomic<duck::Dub*> g_dub{nullptr};

// The single-instance lock of this process, while it is the one.
std::unique_ptr<os::instance::Plugin>& held_instance() {
  static auto* held = new std::unique_ptr<os::instance::Plugin>;
  return *held;
}

os::OpenWindow opener(Handle h) {
  return [h](const std::string& label) -> std::expected<void, std::string> {
    auto w = open(h, label);
    if (!w) return std::unexpected(w.error().message());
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

const Neighbours& neighbours() {
  if (const Neighbours* r = g_replacement.load()) return *r;
  static const Neighbours standard = standard_neighbours();
  return standard;
}

void set_neighbours(const Neighbours* replacement) { g_replacement.store(replacement); }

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

Neighbours standard_neighbours() {
  Neighbours n;
  auto nothing_h = [](Handle) {};

  n.release_on_panic = [] {};
  n.single_instance = [](Handle h, const std::vector<std::string>& args) {
    auto plugin = os::instance::plugin(preview_on());
    if (!plugin) return Neighbours::Instance::Alone;
    std::error_code ec;
    os::instance::Launch self{args, std::filesystem::current_path(ec).string()};
    os::instance::Running running;
    running.app = h.ui;
    running.settings = [h] { return h.state<AppState>().settings(); };
    running.unreadable = [h] { return h.state<AppState>().unreadable(); };
    running.is_running = [h] { return h.state<AppState>().engine_host->is_running(); };
    running.one_on_one = [h] { return neighbours().one_on_one(h); };
    running.open = opener(h);
    auto outcome = plugin->start(
        self, [running](os::instance::Launch l) { os::instance::second_launch(running, l.args); });
    switch (outcome) {
      case os::instance::Plugin::Outcome::HandedOver:
        return Neighbours::Instance::HandedOver;
      case os::instance::Plugin::Outcome::Unanswered:
        base::diag("lumra",
                   "another Lumra holds the lock but does not answer; this one runs alone");
        return Neighbours::Instance::Alone;
      case os::instance::Plugin::Outcome::First:
        break;
    }
    held_instance() = std::move(plugin);
    return Neighbours::Instance::First;
  };
  n.single_instance_end = [] { held_instance().reset(); };
  n.end_profile_taken = [] { os::instance::end_profile_taken(); };
  n.front_on_event = [](Handle h, const WindowPtr& w, const webview::WindowEvent& e) {
    window_shell(h).front_on_event(w, e);
  };

  n.migrate = [](Handle) { os::migrate::run(); };
  n.crash_install = [](const Path& folder, const std::string& version) {
    os::crash::install(folder, version);
  };
  n.policy_apply = [](Settings& s) { (void)privacy::Policy::current().apply(s); };
  n.prepares_by_default = [] { return os::system::prepares_by_default(); };
  n.preview_enabled = preview_on;
  n.preview_windows = [] {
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
  };
  n.preview_theme = []() -> std::optional<webview::Theme> {
    const char* v = std::getenv("LUMRA_PREVIEW_THEME");
    if (!preview_on() || !v) return std::nullopt;
    if (std::string_view(v) == "light") return webview::Theme::Light;
    if (std::string_view(v) == "dark") return webview::Theme::Dark;
    return std::nullopt;
  };
  n.set_mic_processing = [](bool on) { audio::set_mic_processing(on); };
  n.set_live_activity = phones::live_activity::set_on;
  n.one_on_one = [](Handle h) { return window_shell(h).one_on_one.load(); };
  n.tray = [](Handle h) -> std::expected<void, std::string> {
    auto made = window_shell(h).tray();
    if (!made) return std::unexpected(made.error().message());
    return {};
  };
  n.menu_bar = [](Handle h) { window_shell(h).menu_bar(); };
  n.shortcuts = [](Handle h) { window_shell(h).shortcuts(); };
  n.dub_recover = [](Handle h) { (void)dub(h).recover(); };
  n.update_checks_at_start = [](Handle h) {
    os::update::Context ctx;
    ctx.config = base::Json{{"endpoints", h.config->updater.endpoints},
                            {"pubkey", h.config->updater.pubkey}};
    return os::update::checks_at_start(ctx);
  };
  n.update_check_at_startup = [](Handle h) { updates(h).check_at_startup(); };
  n.fetch_speaker_model = nothing_h;
  n.llama_register = [] { llama::register_linked(); };
  n.watch_crashes = [](const Path& marker) { return llama::watch_crashes(marker); };
  n.usage_install = [](const Path& folder, Handle h) {
    privacy::usage::counter().install(folder, [h] { return h.state<AppState>().settings(); });
  };
  n.crash_begin = [](bool ended_in_model) { return os::crash::begin(ended_in_model); };
  n.crash_show = [](Handle h) { os::crash::show(*h.ui, opener(h)); };
  n.warm_notice = [](Handle) { return [](engine::core::WarmState) {}; };
  n.prepare = nothing_h;
  n.drive_run = drive_run;
  n.make_features = make_features;
  n.make_host = [](Handle h, const features::Features& f) -> std::shared_ptr<Host> {
    return std::make_shared<EngineHost>(host::complete(host_neighbours(h, f)));
  };

  n.ask_before_close = [](Handle h, const WindowPtr& w) { window_shell(h).ask_before_close(w); };
  n.lay_out = [](Handle h, const WindowPtr& w, const Settings& s, bool) {
    window_shell(h).lay_out(w, s);
  };
  n.shown = [](Handle h, const WindowPtr& w, const Settings& s) { window_shell(h).shown(w, s); };
  n.shell_watch = [](Handle h, const WindowPtr& w) { window_shell(h).watch(w); };
  // X11's counterpart of joining every Space: the window shows on every workspace.
  n.float_over_spaces = [](const WindowPtr& w) { w->set_visible_on_all_workspaces(true); };
  n.opened = [](Handle h, const WindowPtr& w) { window_shell(h).front_opened(w); };
  n.open_on_page = [](Handle h, const std::string& label,
                      const std::string& section) -> std::expected<void, std::string> {
    auto done = window_shell(h).open_on_page(label, section);
    if (!done) return std::unexpected(done.error().message());
    return {};
  };
  // Materials and rounded corners have no counterpart on X11.
  n.glass_apply = [](const WindowPtr&, const Settings&) {};
  n.set_effects = [](const WindowPtr&, const std::vector<Effect>&) {};
  n.notes_dir = [](const Settings& settings) -> Path {
    if (setup::preview::enabled()) {
      auto dir = platform::private_temp_dir("lumra-preview");
      if (dir) return *dir;
    }
    if (!base::text::trim(settings.notes_dir).empty()) return Path(settings.notes_dir);
    return platform::data_dir() / "meeting-notes";
  };

  n.appearance_system = [](Handle h) { return window_shell(h).appearance_system(); };
  n.appearance_shown = [](Handle h, const std::string& label, const std::string& theme,
                          const std::optional<std::string>& expected) {
    return window_shell(h).appearance_shown(label, theme, expected);
  };
  n.appearance_closed = [](Handle h, const std::string& label) {
    window_shell(h).appearance_closed(label);
  };
  n.pending_version = [](Handle h) { return updates(h).pending_version(); };

  n.nearby_stop = [](Handle h) { (void)nearby_sharing(h).stop(); };
  n.restore_ducked = [] {
    if (auto* d = g_dub.load()) d->quit();
  };
  n.wait_freed = [](std::chrono::nanoseconds limit) { return llama::wait_freed(limit); };
  n.crash_end = [] { os::crash::end(); };
  return n;
}

}  // namespace lumra::app
