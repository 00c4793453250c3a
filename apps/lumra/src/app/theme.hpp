#pragma once

// The windows' side of the user's appearance choices: which theme every window takes,
// the captions window's glass or solid look and its protection from screen captures,
// the system theme for pages that follow it, and the pages' report of what they show.

#include <optional>
#include <string>

#include "app/neighbours.hpp"

namespace lumra::app {

using Theme = platform::webview::Theme;

// Light, dark, or none (follow the system): the preview theme when preview mode forces
// one, else the `theme` setting compared exactly.
std::optional<Theme> window_theme(Handle h);

// Glass: `window_effect` is not "solid" and `caption_bg` is not below 0.15.
bool glass_on(const Settings& s);
// Hidden from screen captures: asked for, or the viewing profile, or the program reads
// the screen itself (screen terms, slide translation).
bool content_protected_by(const Settings& s);

// The captions window's look from a copy of the settings.
void apply_look(Handle h, const WindowPtr& window, const Settings& s);

// Tells every page the system's light or dark appearance ("system-theme"); nothing when
// the desktop cannot be asked.
void emit_system_theme(Handle h);

// The command "theme_shown": a page reports the theme it shows; windows that disagree
// with the expected theme go to standard error.
void theme_shown(Handle h, const std::string& label, const std::string& theme);

// Page text for a diagnostic line: valid UTF-8 without control characters.
std::string printable(std::string_view text);

}  // namespace lumra::app
