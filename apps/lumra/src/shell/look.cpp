#include <bit>

#include "shell/shell.hpp"

namespace lumra::shell {

// X11 has no material behind a page and no rounded window outline: the glass corners
// are worked out and nothing on the screen changes.
void Shell::glass_apply(const WindowPtr&, const Settings& s) { (void)glass(s, one_on_one.load()); }

std::optional<std::string> Shell::appearance_system() {
  auto theme = app_.ui().system_theme();
  if (!theme) return std::nullopt;
  return *theme == webview::Theme::Dark ? "dark" : "light";
}

std::vector<std::pair<std::string, std::string>> Shell::appearance_shown(
    const std::string& label, const std::string& theme,
    const std::optional<std::string>& expected) {
  std::lock_guard lk(appearance_mu_);
  appearance_[label] = theme;
  bool all_same = true;
  for (const auto& [l, t] : appearance_) all_same = all_same && t == theme;
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [l, t] : appearance_) {
    if (expected ? t != *expected : !all_same) out.emplace_back(l, t);
  }
  return out;
}

void Shell::appearance_closed(const std::string& label) {
  std::lock_guard lk(appearance_mu_);
  appearance_.erase(label);
}

void Shell::level_watch() {
  std::call_once(level_started_, [this] {
    spawn("lumra-level", [this](std::stop_token stop) { level_run(stop); });
  });
}

void Shell::level_run(std::stop_token stop) {
  double last = 0.0;
  bool drawn = true;
  const bool flat = app_.ui().draws_flat();
  for (std::uint32_t n = 0; app_.clock().sleep_for(kLevelTick, stop); ++n) {
    float heard = std::bit_cast<float>(level_->exchange(std::bit_cast<std::uint32_t>(0.0f)));
    // Only motion draws the level: with it off no window is woken for it. The settings are
    // looked at about once a second, not at every sample.
    if (n % kLevelTicksPerLook == 0) drawn = app_.motion();
    if (!drawn) {
      last = 0.0;
      continue;
    }
    double q = quantise_level(heard);
    // Where the views draw without compositing each change of the level costs a frame of
    // the page's drawing: there it comes in a few steps, and a steady voice costs nothing.
    if (flat) q = flat_level_step(q, last);
    if (!level_changed(q, last)) continue;
    emit_to(kRoom, "level", q);
    emit_to(kCaptions, "level", q);
    last = q;
  }
}

}  // namespace lumra::shell
