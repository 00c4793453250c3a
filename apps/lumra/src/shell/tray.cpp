#include "lumra/base/diag.hpp"
#include "settings/queries.hpp"
#include "shell/shell.hpp"

namespace lumra::shell {

namespace {

constexpr std::string_view kProduct = "Lumra";
constexpr std::string_view kTrayId = "lumra";

MenuItem item(std::string id, std::string text, bool enabled = true) {
  return MenuItem{MenuItem::Kind::Normal, std::move(id), std::move(text), enabled, false, {}};
}
MenuItem separator() { return MenuItem{MenuItem::Kind::Separator, "", "", true, false, {}}; }

BarItem own(std::string id, std::string text, std::string accelerator = {}) {
  return BarItem{
      BarItem::Kind::Item, std::move(id), std::move(text), std::move(accelerator), {}, {}};
}
BarItem predefined(std::string role, std::string text) {
  return BarItem{BarItem::Kind::Predefined, {}, std::move(text), {}, std::move(role), {}};
}
BarItem bar_separator() { return BarItem{BarItem::Kind::Separator, {}, {}, {}, {}, {}}; }
BarItem submenu(std::string title, std::vector<BarItem> items) {
  return BarItem{BarItem::Kind::Menu, {}, std::move(title), {}, {}, std::move(items)};
}

}  // namespace

std::vector<MenuItem> layer_menu(const std::vector<BarItem>& bar) {
  std::vector<MenuItem> out;
  for (const BarItem& b : bar) {
    switch (b.kind) {
      case BarItem::Kind::Separator:
        out.push_back(separator());
        break;
      case BarItem::Kind::Menu:
        out.push_back(
            MenuItem{MenuItem::Kind::Submenu, "", b.text, true, false, layer_menu(b.items)});
        break;
      default:
        out.push_back(item(b.id, b.text));
    }
  }
  return out;
}

TrayMenu Shell::menu() {
  Settings s = app_.settings();
  Packs p = packs(app_.page_files(), s.ui_language);
  auto text = [&](std::string_view key) { return t(p, key); };
  const bool running = app_.is_running();
  const bool resumes = app_.paused() && app_.running_or_starting();
  // Before setup is done nothing can listen: the item says so in one line, and my speech,
  // which needs the same models, is not offered.
  const bool set_up = running || settings::ready(s);
  std::optional<std::string> line;
  const int status = app_.auto_listen_status();
  if (auto key = auto_line_key(status)) {
    line = text(*key);
    if (status == 2) {
      line = fill(*line, "{minutes}", std::to_string(shown_minutes(s.auto_stop_minutes)));
    }
  }
  const std::optional<std::string> version = app_.pending_version();
  const std::string mode_name =
      text("modes." + std::string(mode_label_id(s, one_on_one.load())) + ".name");

  TrayMenu out;
  // The tray indicators of Linux desktops show the menu on a left click and tell the
  // program nothing: what a click on the icon does is the menu's first item.
  out.items.push_back(item("open", std::string(kProduct)));
  out.items.push_back(separator());
  for (std::string_view entry : tray_entries(version.has_value(), line.has_value())) {
    if (entry == "-") {
      out.items.push_back(separator());
    } else if (entry == "update") {
      out.items.push_back(item("update", fill(text("tray.update"), "{version}", *version)));
    } else if (entry == "toggle") {
      if (set_up)
        out.items.push_back(item("toggle", text(running ? "tray.stop" : "tray.start")));
      else
        out.items.push_back(item("toggle", text("tray.needs_setup"), false));
    } else if (entry == "pause") {
      out.items.push_back(item("pause", text(resumes ? "tray.resume" : "tray.pause"), running));
    } else if (entry == "auto") {
      out.items.push_back(item("auto", *line, false));
    } else if (entry == "mode") {
      out.items.push_back(item("mode", fill(text("tray.mode"), "{mode}", mode_name)));
    } else if (entry == "my-speech") {
      if (set_up) out.items.push_back(item("my-speech", text("tray.my_speech")));
    } else {
      out.items.push_back(item(std::string(entry), text("tray." + std::string(entry))));
    }
  }
  out.tooltip = std::string(kProduct);
  if (line) out.tooltip += ": " + *line;
  if (version) out.tooltip += "\n" + fill(text("tray.update_tip"), "{version}", *version);

  std::shared_ptr<webview::Tray> icon;
  {
    std::lock_guard lk(tray_state.mu);
    icon = tray_state.icon;
  }
  if (icon) icon->set_tooltip(out.tooltip);
  return out;
}

std::expected<void, Error> Shell::tray() {
  TrayMenu m = menu();
  webview::App& ui = app_.ui();
  webview::TraySpec spec{std::string(kTrayId), std::string(kProduct), {}, std::move(m.items)};
  LUMRA_TRY(icon, ui.create_tray(std::move(spec)));
  ui.on_menu_event([this, alive = alive_](const std::string& id) {
    if (alive->load()) on_menu(id);
  });
  ui.on_tray_activated([this, alive = alive_](const std::string&) {
    if (alive->load()) click_tray();
  });
  std::lock_guard lk(tray_state.mu);
  tray_state.icon = std::move(*icon);
  return {};
}

void Shell::refresh() {
  menu_bar();
  TrayMenu m = menu();
  std::shared_ptr<webview::Tray> icon;
  {
    std::lock_guard lk(tray_state.mu);
    icon = tray_state.icon;
  }
  if (icon) icon->set_menu(std::move(m.items));
}

void Shell::click_tray() {
  if (app_.is_running()) {
    show_captions();
  } else {
    post([this] { (void)app_.open("start"); });
  }
}

void Shell::on_menu(const std::string& chosen) {
  std::string_view id = chosen;
  if (id.starts_with("bar-")) id.remove_prefix(4);
  auto open_task = [this](std::string label) { post([this, label] { (void)app_.open(label); }); };
  if (id == "open") {
    click_tray();
  } else if (id == "toggle") {
    if (app_.is_running()) {
      stop_listening();
    } else if (settings::ready(app_.settings())) {
      show_captions();
    }
  } else if (id == "pause") {
    app_.pause(!(app_.paused() && app_.running_or_starting()));
  } else if (id == "mode") {
    open_menu();
  } else if (id == "update") {
    post([this] { (void)open_on_page("settings", "about"); });
  } else if (id == "saved") {
    open_task("saved");
  } else if (id == "my-speech") {
    if (settings::ready(app_.settings())) open_task("speak");
  } else if (id == "settings") {
    open_task("settings");
  } else if (id == "help") {
    app_.open_help();
  } else if (id == "report") {
    app_.show_report();
  } else if (id == "website") {
    (void)app_.ui().open_url(app_.website());
  } else if (id == "quit") {
    app_.ui().exit(0);
  }
  refresh();
}

std::vector<BarItem> Shell::app_menu() {
  Settings s = app_.settings();
  Packs p = packs(app_.page_files(), s.ui_language);
  auto text = [&](std::string_view key) { return t(p, key); };
  const bool running = app_.is_running();
  const char* toggle = running              ? "tray.stop"
                       : settings::ready(s) ? "tray.start"
                                            : "tray.needs_setup";
  return {
      submenu(std::string(kProduct),
              {predefined("about", text("menu.about")), bar_separator(),
               own("bar-toggle", text(toggle)), bar_separator(),
               own("bar-settings", text("tray.settings"), "Cmd+,"),
               own("bar-saved", text("tray.saved")), bar_separator(),
               predefined("hide", text("menu.hide")),
               predefined("hide_others", text("menu.hide_others")),
               predefined("show_all", text("menu.show_all")), bar_separator(),
               own("bar-quit", text("tray.quit"), "Cmd+Q")}),
      submenu(text("menu.edit"),
              {predefined("undo", text("menu.undo")), predefined("redo", text("menu.redo")),
               bar_separator(), predefined("cut", text("menu.cut")),
               predefined("copy", text("menu.copy")), predefined("paste", text("menu.paste")),
               predefined("select_all", text("menu.select_all"))}),
      submenu(text("menu.window"),
              {predefined("minimize", text("menu.minimize")), predefined("zoom", text("menu.zoom")),
               bar_separator(), predefined("close", text("menu.close"))}),
      submenu(text("menu.help"),
              {own("bar-help", text("tray.help")), own("bar-report", text("tray.report")),
               bar_separator(), own("bar-website", text("menu.website"))}),
  };
}

// Linux desktops show no menu bar of a program's own: the layer keeps it unshown, and
// its items' actions are the tray's.
void Shell::menu_bar() { app_.ui().set_menu_bar(layer_menu(app_menu())); }

void Shell::shortcuts() {
  if (!shortcuts_installed_.exchange(true)) {
    app_.ui().on_shortcut([this, alive = alive_](const std::string& keys, bool pressed) {
      if (alive->load()) on_key(keys, pressed);
    });
  }
  app_.sync_shortcuts();
}

void Shell::on_key(const std::string& keys, bool pressed) {
  if (app_.speak_to_type_key(keys, pressed) || !pressed) return;
  on_shortcut(keys);
}

void Shell::on_shortcut(const std::string& keys) {
  using os::shortcuts::Action;
  Settings s = app_.settings();
  std::string_view label = main_window(s);
  WindowPtr target = window(label);
  auto action = app_.shortcut_action(keys);
  base::diag("shortcut", keys + (action ? "" : ": not one of the program's"));
  if (!action) return;
  switch (*action) {
    case Action::ShowHide:
      if (target && target->is_visible()) {
        if (label == kCaptions) {
          hide_captions(target);
        } else {
          target->hide();
        }
      } else {
        show_captions();
      }
      break;
    case Action::Listen:
      if (app_.is_running()) {
        stop_listening();
      } else {
        show_captions();
      }
      break;
    case Action::History:
      show_captions();
      emit("toggle-history", nullptr);
      break;
    case Action::ModeMenu:
      open_menu();
      break;
    case Action::Ask:
      if (s.profile == "viewing") break;
      show_captions();
      emit("ask-meeting", nullptr);
      break;
    case Action::MarkMoment:
      app_.mark_moment();
      break;
    case Action::BandUnlock:
      band_toggle_unlock();
      break;
    case Action::Selection:
      app_.selection_shortcut();
      break;
    case Action::SpeakToType:
      break;
    case Action::Pause:
      app_.pause(!(app_.paused() && app_.running_or_starting()));
      break;
  }
}

}  // namespace lumra::shell
