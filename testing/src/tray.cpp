#include "lumra/testing/tray.hpp"

#include <regex>
#include <vector>

#include "lumra/testing/process.hpp"

namespace lumra::testing {
namespace {

using namespace std::chrono_literals;

std::string dbus(const std::vector<std::string>& args) {
  // The program answers on its main loop, which a busy machine turns slowly.
  std::vector<std::string> argv = {"gdbus", "call", "--session", "-t", "60"};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions o;
  o.timeout = 90s;
  auto r = run(argv, o);
  return r.ok() ? r.out : "";
}

std::string menu_path(std::string_view id) {
  return "/org/ayatana/NotificationItem/" + std::string(id) + "/Menu";
}

}  // namespace

std::optional<TrayMenu> tray_menu(pid_t pid, std::string_view id) {
  std::string names = dbus({"--dest", "org.freedesktop.DBus", "--object-path",
                            "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"});
  static const std::regex unique("':[0-9.]+'");
  for (std::sregex_iterator it(names.begin(), names.end(), unique), end; it != end; ++it) {
    std::string name = it->str().substr(1, it->str().size() - 2);
    std::string owner =
        dbus({"--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
              "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", name});
    if (owner.find(std::to_string(pid)) == std::string::npos) continue;
    std::string layout = dbus({"--dest", name, "--object-path", menu_path(id), "--method",
                               "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
    if (!layout.empty()) return TrayMenu{name, layout};
  }
  return std::nullopt;
}

bool click_tray_item(pid_t pid, std::string_view label, std::string_view id) {
  auto menu = tray_menu(pid, id);
  if (!menu) return false;
  std::smatch m;
  std::regex item("\\((\\d+), \\{[^}]*'label': <'" + std::string(label) + "'>");
  if (!std::regex_search(menu->layout, m, item)) return false;
  dbus({"--dest", menu->bus_name, "--object-path", menu_path(id), "--method",
        "com.canonical.dbusmenu.Event", "--", m[1].str(), "clicked", "<0>", "0"});
  return true;
}

}  // namespace lumra::testing
