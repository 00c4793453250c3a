#pragma once

// A process's tray menu as a desktop's tray sees it: the menu its indicator exports on the
// session bus (dbusmenu), read and clicked the way the tray would.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace lumra::testing {

struct TrayMenu {
  std::string bus_name;  // the process's unique name on the bus
  std::string layout;    // the menu's layout as gdbus prints it
};

// The menu of the indicator `id` that process `pid` exports; none when there is none.
std::optional<TrayMenu> tray_menu(pid_t pid, std::string_view id = "lumra");

// Clicks the item labelled `label`; false when the menu or the item is not there.
bool click_tray_item(pid_t pid, std::string_view label, std::string_view id = "lumra");

}  // namespace lumra::testing
