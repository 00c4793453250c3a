#include <cmath>

#include "lumra/base/diag.hpp"
#include "shell/shell.hpp"

namespace lumra::shell {

using namespace std::chrono_literals;

void Shell::snap_moved() {
  if (tracking_.load()) return;
  auto down = app_.ui().left_button_down();
  if (!down || !*down) return;
  if (!snaps(app_.settings(), one_on_one.load())) return;
  if (sample_showing()) return;
  if (tracking_.exchange(true)) return;
  bool started = spawn("lumra-snap", [this](std::stop_token stop) {
    (void)snap_board_window();
    auto dock = snap_follow(stop);
    snap_hide_board();
    tracking_.store(false);
    if (!dock) {
      remember();
      return;
    }
    if (app_.clock().sleep_for(80ms, stop)) snap_dock(dock->first, dock->second);
  });
  if (!started) tracking_.store(false);
}

std::optional<std::pair<Edge, std::string>> Shell::snap_follow(std::stop_token stop) {
  WindowPtr w = window(kCaptions);
  if (!w) return std::nullopt;
  webview::App& ui = app_.ui();
  const base::Clock& clock = app_.clock();
  auto logical_size = [&] {
    double s = w->scale_factor();
    if (!(s > 0)) s = 1;
    Size z = w->inner_size();
    return std::pair{z.width / s, z.height / s};
  };
  const auto start = logical_size();
  std::optional<Edge> candidate;
  base::Instant since = clock.now();
  std::optional<Shown> shown;
  for (;;) {
    auto down = ui.left_button_down();
    if (!down || !*down) break;
    auto now_size = logical_size();
    if (std::fabs(now_size.first - start.first) > 4 ||
        std::fabs(now_size.second - start.second) > 4) {
      return std::nullopt;
    }
    std::optional<Edge> edge;
    Rect rect;
    std::string screen;
    if (auto ps = pointer_screen()) {
      const Monitor& m = ps->monitor;
      edge = snap_edge(ps->y, edges(m.frame), w->outer_position(), w->outer_size(), m.scale_factor);
      if (edge) {
        rect = board_rect(edges(m.work_area), m.scale_factor, app_.settings().top_height, *edge);
        screen = m.name;
      }
    }
    const base::Instant t = clock.now();
    if (edge != candidate) {
      candidate = edge;
      since = t;
    }
    if (edge && t - since >= 300ms) {
      if (!shown || shown->edge != *edge || !(shown->rect == rect)) {
        WindowPtr board = snap_board_window();
        Settings s = app_.settings();
        const char* key = *edge == Edge::Top ? "captions.snap.top" : "captions.snap.bottom";
        std::string text = shell::t(packs(app_.page_files(), s.ui_language), key);
        if (text == key) text.clear();
        Json what{{"edge", *edge == Edge::Top ? "top" : "bottom"}, {"text", text}};
        if (board) {
          board->set_size({width(rect), height(rect)});
          board->set_position({rect.left, rect.top});
        }
        {
          std::lock_guard lk(snap_shown_mu_);
          snap_shown_ = what;
        }
        if (board) {
          board->eval("window.snapShow && window.snapShow(" + what.dump() + ")");
          board->show();
        }
        shown = Shown{*edge, rect, screen};
      }
    } else if (shown) {
      snap_hide_board();
      shown.reset();
    }
    if (!clock.sleep_for(kSnapTick, stop)) return std::nullopt;
  }
  if (!shown) return std::nullopt;
  return std::pair{shown->edge, shown->screen};
}

WindowPtr Shell::snap_board_window() {
  if (WindowPtr w = window("snapboard")) return w;
  auto made = app_.create_on("snapboard", std::nullopt);
  if (!made) {
    base::diag("snap", "the snap board could not be made: " + made.error().message());
    return nullptr;
  }
  (*made)->set_ignore_cursor_events(true);
  return *made;
}

void Shell::snap_hide_board() {
  if (WindowPtr w = window("snapboard"); w && w->is_visible()) w->hide();
}

void Shell::snap_dock(Edge edge, const std::string& screen) {
  if (!snaps(app_.settings(), one_on_one.load())) return;
  dock_on(screen);
  auto done =
      app_.apply_own_settings(Json{{"caption_position", edge == Edge::Top ? "top" : "bottom"}});
  if (!done) base::diag("snap", "docking failed: " + done.error().message());
}

Json Shell::snap_board() {
  std::lock_guard lk(snap_shown_mu_);
  return snap_shown_ ? *snap_shown_ : Json(nullptr);
}

std::expected<void, Error> Shell::caption_undock(double across, double down) {
  Settings s = app_.settings();
  if (s.profile == "viewing" || mini(s, one_on_one.load())) return {};
  if (s.caption_position != "top" && s.caption_position != "bottom") return {};
  WindowPtr w = window(kCaptions);
  if (!w) return {};
  Monitor m;
  double px = 0, py = 0;
  if (auto ps = pointer_screen()) {
    m = ps->monitor;
    px = ps->x;
    py = ps->y;
  } else {
    auto cursor = app_.ui().cursor_position();
    auto current = w->current_monitor();
    if (!cursor || !current) return {};
    m = *current;
    px = cursor->x;
    py = cursor->y;
  }
  const double scale = m.scale_factor;
  std::optional<std::string> key;
  if (!m.name.empty()) key = m.name;
  Size size;
  if (auto place = floating_place_of(s, key)) {
    size = {place->width, place->height};
  } else {
    auto shape = app_.window_shape(kCaptions);
    size = {scaled(shape ? shape->width : 620, scale), scaled(shape ? shape->height : 520, scale)};
  }
  Geometry g = undock_place(px, py, edges(m.work_area), size, across, down, scale);
  w->set_size({g.width, g.height});
  w->set_position({g.x, g.y});
  w->start_dragging();
  keep_place.store(true);
  LUMRA_TRY(applied, app_.apply_own_settings(Json{{"caption_position", "floating"}}));
  return {};
}

}  // namespace lumra::shell
