#include "shell/shell.hpp"

namespace lumra::shell {

std::pair<std::uint64_t, bool> Sample::begin(const std::string& label, bool wait) {
  std::lock_guard lk(mu);
  showing.waiting = wait || (showing.waiting && showing.window == label);
  ++showing.generation;
  showing.window = label;
  return {showing.generation, showing.waiting};
}

std::optional<std::string> Sample::finish(std::optional<std::uint64_t> generation) {
  std::lock_guard lk(mu);
  if (generation && *generation != showing.generation) return std::nullopt;
  showing.waiting = false;
  return std::exchange(showing.window, std::nullopt);
}

std::optional<std::string> Sample::give_up(std::uint64_t generation) {
  std::lock_guard lk(mu);
  if (!showing.waiting || generation != showing.generation) return std::nullopt;
  showing.waiting = false;
  return std::exchange(showing.window, std::nullopt);
}

std::optional<std::string> Sample::window() {
  std::lock_guard lk(mu);
  return showing.window;
}

bool Shell::sample_showing() { return sample.window().has_value(); }

void Shell::sample_hide(const std::string& label) {
  if (WindowPtr w = window(label)) w->hide();
  emit("caption-sample", Json{{"on", false}});
}

void Shell::sample_end() {
  if (auto label = sample.finish()) sample_hide(*label);
}

void Shell::sample_cancel() {
  if (sample.finish()) emit("caption-sample", Json{{"on", false}});
}

void Shell::sample_count_down(std::uint64_t generation) {
  spawn("lumra-sample", [this, generation](std::stop_token stop) {
    if (!app_.clock().sleep_for(kSampleShown, stop)) return;
    if (auto label = sample.finish(generation)) sample_hide(*label);
  });
}

std::expected<std::string, Error> Shell::caption_sample_show() {
  Settings s = app_.settings();
  const std::string label(main_window(s));
  WindowPtr w = window(label);
  bool visible = w && w->is_visible();
  auto current = sample.window();
  if (current == label) visible = false;
  if (app_.is_running() || visible) return "on_screen";
  if (current && *current != label) {
    if (auto old = sample.finish()) sample_hide(*old);
  }
  bool wait = !w;
  if (w) {
    std::lock_guard lk(sample.pending_mu);
    wait = sample.pending == label;
  }
  auto [generation, waiting] = sample.begin(label, wait);
  if (!w) {
    {
      std::lock_guard lk(sample.pending_mu);
      sample.pending = label;
    }
    auto made = app_.create_on(label, std::nullopt);
    if (!made) {
      {
        std::lock_guard lk(sample.pending_mu);
        sample.pending.reset();
      }
      (void)sample.finish(generation);
      return std::unexpected(made.error());
    }
  } else {
    if (label == kCaptions) lay_out(w, s);
    w->unminimize();
    w->show();
  }
  emit("caption-sample", Json{{"on", true}, {"window", label}});
  if (waiting) {
    spawn("lumra-sample", [this, generation](std::stop_token stop) {
      if (!app_.clock().sleep_for(kSampleGiveUp, stop)) return;
      if (auto l = sample.give_up(generation)) sample_hide(*l);
    });
  } else {
    sample_count_down(generation);
  }
  return "shown";
}

std::string Shell::caption_sample(const std::string& label) {
  bool asked = false;
  {
    std::lock_guard lk(sample.pending_mu);
    if (sample.pending == label) {
      sample.pending.reset();
      asked = true;
    }
  }
  if (sample.window() == label) {
    std::optional<std::uint64_t> generation;
    {
      std::lock_guard lk(sample.mu);
      if (sample.showing.waiting && sample.showing.window == label) {
        sample.showing.waiting = false;
        generation = sample.showing.generation;
      }
    }
    if (generation) sample_count_down(*generation);
    return "show";
  }
  return asked ? "idle" : "";
}

}  // namespace lumra::shell
