#pragma once

// The web-view layer on WebKitGTK 4.1 and GTK 3 under X11: pages on the program's own
// scheme under a content security policy, the page bridge on a script-message
// handler, the tray through Ayatana AppIndicator, global shortcuts through X11 key
// grabs, links opened with xdg-open.
//
// Make it on the thread that then calls run(); one per process.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/platform/webview/app.hpp"

namespace lumra::platform::webview {

struct GtkConfig {
  // Names the folder of the pages' stored data.
  std::string identifier = "app.lumra";
  // The program's own files by path ("index.html", "shared/kit.js"); none: not found.
  std::function<std::optional<std::string>(std::string_view path)> assets;
  // Sent with every page of the program's own scheme.
  std::string content_security_policy;
  // Labels whose pages may use the layer's own operations (window, events, dialogs,
  // links); every page of the program's own origin may call the program's commands.
  std::vector<std::string> granted;
  // Where pages keep their data; empty: "$XDG_DATA_HOME/<identifier>/webview".
  std::filesystem::path data_dir;
  // The folder of the frame guard, the module that keeps every frame but a page's top
  // one from the bridge; empty: "webview-frames" beside the program, else the build's.
  std::filesystem::path frames_dir;
  // The languages the pages are told the user prefers (navigator.language), most wanted
  // first; empty: the web view's own, from the process's locale.
  std::vector<std::string> languages;
};

[[nodiscard]] std::expected<std::unique_ptr<App>, Error> make_gtk_app(GtkConfig config);

}  // namespace lumra::platform::webview
