#include "shell/shell.hpp"

namespace lumra::shell {

std::expected<Json, Error> Shell::set_mode(const std::string& name, bool start, bool face) {
  const Mode* m = find_mode(name);
  if (!m) return std::unexpected(Error("no mode " + name));
  const bool running = app_.is_running();
  Settings s = app_.settings();
  if (mode_of(s) != m->name) {
    bool no_microphone = false;
    if ((m->name == "in_person" || m->name == "talk") && s.source != "mic") {
      // A list that cannot be read counts as a microphone present.
      auto devices = app_.input_devices();
      no_microphone = devices && devices->empty();
    }
    auto [patch, notice] = mode_patch(*m, s, no_microphone);
    LUMRA_TRY(applied, app_.apply_settings(patch));
    if (notice) emit("engine", Json{{"kind", "notice"}, {"notice", "no-microphone"}});
    {
      std::lock_guard lk(recent.switch_mu);
      recent.last_switch = std::pair{name, app_.clock().now()};
    }
    emit("mode-switched", Json{{"mode", name}});
  }
  if (start && !running) {
    one_on_one.store(face && m->name == "in_person");
    show_captions();
  }
  return Json{{"mode", name}};
}

Json Shell::mode_state(const std::string& label) {
  Json switched = nullptr;
  {
    std::lock_guard lk(recent.switch_mu);
    if (recent.last_switch) {
      auto since = app_.clock().now() - recent.last_switch->second;
      if (std::chrono::duration_cast<std::chrono::seconds>(since).count() <= 4) {
        switched = recent.last_switch->first;
      }
    }
  }
  const bool menu = recent.menu.exchange(false);
  Settings s = app_.settings();
  const bool hold = menu && !app_.is_running();
  bool resume = false;
  {
    std::lock_guard lk(recent.resume_mu);
    if (recent.resume == label) {
      resume = true;
      recent.resume.reset();
    }
  }
  return Json{{"mode", std::string(mode_of(s))},
              {"switched", switched},
              {"menu", menu},
              {"hold", hold},
              {"resume", resume}};
}

void Shell::open_menu() {
  post([this] {
    std::string label(main_window(app_.settings()));
    const bool existed = window(label) != nullptr;
    if (!existed) recent.menu.store(true);
    if (!app_.open(label)) {
      recent.menu.store(false);
      return;
    }
    if (existed) emit("mode-menu", nullptr);
    refresh();
  });
}

}  // namespace lumra::shell
