#include "app/windows.hpp"

#include <algorithm>

#include "app/crews.hpp"
#include "app/pages.hpp"
#include "app/run.hpp"
#include "app/state.hpp"
#include "app/theme.hpp"
#include "lumra/base/json.hpp"
#include "lumra/base/thread.hpp"
#include "settings/queries.hpp"

namespace lumra::app {
namespace {

using namespace std::chrono_literals;

bool one_of(std::string_view label, std::initializer_list<std::string_view> labels) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// "scheme:" at the start, as an address has it.
std::optional<std::string_view> scheme_of(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = url[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
  }
  return url.substr(0, colon);
}

// The setup-like windows: a frame from the system, over what would be a material.
void chrome(const std::string& label, WindowEntry& e) {
  if (one_of(label, {"setup", "start", "saved", "ended", "settings"})) {
    e.spec.decorations = true;
    e.effects = {Effect{label == "settings" ? 7 : 21, 0, std::nullopt, std::nullopt}};
  } else if (label == "speak") {
    e.spec.decorations = true;
  }
}

// The end card lives as long as its window; closing it while idle leads back to the start.
void ended_watch(Handle h, const WindowPtr& w) {
  w->on_window_event([h](platform::webview::WindowEvent& e) {
    using Kind = platform::webview::WindowEvent::Kind;
    AppState* state = h.states ? h.states->find<AppState>() : nullptr;
    if (!state) return;
    if (e.kind == Kind::CloseRequested) {
      if (state->engine_host && state->engine_host->is_running()) return;
      // Not from inside the close: the window is still being torn down.
      h.ui->run_on_main([h] { (void)open(h, "start"); });
    } else if (e.kind == Kind::Destroyed) {
      state->features.meetings->ended_clear();
      if (host::EngineHost* engine = state->engine_host ? state->engine_host->engine() : nullptr)
        engine->release_card(false);
    }
  });
}

void hooks(Handle h, const std::string& label, const WindowPtr& w, const Settings& s, bool layout) {
  const auto win = windows_of(h);
  const features::Features& f = h.state<AppState>().features;
  if (label == "room") {
    f.own_voice->speech_watch(w);
    w->set_content_protected(content_protected_by(s));
    win->ask_before_close(h, w);
  } else if (label == "speak") {
    f.own_voice->speech_watch(w);
  } else if (label == "setup") {
    w->on_window_event([h](platform::webview::WindowEvent& e) {
      if (e.kind == platform::webview::WindowEvent::Kind::Destroyed) setup_closed(h);
    });
  } else if (label == "captions") {
    apply_look(h, w, s);
    win->lay_out(h, w, s, layout);
    win->shell_watch(h, w);
    win->ask_before_close(h, w);
  } else if (label == "ended") {
    ended_watch(h, w);
  } else if (label == "settings") {
    f.own_voice->voice_watch(w);
  } else if (label == "selection") {
    f.typing->selection_watch(w);
  } else if (label == "rehearsal") {
    // A closed window leaves no practice session behind.
    w->on_window_event([meetings = f.meetings](platform::webview::WindowEvent& e) {
      if (e.kind == platform::webview::WindowEvent::Kind::Destroyed) meetings->rehearsal_stop();
    });
  }
}

// The rehearsal window: the settings window's entry with a page, a frame and a size of
// its own.
std::optional<WindowEntry> rehearsal_entry(const AppConfig& config) {
  const WindowEntry* settings = config.window("settings");
  if (!settings) return std::nullopt;
  WindowEntry e = *settings;
  e.spec.label = "rehearsal";
  e.spec.page = "rehearsal.html";
  e.spec.title = "Lumra";
  e.spec.decorations = true;
  e.spec.width = 760;
  e.spec.height = 800;
  e.spec.min_size = std::array<double, 2>{640, 600};
  return e;
}

}  // namespace

std::string with_section(std::string_view page, std::string_view section) {
  auto scheme = scheme_of(page);
  if (!scheme) {
    return std::string(page.substr(0, page.find('#'))) + "#" + std::string(section);
  }
  if (*scheme == "http" || *scheme == "https") {
    return std::string(page.substr(0, page.find('#'))) + "#" + std::string(section);
  }
  return std::string(page);
}

std::string reload_script(std::string_view url) {
  if (url.empty() || url.starts_with("about:") || !scheme_of(url)) {
    return "if (!document.documentElement.dataset.booted) location.reload();";
  }
  return "if (!document.documentElement.dataset.booted) location.replace(" +
         base::dump_json(base::Json(std::string(url))) + ");";
}

namespace {

std::expected<WindowPtr, Error> create_from(Handle h, const std::string& label, WindowEntry e,
                                            bool layout,
                                            const std::optional<std::string>& section) {
  if (section) e.spec.page = with_section(e.spec.page, *section);
  Settings s = h.state<AppState>().settings();
  const bool table_on_top = e.spec.always_on_top;
  if (one_of(label, {"notes", "captions"}) && e.spec.always_on_top) {
    e.spec.always_on_top = s.profile == "viewing" ? s.viewing_on_top : s.caption_on_top;
  }
  chrome(label, e);
  e.spec.init_scripts = {
      "window.LUMRA_NAME = " + base::dump_json(base::Json(h.config->product_name)) + ";",
      // X11 draws no rounded outline around a frameless window.
      "window.LUMRA_NATIVE_EDGE = false;"};
  // The window manager's frame has its own title bar: the page leaves out its own.
  if (e.spec.decorations) e.spec.init_scripts.push_back("window.LUMRA_NATIVE_FRAME = true;");
  if (auto menu = pages::read("shared/browser-menu.js")) e.spec.init_scripts.push_back(*menu);
  e.spec.theme = window_theme(h);

  LUMRA_TRY(built, h.ui->create_window(e.spec));
  WindowPtr w = *built;
  w->on_window_event([h, weak = std::weak_ptr<platform::webview::Window>(w)](
                         platform::webview::WindowEvent& event) {
    if (auto self = weak.lock()) window_event(h, self, event);
  });
  w->set_theme(window_theme(h));
  if (!e.effects.empty()) windows_of(h)->set_effects(w, e.effects);
  if (table_on_top) windows_of(h)->float_over_spaces(w);
  hooks(h, label, w, s, layout);
  if (one_of(label, {"settings", "setup", "start", "saved", "ended", "speak"})) {
    reload_if_blank(h, w);
  }
  windows_of(h)->opened(h, w);
  return w;
}

}  // namespace

std::expected<WindowPtr, Error> create_on(Handle h, const std::string& label, bool layout,
                                          const std::optional<std::string>& section) {
  const WindowEntry* entry = h.config->window(label);
  if (!entry) return std::unexpected(Error("no window " + label));
  return create_from(h, label, *entry, layout, section);
}

std::expected<void, Error> open_rehearsal(Handle h) {
  if (WindowPtr w = h.ui->get_window("rehearsal")) {
    w->set_focus();
    windows_of(h)->opened(h, w);
    return {};
  }
  auto entry = rehearsal_entry(*h.config);
  if (!entry) return std::unexpected(Error("unavailable"));
  auto made = create_from(h, "rehearsal", std::move(*entry), false, std::nullopt);
  if (!made) return std::unexpected(Error("unavailable"));
  return {};
}

std::expected<WindowPtr, Error> open(Handle h, const std::string& label) {
  WindowPtr w = h.ui->get_window(label);
  if (!w) return create_on(h, label, true, std::nullopt);
  w->unminimize();
  w->show();
  if (label == "captions") windows_of(h)->shown(h, w, h.state<AppState>().settings());
  w->set_focus();
  windows_of(h)->opened(h, w);
  return w;
}

void place(Handle h, const WindowPtr& window) {
  auto monitor = window->current_monitor();
  if (!monitor) monitor = h.ui->primary_monitor();
  if (!monitor) return;
  platform::webview::Size size = window->outer_size();
  if (size.width == 0 && size.height == 0) return;
  const platform::webview::Rect& wa = monitor->work_area;
  auto half = [](std::uint32_t room, std::uint32_t used) {
    return static_cast<std::int32_t>(room > used ? (room - used) / 2 : 0);
  };
  window->set_position({wa.position.x + half(wa.size.width, size.width),
                        wa.position.y + half(wa.size.height, size.height)});
}

void reload_if_blank(Handle h, const WindowPtr& window) {
  std::string script = reload_script(window->url());
  auto body = [h, window, script](std::stop_token stop) {
    auto still_there = [&] { return h.ui->get_window(window->label()) == window; };
    if (h.clock->sleep_for(3s, stop) && still_there()) {
      window->eval(script);
      if (h.clock->sleep_for(8s, stop) && still_there()) window->eval(script);
    }
  };
  // Without its thread the window stands unchecked; the ordered exit joins it.
  (void)crews(h).blank_checks.start("lumra-reload", "the blank-page check", std::move(body));
}

void setup_closed(Handle h) {
  AppState& state = h.state<AppState>();
  if (!settings::ready(state.settings()) && !state.engine_host->is_running()) {
    state.engine_host->warm_release();
  }
}

std::expected<void, Error> open_window(Handle h, const std::string& label,
                                       const std::optional<std::string>& page) {
  if (!one_of(label, {"room", "setup", "start", "saved", "speak", "captions", "settings"})) {
    return std::unexpected(Error("no window " + label));
  }
  if (!page) {
    LUMRA_TRY(w, open(h, label));
    return {};
  }
  return windows_of(h)->open_on_page(h, label, *page);
}

std::expected<void, Error> open_setup_models(Handle h) {
  if (h.ui->get_window("setup")) {
    h.ui->emit("setup-models", nullptr);
  } else {
    h.state<AppState>().models_wanted = true;
  }
  LUMRA_TRY(w, open(h, "setup"));
  return {};
}

}  // namespace lumra::app
