#include "shell/shell.hpp"

namespace lumra::shell {

std::expected<void, Error> Shell::notes_set(bool open) {
  WindowPtr captions = window(kCaptions);
  if (!captions || !open || !captions->is_visible()) {
    notes_hide();
    return {};
  }
  WindowPtr notes = window("notes");
  if (!notes) {
    LUMRA_TRY(made, app_.create_on("notes", std::nullopt));
    notes = *made;
  }
  notes->set_content_protected(notes_protected(app_.settings()));
  notes_dock(notes, captions, std::nullopt);
  notes->show();
  notes->set_focus();
  notes_told(true);
  return {};
}

void Shell::notes_dock(const WindowPtr& notes, const WindowPtr& captions,
                       const std::optional<Rect>& rect) {
  std::optional<Monitor> m = captions->current_monitor();
  if (!m) m = app_.ui().primary_monitor();
  if (!m) return;
  Rect strip;
  if (rect) {
    strip = *rect;
  } else {
    Position p = captions->inner_position();
    Size s = captions->inner_size();
    strip = Rect{p.x, p.y, sat_add(p.x, s.width), sat_add(p.y, s.height)};
  }
  Geometry g =
      shell::notes_dock(strip, edges(m->work_area), m->scale_factor, notes_above(app_.settings()));
  notes->set_size({g.width, g.height});
  notes->set_position({g.x, g.y});
}

void Shell::notes_follow(const Rect& strip) {
  WindowPtr captions = window(kCaptions);
  WindowPtr notes = window("notes");
  if (captions && notes && notes->is_visible()) notes_dock(notes, captions, strip);
}

void Shell::notes_hide() {
  if (WindowPtr notes = window("notes"); notes && notes->is_visible()) notes->hide();
  notes_told(false);
}

void Shell::notes_told(bool open) { emit_to(kCaptions, "notes-window", Json{{"open", open}}); }

void Shell::notes_protect(bool on) {
  if (WindowPtr notes = window("notes")) notes->set_content_protected(on);
}

}  // namespace lumra::shell
