#include "typing/selection.hpp"

#include <cmath>

#include "lumra/base/diag.hpp"
#include "lumra/base/text.hpp"

namespace lumra::typing {

namespace text = base::text;

std::string clip(std::string_view s) {
  return std::string(text::trim_end(text::cut_chars(text::trim(s), kMostSelected)));
}

webview::Position place_near(webview::Position pointer, const webview::Rect& monitor,
                             double scale) {
  auto axis = [](double at, double origin, double extent, double size) {
    double candidate = at + 14;
    if (candidate + size > origin + extent) candidate = at - 14 - size;
    candidate = std::min(candidate, origin + extent - size);
    candidate = std::max(candidate, origin);
    return static_cast<std::int32_t>(std::round(candidate));
  };
  return {axis(pointer.x, monitor.position.x, monitor.size.width, 460 * scale),
          axis(pointer.y, monitor.position.y, monitor.size.height, 340 * scale)};
}

bool offers_undo(const std::optional<Replaced>& replaced, std::string_view grabbed,
                 const std::optional<Origin>& origin, base::Instant now) {
  if (!replaced || !text::trim(grabbed).empty() || !origin) return false;
  if (origin->pid != replaced->origin.pid) return false;
  return std::chrono::duration_cast<std::chrono::seconds>(now - replaced->at) < kUndoFor;
}

void Selection::on_shortcut() {
  if (grabbing_.exchange(true)) {
    base::diag("selection", "the keys again while a grab runs: left alone");
    return;
  }
  auto started =
      crew_.start("selection", "selection grab", [this](std::stop_token) { grab_now(); });
  if (!started) {
    grabbing_ = false;
    base::diag("selection", "no grab: " + started.error().message());
  }
}

void Selection::grab_now() {
  grabbing_ = true;
  Grabbed g;
  if (around_->preview()) {
    g.text = "can we move call to friday";
  } else if (Grab* grab = around_->grab()) {
    g = grab->selected();
  }
  {
    std::lock_guard replaced(replaced_mu_);
    if (offers_undo(replaced_, g.text, g.origin, around_->clock().now())) {
      undo_offered_ = true;
    } else {
      replaced_.reset();
      undo_offered_ = false;
    }
    std::lock_guard current(current_mu_);
    current_.text = clip(g.text);
    current_.origin = g.origin;
    ++current_.id;
  }
  grabbing_ = false;
  show();
}

void Selection::show() {
  auto window = around_->window();
  if (!window) {
    base::diag("selection", "no window: " + window.error().message());
    return;
  }
  auto& win = *window;
  if (auto at = around_->pointer()) {
    if (auto monitor = around_->monitor_at(*at))
      win->set_position(place_near(*at, monitor->frame, monitor->scale_factor));
  }
  win->show();
  win->set_focus();
  win->emit("selection", nullptr);
  base::diag("selection", "shown");
}

void Selection::reshow() {
  if (auto win = around_->existing()) {
    win->show();
    win->set_focus();
  }
}

void Selection::hide() {
  if (auto win = around_->existing()) win->hide();
}

base::Json Selection::current() {
  std::lock_guard lock(current_mu_);
  return base::Json{{"text", current_.text},
                    {"replace", current_.origin.has_value()},
                    {"undo", undo_offered_.load()},
                    {"id", current_.id}};
}

std::expected<void, std::string> Selection::replace(const std::string& text) {
  std::optional<Origin> origin;
  {
    std::lock_guard lock(current_mu_);
    origin = current_.origin;
  }
  if (!origin) return std::unexpected("no-target");
  hide();
  if (!around_->preview()) {
    Grab* grab = around_->grab();
    auto pasted = grab ? grab->paste(origin, text) : std::unexpected(std::string("no-target"));
    if (!pasted) {
      reshow();
      return pasted;
    }
  }
  std::lock_guard lock(replaced_mu_);
  replaced_ = Replaced{*origin, around_->clock().now()};
  return {};
}

std::expected<void, std::string> Selection::undo() {
  std::optional<Replaced> taken;
  {
    std::lock_guard lock(replaced_mu_);
    taken.swap(replaced_);
  }
  if (!taken) return std::unexpected("no-target");
  undo_offered_ = false;
  hide();
  if (!around_->preview()) {
    Grab* grab = around_->grab();
    auto undone = grab ? grab->undo(taken->origin) : std::unexpected(std::string("no-target"));
    if (!undone) {
      reshow();
      return undone;
    }
  }
  return {};
}

void Selection::watch(const webview::WindowPtr& window) {
  std::weak_ptr<webview::Window> weak = window;
  window->on_window_event([weak](webview::WindowEvent& e) {
    if (e.kind != webview::WindowEvent::Kind::Focused || e.focused) return;
    if (auto w = weak.lock()) {
      base::diag("selection", "hidden: the focus went to another window");
      w->hide();
    }
  });
}

}  // namespace lumra::typing
