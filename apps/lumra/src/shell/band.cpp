#include "shell/shell.hpp"

namespace lumra::shell {

void Shell::band_handle(const std::vector<BandRect>& rects) {
  std::vector<BandRect> kept = finite_rects(rects);
  std::lock_guard lk(band.mu);
  band.handles = std::move(kept);
}

void Shell::band_watch() {
  band.through.store(false);
  if (band.watching.exchange(true)) return;
  if (!spawn("lumra-band", [this](std::stop_token stop) { band_run(stop); })) {
    band.watching.store(false);
  }
}

void Shell::band_run(std::stop_token stop) {
  const base::Clock& clock = app_.clock();
  std::uint32_t n = 0;
  std::vector<ScreenKey> signature;
  for (;;) {
    if (!clock.sleep_for(kBandTick, stop)) {
      band.watching.store(false);
      return;
    }
    WindowPtr w = window(kCaptions);
    if (!w) {
      band.watching.store(false);
      if (!window(kCaptions)) return;
      bool expected = false;
      if (!band.watching.compare_exchange_strong(expected, true)) return;
      continue;
    }
    ++n;
    // Outside the viewing profile a tick reads one field: the whole settings are copied
    // only for a band that may be laid out again.
    if (!app_.viewing_profile() || !w->is_visible()) {
      band_pointer(w, false);
      continue;
    }
    const bool active = !w->is_minimized();
    band_pointer(w, active);
    if (!active || n % 10 != 0) continue;
    std::vector<ScreenKey> now = layout_key(app_.ui().monitors());
    const bool changed = !signature.empty() && signature != now;
    signature = std::move(now);
    if (changed) lay_out(w, app_.settings());
  }
}

void Shell::band_pointer(const WindowPtr& w, bool active) {
  bool over = band.unlocked.load();
  if (!over && active) {
    std::vector<BandRect> handles;
    {
      std::lock_guard lk(band.mu);
      handles = band.handles;
    }
    auto pointer = app_.ui().cursor_position();
    if (!pointer) {
      over = true;
    } else if (!handles.empty()) {
      over = over_handle(*pointer, w->inner_position(), w->scale_factor(), handles);
    }
  }
  const bool through = active && !over;
  if (band.through.exchange(through) == through) return;
  w->set_ignore_cursor_events(through);
  band_tell(w, through, band.unlocked.load());
}

void Shell::band_tell(const WindowPtr& w, bool through, bool unlocked) {
  emit_to(w->label(), "band", Json{{"through", through}, {"unlocked", unlocked}});
}

void Shell::band_toggle_unlock() {
  if (app_.settings().profile != "viewing") return;
  const bool unlocked = !band.unlocked.load();
  band.unlocked.store(unlocked);
  if (WindowPtr w = window(kCaptions)) band_tell(w, band.through.load(), unlocked);
}

void Shell::band_sync_shortcut(bool keep_unlocked) {
  app_.sync_shortcuts();
  if (!keep_unlocked) band.unlocked.store(false);
}

std::optional<Monitor> Shell::band_monitor(const WindowPtr& w, const Settings& s) {
  webview::App& ui = app_.ui();
  return shell::band_monitor(ui.monitors(), w->current_monitor(), ui.primary_monitor(),
                             s.viewing_monitor);
}

bool Shell::band_chosen_connected(const Settings& s) {
  if (s.viewing_monitor.empty()) return true;
  for (const Monitor& m : app_.ui().monitors()) {
    if (m.name == s.viewing_monitor) return true;
  }
  return false;
}

Json Shell::band_screens() {
  webview::App& ui = app_.ui();
  return screens_json(ui.monitors(), ui.primary_monitor());
}

}  // namespace lumra::shell
