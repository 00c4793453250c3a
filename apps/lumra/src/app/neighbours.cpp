#include "app/neighbours.hpp"

#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "app/state.hpp"
#include "app/windows.hpp"
#include "lumra/audio/capture.hpp"
#include "lumra/base/diag.hpp"
#include "lumra/base/json.hpp"
#include "lumra/base/text.hpp"
#include "lumra/llama/linked.hpp"
#include "lumra/llama/slot.hpp"
#include "lumra/platform/single_instance.hpp"
#include "settings/neighbours.hpp"
#include "settings/queries.hpp"

namespace lumra::app {
namespace {

namespace webview = platform::webview;

std::atomic<const Neighbours*> g_replacement{nullptr};
std::atomic<bool> g_live_activity{true};

// The host until the engine host is in: no run ever goes.
class IdleHost final : public Host {
 public:
  bool is_running() const override { return false; }
  void stop_within(std::chrono::nanoseconds) override {}
  void warm_release() override {}
  void warm_on_change(std::function<void(engine::core::WarmState)>) override {}
  void warm_set_keep(std::chrono::nanoseconds) override {}
};

// The single-instance lock of this process, while it is the one.
std::unique_ptr<platform::SingleInstance>& held_instance() {
  static auto* held = new std::unique_ptr<platform::SingleInstance>;
  return *held;
}

bool preview_on() {
  const char* v = std::getenv("LUMRA_PREVIEW");
  if (!v || !base::text::is_valid_utf8(v)) return false;
  std::string t = base::text::lower(base::text::trim(v));
  return !t.empty() && t != "0" && t != "false";
}

// The themes the pages last reported, by window label.
struct Shown {
  std::mutex mu;
  std::map<std::string, std::string> by_label;
};
Shown& shown_record() {
  static Shown* s = new Shown;
  return *s;
}

// Where a second start of the program brings the user.
void second_launch(Handle h) {
  h.ui->run_on_main([h] {
    AppState* state = h.states->find<AppState>();
    if (!state) return;
    Settings s = state->settings();
    std::string label = state->unreadable() || !settings::ready(s) ? "setup"
                        : !state->engine_host->is_running()        ? "start"
                        : s.mode == "room" && s.profile != "talk" && s.profile != "viewing" &&
                                (s.room_view || neighbours().one_on_one())
                            ? "room"
                            : "captions";
    if (auto w = open(h, label); !w) {
      std::fprintf(stderr, "second launch: could not show %s: %s\n", label.c_str(),
                   w.error().message().c_str());
    }
  });
}

std::expected<void, std::string> stand_in_tray(Handle h) {
  using webview::MenuItem;
  webview::TraySpec spec{"lumra",
                         std::string(kProductName),
                         {},
                         {{MenuItem::Kind::Normal, "open", "Open Lumra", true, false, {}},
                          {MenuItem::Kind::Separator, "", "", true, false, {}},
                          {MenuItem::Kind::Normal, "quit", "Quit Lumra", true, false, {}}}};
  auto tray = h.ui->create_tray(std::move(spec));
  if (!tray) return std::unexpected(tray.error().message());
  auto bring_forward = [h] {
    AppState& state = h.state<AppState>();
    (void)open(h, state.unreadable() || !settings::ready(state.settings()) ? "setup" : "start");
  };
  h.ui->on_menu_event([h, bring_forward](const std::string& id) {
    if (id == "quit") h.ui->exit(0);
    if (id == "open") bring_forward();
  });
  h.ui->on_tray_activated([bring_forward](const std::string&) { bring_forward(); });
  return {};
}

bool section_ok(const std::string& s) {
  if (s.empty() || base::text::char_count(s) > 64) return false;
  return std::all_of(s.begin(), s.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

}  // namespace

const Neighbours& neighbours() {
  if (const Neighbours* r = g_replacement.load()) return *r;
  static const Neighbours standard = standard_neighbours();
  return standard;
}

void set_neighbours(const Neighbours* replacement) { g_replacement.store(replacement); }

Neighbours standard_neighbours() {
  Neighbours n;
  auto nothing_h = [](Handle) {};
  auto nothing_w = [](const WindowPtr&) {};

  n.release_on_panic = [] {};
  n.single_instance = [](Handle h, const std::vector<std::string>& args) {
    if (std::getenv("LUMRA_CONFIG") || preview_on()) return Neighbours::Instance::Alone;
    std::error_code ec;
    platform::Launch self{args, std::filesystem::current_path(ec)};
    auto claimed = platform::SingleInstance::claim(h.config->identifier, self,
                                                   [h](platform::Launch) { second_launch(h); });
    if (!claimed) {
      base::diag("lumra", "runs without the single-instance check: " + claimed.error().message());
      return Neighbours::Instance::Alone;
    }
    if (std::holds_alternative<platform::SingleInstance::HandedOver>(*claimed)) {
      return Neighbours::Instance::HandedOver;
    }
    held_instance() = std::move(std::get<std::unique_ptr<platform::SingleInstance>>(*claimed));
    return Neighbours::Instance::First;
  };
  n.single_instance_end = [] { held_instance().reset(); };
  n.end_profile_taken = [] {
    std::fputs(
        "Lumra could not open its windows: another Lumra is running with other WebView2 browser "
        "arguments (WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS) on the same browser profile. Quit it, "
        "or start this one with the same arguments.\n",
        stderr);
    std::fflush(stderr);
    ::_exit(2);
  };
  n.front_on_event = [](const WindowPtr&, const webview::WindowEvent&) {};

  n.migrate = nothing_h;
  n.resume_begin = [](const Path&) {};
  n.crash_install = [](const Path&, const std::string&) {};
  n.policy_apply = [](Settings&) {};
  n.prepares_by_default = [] {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return true;
    return static_cast<unsigned long long>(info.totalram) * info.mem_unit > 14'999'999'999ull;
  };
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
  n.my_voice_at_start = nothing_h;
  n.set_mic_processing = [](bool on) { audio::set_mic_processing(on); };
  n.set_live_activity = [](bool on) { g_live_activity.store(on); };
  n.one_on_one = [] { return false; };
  n.ended_show_sample = nothing_h;
  n.tray = stand_in_tray;
  n.menu_bar = nothing_h;
  n.auto_listen_apply = nothing_h;
  n.shortcuts = nothing_h;
  n.dub_recover = nothing_h;
  n.update_checks_at_start = [](Handle) { return false; };
  n.update_check_at_startup = nothing_h;
  n.saved_notes_keep_expiring = nothing_h;
  n.fetch_speaker_model = nothing_h;
  n.phone_recognizer_fetch = [](const Settings&, bool) {};
  n.llama_register = [] { llama::register_linked(); };
  n.watch_crashes = [](const Path& marker) { return llama::watch_crashes(marker); };
  n.usage_install = [](const Path&, Handle, std::function<bool()>) {};
  n.service_known = [] { return false; };
  n.policy_offline = [] { return settings::neighbours().policy().offline; };
  n.crash_begin = [](bool) { return false; };
  n.crash_show = nothing_h;
  n.warm_notice = [](Handle) { return [](engine::core::WarmState) {}; };
  n.prepare = nothing_h;
  n.drive_run = nothing_h;
  n.make_host = [] { return std::make_shared<IdleHost>(); };

  n.my_speech_watch = nothing_w;
  n.own_voice_watch = nothing_w;
  n.selection_watch = nothing_w;
  n.ask_before_close = [](const WindowPtr& w) {
    w->on_window_event(
        [label = w->label(), weak = std::weak_ptr<webview::Window>(w)](webview::WindowEvent& e) {
          if (e.kind != webview::WindowEvent::Kind::CloseRequested) return;
          e.prevent_close();
          if (auto win = weak.lock()) win->emit("close-asked", nullptr);
        });
  };
  n.lay_out = [](const WindowPtr&, const Settings&, bool) {};
  n.shown = [](const WindowPtr&, const Settings&) {};
  n.shell_watch = nothing_w;
  // X11's counterpart of joining every Space: the window shows on every workspace.
  n.float_over_spaces = [](const WindowPtr& w) { w->set_visible_on_all_workspaces(true); };
  n.opened = nothing_w;
  n.open_on_page = [](Handle h, const std::string& label,
                      const std::string& section) -> std::expected<void, std::string> {
    if (!section_ok(section)) return std::unexpected("no page " + section);
    if (!h.ui->get_window(label)) {
      auto w = create_on(h, label, true, section);
      if (!w) return std::unexpected(w.error().message());
      return {};
    }
    auto w = open(h, label);
    if (!w) return std::unexpected(w.error().message());
    (*w)->eval("location.hash = " + base::dump_json(base::Json(section)) + ";");
    return {};
  };
  // Materials and rounded corners have no counterpart on X11.
  n.glass_apply = [](const WindowPtr&, const Settings&) {};
  n.set_effects = [](const WindowPtr&, const std::vector<Effect>&) {};
  n.auto_listen_watching = [](Handle) { return false; };

  n.appearance_system = [](Handle h) -> std::optional<std::string> {
    auto t = h.ui->system_theme();
    if (!t) return std::nullopt;
    return *t == webview::Theme::Dark ? "dark" : "light";
  };
  n.appearance_shown = [](const std::string& label, const std::string& theme,
                          const std::optional<std::string>& expected) {
    Shown& record = shown_record();
    std::lock_guard lk(record.mu);
    record.by_label[label] = theme;
    std::vector<std::pair<std::string, std::string>> out;
    bool all_same = std::all_of(record.by_label.begin(), record.by_label.end(),
                                [&](const auto& e) { return e.second == theme; });
    for (const auto& [l, t] : record.by_label) {
      if (expected ? t != *expected : !all_same) out.emplace_back(l, t);
    }
    return out;
  };
  n.appearance_closed = [](const std::string& label) {
    Shown& record = shown_record();
    std::lock_guard lk(record.mu);
    record.by_label.erase(label);
  };

  n.nearby_stop = nothing_h;
  n.phones_stop = nothing_h;
  n.auto_listen_halt = nothing_h;
  n.my_speech_stop = nothing_h;
  n.restore_ducked = [] {};
  n.wait_freed = [](std::chrono::nanoseconds limit) { return llama::wait_freed(limit); };
  n.resume_quit = [] {};
  n.crash_end = [] {};
  return n;
}

}  // namespace lumra::app
