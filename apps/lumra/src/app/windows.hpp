#pragma once

// Every window is made by one routine from its entry in the window table, which adds
// what the table cannot say: the scripts that run in every page first, the theme, the
// user's choice of keeping caption windows on top, the chrome of the setup-like windows
// and the hooks other features hang on particular windows.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/neighbours.hpp"

namespace lumra::app {

// Makes the window of `label` (never looks for an existing one). `layout` lets the
// window shell reserve screen space for a docked captions window; `section` becomes
// the page's fragment.
[[nodiscard]] std::expected<WindowPtr, Error> create_on(Handle h, const std::string& label,
                                                        bool layout,
                                                        const std::optional<std::string>& section);
// Focuses the rehearsal window, making it when there is none; "unavailable".
[[nodiscard]] std::expected<void, Error> open_rehearsal(Handle h);
// Brings the window of `label` forward, making it when there is none.
[[nodiscard]] std::expected<WindowPtr, Error> open(Handle h, const std::string& label);
// Centres the window in the work area of its screen.
void place(Handle h, const WindowPtr& window);
// Reloads the window's page 3 and again 11 seconds after it was made while the page
// has not marked itself started (`document.documentElement.dataset.booted`).
void reload_if_blank(Handle h, const WindowPtr& window);
// The setup window went away: prepared models go unless setup is done or a run uses them.
void setup_closed(Handle h);

// The commands "open_window" and "open_setup_models".
[[nodiscard]] std::expected<void, Error> open_window(Handle h, const std::string& label,
                                                     const std::optional<std::string>& page);
[[nodiscard]] std::expected<void, Error> open_setup_models(Handle h);

// A table page with `section` as its fragment: a page of the program's own replaces its
// fragment, a web address gets it set, any other scheme stays as it is.
std::string with_section(std::string_view page, std::string_view section);
// The blank-page check's script for the page at `url`.
std::string reload_script(std::string_view url);

}  // namespace lumra::app
