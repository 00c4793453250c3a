#include <algorithm>

#include "lumra/base/diag.hpp"
#include "shell/shell.hpp"

namespace lumra::shell {

namespace {

// X11's floating level is the window manager's "above" layer; what the user works in is
// put in front by raising it. It already has the focus: taking it again would answer a
// window that took the focus meanwhile with a focus of its own, and two windows would
// take it from each other for ever.
void raise_all(const std::vector<WindowPtr>& ws) {
  for (const WindowPtr& w : ws) w->set_always_on_top(true);
}
void normal_all(const std::vector<WindowPtr>& ws) {
  for (const WindowPtr& w : ws) w->set_always_on_top(false);
}
void lower_all(const std::vector<WindowPtr>& ws, const WindowPtr& front) {
  normal_all(ws);
  front->raise();
}

}  // namespace

bool Shell::configured_floating(std::string_view label) {
  auto shape = app_.window_shape(label);
  return shape && shape->always_on_top;
}

std::vector<WindowPtr> Shell::floating_windows() {
  Settings s = app_.settings();
  std::vector<WindowPtr> out;
  for (const WindowPtr& w : app_.ui().windows()) {
    if (configured_floating(w->label()) && on_top(s, w->label())) out.push_back(w);
  }
  std::stable_sort(out.begin(), out.end(), [](const WindowPtr& a, const WindowPtr& b) {
    return (a->label() == kCaptions) < (b->label() == kCaptions);
  });
  return out;
}

Front Shell::front_now() {
  for (const WindowPtr& w : app_.ui().windows()) {
    if (w->is_focused()) return configured_floating(w->label()) ? Front::Floating : Front::Ordinary;
  }
  // Without a focused window an X11 program is not the active one.
  return Front::Other;
}

void Shell::give_way(const WindowPtr& to) {
  std::vector<WindowPtr> floating = floating_windows();
  if (floating.empty()) return;
  {
    std::lock_guard lock(gave_way_mu_);
    if (giving_way_.load() && gave_way_to_ == to->label()) return;
    gave_way_to_ = to->label();
  }
  giving_way_.store(true);
  base::diag("front", "the floating windows give way to " + to->label());
  post([this, floating, to] {
    if (giving_way_.load(std::memory_order_acquire)) lower_all(floating, to);
  });
}

void Shell::front_opened(const WindowPtr& w) {
  if (configured_floating(w->label())) return;
  spawn("lumra-front", [this, label = w->label()](std::stop_token stop) {
    for (int i = 0; i < kFrontTries; ++i) {
      if (!app_.clock().sleep_for(kFrontStep, stop)) return;
      WindowPtr found = window(label);
      if (!found) return;
      if (found->is_focused()) {
        give_way(found);
        return;
      }
    }
  });
}

void Shell::front_on_event(const WindowPtr& w, const webview::WindowEvent& e) {
  switch (front_step(e.kind, e.focused, configured_floating(w->label()), giving_way())) {
    case FrontStep::GiveWay:
      give_way(w);
      break;
    case FrontStep::Settle:
      settle();
      break;
    case FrontStep::Nothing:
      break;
  }
}

void Shell::settle() {
  spawn("lumra-settle", [this](std::stop_token stop) {
    std::vector<Front> answers;
    Front carried;
    for (;;) {
      if (!app_.clock().sleep_for(kFrontStep, stop)) return;
      answers.push_back(front_now());
      Settle step = shell::settle(answers);
      if (!step.done) continue;
      if (!step.go_on) return;
      carried = *step.go_on;
      break;
    }
    post([this, carried] {
      if (front_now() == Front::Ordinary) return;
      if (!giving_way_.exchange(false)) return;
      std::string reason = float_again_reason(carried, "");
      base::diag("front", "the floating windows float again (" + reason + ")");
      app_.trace(Json{{"kind", "window"}, {"what", "float-again"}, {"why", reason}});
      raise_all(floating_windows());
    });
  });
}

void Shell::take_choice() {
  post([this] {
    std::vector<WindowPtr> ws;
    for (std::string_view l : {kCaptions, std::string_view("notes")}) {
      if (WindowPtr w = window(l)) ws.push_back(w);
    }
    const bool on = on_top(app_.settings(), kCaptions);
    switch (shell::take_choice(front_now(), on)) {
      case Choice::Raise:
        raise_all(ws);
        break;
      case Choice::Normal:
        normal_all(ws);
        break;
      case Choice::GiveWay: {
        giving_way_.store(true);
        for (const WindowPtr& w : app_.ui().windows()) {
          if (!configured_floating(w->label()) && w->is_focused()) {
            {
              std::lock_guard lock(gave_way_mu_);
              gave_way_to_ = w->label();
            }
            lower_all(ws, w);
            return;
          }
        }
        normal_all(ws);
        break;
      }
    }
  });
}

}  // namespace lumra::shell
