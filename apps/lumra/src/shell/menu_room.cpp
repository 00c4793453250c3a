#include "shell/shell.hpp"

namespace lumra::shell {

std::string Shell::menu_room(bool open, bool modal, double height_px) {
  if (!open) {
    if (!room_open_.exchange(false)) return "";
    std::optional<Before> before;
    {
      std::lock_guard lk(before_mu_);
      before.swap(before_);
    }
    WindowPtr w = window(kCaptions);
    Settings s = app_.settings();
    if (!w) {
      notes_away_.store(false);
      return "";
    }
    if (bar(s)) {
      if (notes_away_.exchange(false)) {
        if (WindowPtr notes = window("notes")) notes->show();
      }
      lay_out(w, s);
    } else {
      notes_away_.store(false);
      if (mini(s, one_on_one.load())) {
        lay_out(w, s);
      } else if (before && !before->edge) {
        w->set_size(before->size);
        w->set_position(before->position);
      }
    }
    app_.apply_look(w, s);
    return "";
  }

  WindowPtr w = window(kCaptions);
  if (!w) return "";
  Settings s = app_.settings();
  if (s.profile == "viewing" || main_window(s) != kCaptions) return "";
  if (mini(s, one_on_one.load()) && !modal) return "";
  if (room_open_.load()) return "";

  const std::optional<Edge> edge = bar(s);
  const Position pos = w->outer_position();
  const Size inner = w->inner_size();
  const Size outer = w->outer_size();
  const std::uint32_t growth = menu_growth(height_px, w->scale_factor());
  if (growth == 0) return "";
  std::int64_t above = 0;
  std::optional<std::int64_t> below;
  if (auto m = w->current_monitor()) {
    Rect wa = edges(m->work_area);
    above = std::int64_t{pos.y} - wa.top;
    below = std::int64_t{wa.bottom} - (std::int64_t{pos.y} + outer.height);
  }
  const std::string side(grow_side(edge, above, below, growth));

  if (room_open_.exchange(true)) return "";
  {
    std::lock_guard lk(before_mu_);
    before_ = Before{pos, inner, edge};
  }
  if (edge) {
    if (WindowPtr notes = window("notes"); notes && notes->is_visible()) {
      notes->hide();
      notes_away_.store(true);
    }
  }
  w->eval("document.documentElement.classList.add('menu-out', 'menu-" + side + "', 'solid')");
  app_.clear_effects(w);
  w->set_size({inner.width, static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                std::uint64_t{inner.height} + growth, 0xFFFFFFFFull))});
  w->set_position(side == "above" ? Position{pos.x, sat_add(pos.y, -std::int64_t{growth})} : pos);
  return side;
}

std::optional<Json> Shell::menu_space() {
  WindowPtr w = window(kCaptions);
  if (!w) return std::nullopt;
  auto m = w->current_monitor();
  if (!m) return std::nullopt;
  double s = w->scale_factor();
  if (!(s > 0)) s = 1;
  Position pos = w->outer_position();
  Size outer = w->outer_size();
  return Json{{"screenY", pos.y / s},
              {"outerHeight", outer.height / s},
              {"availTop", m->work_area.position.y / s},
              {"availHeight", m->work_area.size.height / s}};
}

}  // namespace lumra::shell
