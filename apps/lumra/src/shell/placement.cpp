#include "shell/shell.hpp"

namespace lumra::shell {
namespace {

Json geometry_json(const Geometry& g) {
  return Json{{"x", g.x}, {"y", g.y}, {"width", g.width}, {"height", g.height}};
}

Json map_json(const std::map<std::string, Geometry>& m) {
  Json out = Json::object();
  for (const auto& [k, g] : m) out[k] = geometry_json(g);
  return out;
}

std::optional<std::string> key_of(const std::optional<std::string>& name) {
  if (!name || name->empty()) return std::nullopt;
  return name;
}

Geometry place_of(const WindowPtr& w) {
  Position p = w->outer_position();
  Size s = w->inner_size();
  return Geometry{p.x, p.y, s.width, s.height};
}

void set_place(const WindowPtr& w, const Geometry& g) {
  w->set_size({g.width, g.height});
  w->set_position({g.x, g.y});
}

Size logical_size(double width, double height, double scale) {
  return Size{scaled(width, scale), scaled(height, scale)};
}

}  // namespace

void Shell::dock_on(std::string screen) {
  std::lock_guard lk(dock_on_mu_);
  dock_on_ = std::move(screen);
}

std::optional<std::string> Shell::docked_on() {
  std::lock_guard lk(docked_on_mu_);
  return docked_on_;
}

void Shell::lay_out(const WindowPtr& w, const Settings& s) {
  webview::App& ui = app_.ui();
  std::optional<std::string> asked;
  {
    std::lock_guard lk(dock_on_mu_);
    asked.swap(dock_on_);
  }
  const Placement p = placement(s, one_on_one.load());

  std::optional<Monitor> screen;
  if (p == Placement::Band) {
    screen = band_monitor(w, s);
  } else {
    if (asked) {
      for (const Monitor& m : ui.monitors()) {
        if (m.name == *asked) {
          screen = m;
          break;
        }
      }
    }
    if (!screen) screen = w->current_monitor();
    if (!screen) screen = ui.primary_monitor();
  }

  glass_apply(w, s);

  // The limits are those of the screen the window is going to.
  const double ws = screen ? screen->scale_factor : w->scale_factor();
  switch (p) {
    case Placement::Mini:
      w->set_min_size(logical_size(260, 64, ws));
      w->set_max_size(logical_size(100000, kMiniMaxHeight, ws));
      break;
    case Placement::Floating: {
      auto shape = app_.window_shape(w->label());
      if (shape && shape->min_size) {
        w->set_min_size(logical_size((*shape->min_size)[0], (*shape->min_size)[1], ws));
      } else {
        w->set_min_size(std::nullopt);
      }
      w->set_max_size(std::nullopt);
      break;
    }
    default:
      w->set_min_size(logical_size(kStripMinWidth, kBarMin, ws));
      w->set_max_size(std::nullopt);
  }
  w->eval(std::string("document.documentElement.classList.toggle('dock-bottom', ") +
          (dock_bottom(p) ? "true" : "false") + ")");

  if (p == Placement::Mini) {
    notes_hide();
    w->eval("document.documentElement.classList.remove('top')");
    if (!screen) return;
    std::optional<Geometry> remembered;
    if (auto it = s.mini_windows.find(screen->name); it != s.mini_windows.end()) {
      remembered = it->second;
    }
    Geometry g = mini_place(edges(screen->work_area), screen->scale_factor, remembered);
    w->set_resizable(true);
    set_place(w, g);
    return;
  }

  if (p != Placement::Floating) {
    if (!screen) return;
    if (p != Placement::Band) {
      std::lock_guard lk(docked_on_mu_);
      docked_on_ = screen->name;
    }
    Edge edge = p == Placement::Top ? Edge::Top : Edge::Bottom;
    Rect frame = strip_frame(edges(screen->work_area), screen->scale_factor, s.top_height, edge);
    w->set_resizable(true);
    w->set_size({width(frame), height(frame)});
    w->set_position({frame.left, frame.top});
    w->eval("document.documentElement.classList.add('top')");
    if (p == Placement::Band) {
      notes_hide();
    } else {
      notes_follow(frame);
    }
    return;
  }

  notes_hide();
  w->eval("document.documentElement.classList.remove('top')");
  std::optional<std::string> docked;
  {
    std::lock_guard lk(docked_on_mu_);
    docked.swap(docked_on_);
  }
  if (keep_place.exchange(false)) return;
  std::optional<std::string> key = key_of(docked);
  if (!key && screen) key = key_of(screen->name);
  std::optional<Geometry> place = floating_place_of(s, key);
  if (place) {
    std::vector<Monitor> monitors = ui.monitors();
    if (place_visible(*place, monitors)) {
      set_place(w, fit(*place, ui.monitors()));
      return;
    }
  }
  if (auto shape = app_.window_shape(w->label())) {
    w->set_size(logical_size(shape->width, shape->height, ws));
  }
  app_.place(w);
}

std::optional<Geometry> Shell::floating_place_of(const Settings& s,
                                                 const std::optional<std::string>& key) {
  return shell::floating_place_of(s, key, app_.ui().monitors());
}

void Shell::remember() {
  WindowPtr w = window(kCaptions);
  if (!w) return;
  if (room_open_.load() || sample_showing() || w->is_minimized() || !w->is_visible()) return;
  Settings s = app_.settings();
  Json patch = Json::object();
  if (mini(s, one_on_one.load())) {
    auto m = w->current_monitor();
    if (!m) return;
    Geometry g = place_of(w);
    auto it = s.mini_windows.find(m->name);
    if (it != s.mini_windows.end() && it->second == g) return;
    auto map = s.mini_windows;
    map[m->name] = g;
    patch["mini_windows"] = map_json(map);
  } else if (!bar(s)) {
    if (!remember_floating(w, s, patch)) return;
  } else {
    remember_strip(w, s, patch);
  }
  (void)app_.apply_own_settings(patch);
}

void Shell::remember_strip(const WindowPtr& w, const Settings& s, Json& patch) {
  Size inner = w->inner_size();
  std::optional<std::uint32_t> top_height = remembered_top_height(inner.height, w->scale_factor());
  Settings next = s;
  if (top_height) {
    patch["top_height"] = *top_height;
    next.top_height = *top_height;
  }
  std::optional<Monitor> m = w->current_monitor();
  if (s.profile == "viewing" && band_chosen_connected(s) && m && !m->name.empty() &&
      m->name != s.viewing_monitor) {
    patch["viewing_monitor"] = m->name;
    next.viewing_monitor = m->name;
  }
  if (!m) return;
  Edge edge = *bar(s);
  bool out =
      !top_height || strip_out_of_place(edges(m->work_area), edge, w->inner_position(), inner);
  if (out) lay_out(w, next);
}

bool Shell::remember_floating(const WindowPtr& w, const Settings& s, Json& patch) {
  if (tracking_.load()) return false;
  Geometry g = place_of(w);
  std::optional<Monitor> m = w->current_monitor();
  if (m && strip_shaped(g, *m)) return false;
  patch["caption_window"] = geometry_json(g);
  if (!m) return true;
  auto it = s.caption_windows.find(m->name);
  if (it != s.caption_windows.end() && it->second == g) return true;
  auto map = s.caption_windows;
  map[m->name] = g;
  patch["caption_windows"] = map_json(map);
  return true;
}

// The layer speaks physical pixels everywhere, its monitor query included, so the
// pointer is looked up and answered as it is reported.
std::optional<PointerScreen> Shell::pointer_screen() {
  webview::App& ui = app_.ui();
  auto p = ui.cursor_position();
  if (!p) return std::nullopt;
  if (!ui.primary_monitor()) return std::nullopt;
  auto m = ui.monitor_at(*p);
  if (!m) return std::nullopt;
  return PointerScreen{*m, double(p->x), double(p->y)};
}

}  // namespace lumra::shell
