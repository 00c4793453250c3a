#pragma once

// What a desktop user sees of a program on the private display (XDisplay): its top
// windows with their titles and a picture of one window (its tray menu: tray.hpp).

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/testing/xvfb.hpp"

namespace lumra::testing {

struct TopWindow {
  std::string id;  // "0x1e00003"
  std::string title;
  pid_t pid = 0;  // 0 when the window names none
};

// The windows the window manager holds, in its order.
std::vector<TopWindow> top_windows();
// The first window of `pid` (any, when 0) whose title contains `part`.
std::optional<TopWindow> find_window(std::string_view part, pid_t pid = 0);
// The window as it shows now; empty picture when it cannot be taken.
ScreenImage capture_window(const std::string& id);

// Whether no process of the group `group` is left.
bool group_gone(pid_t group);

}  // namespace lumra::testing
