#include "app/theme.hpp"

#include <cstdlib>

#include "app/state.hpp"
#include "lumra/base/diag.hpp"
#include "lumra/base/text.hpp"

namespace lumra::app {
namespace {

std::optional<std::string> theme_name(std::optional<Theme> t) {
  if (!t) return std::nullopt;
  return *t == Theme::Dark ? "dark" : "light";
}

}  // namespace

std::optional<Theme> window_theme(Handle h) {
  if (auto forced = parts_of(h)->preview_theme()) return forced;
  Settings s = h.state<AppState>().settings();
  if (s.theme == "light") return Theme::Light;
  if (s.theme == "dark") return Theme::Dark;
  return std::nullopt;
}

bool glass_on(const Settings& s) { return s.window_effect != "solid" && !(s.caption_bg < 0.15); }

bool content_protected_by(const Settings& s) {
  return s.hide_from_screen_capture || s.profile == "viewing" || s.screen_terms ||
         s.slide_translation;
}

void apply_look(Handle h, const WindowPtr& window, const Settings& s) {
  window->set_content_protected(content_protected_by(s));
  bool glass = glass_on(s);
  if (!glass) {
    windows_of(h)->set_effects(window, {});
  } else if (const WindowEntry* e = h.config->window(window->label()); e && !e->effects.empty()) {
    windows_of(h)->set_effects(window, e->effects);
  }
  window->eval(std::string("document.documentElement.classList.toggle('solid', ") +
               (s.window_effect == "solid" ? "true" : "false") + ")");
  if (glass) windows_of(h)->glass_apply(window, s);
}

void emit_system_theme(Handle h) {
  auto theme = windows_of(h)->appearance_system(h);
  if (!theme) return;
  h.ui->emit("system-theme", base::Json{{"theme", *theme}});
}

std::string printable(std::string_view text) {
  std::string valid = base::text::make_valid_utf8(text);
  std::string out;
  for (std::size_t i = 0; i < valid.size();) {
    std::size_t start = i;
    char32_t c = base::text::next_char(valid, i);
    if (!base::text::is_control(c)) out.append(valid, start, i - start);
  }
  return out;
}

void theme_shown(Handle h, const std::string& label, const std::string& theme) {
  std::optional<std::string> expected = theme_name(parts_of(h)->preview_theme());
  if (!expected) {
    Settings s = h.state<AppState>().settings();
    if (s.theme == "light" || s.theme == "dark") {
      expected = s.theme;
    } else {
      expected = windows_of(h)->appearance_system(h);
    }
  }
  auto disagree = windows_of(h)->appearance_shown(h, label, theme, expected);
  if (!disagree.empty()) {
    std::string list;
    for (const auto& [l, t] : disagree) {
      if (!list.empty()) list += ", ";
      list += printable(l) + "=" + printable(t);
    }
    base::diag("theme",
               "windows disagree, expected " + expected.value_or("one theme") + ": " + list);
  } else if (std::getenv("LUMRA_THEME_LOG")) {
    base::diag("theme", printable(label) + " shows " + printable(theme) + ", every window agrees");
  }
}

}  // namespace lumra::app
