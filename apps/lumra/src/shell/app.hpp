#pragma once

// What the window shell needs of the application around it: the web-view layer, the
// clock, the settings and their two writers, window creation from the window table, the
// engine host's few answers, and the features the tray, the menus and the shortcuts hand
// their work to. The application implements it; tests give their own. Every member may
// be called from any thread. The defaults are the quiet answers of a feature that is
// not there.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/clock.hpp"
#include "lumra/base/error.hpp"
#include "lumra/base/json.hpp"
#include "lumra/platform/webview/app.hpp"
#include "os/shortcuts.hpp"
#include "settings/record.hpp"
#include "shell/texts.hpp"

namespace lumra::shell {

namespace webview = platform::webview;
using Error = base::Error;
using Json = base::Json;
using Settings = settings::Settings;
using Geometry = settings::Geometry;
using WindowPtr = webview::WindowPtr;

// What the window table says of a window's size, in logical pixels.
struct WindowShape {
  double width = 0;
  double height = 0;
  std::optional<std::array<double, 2>> min_size;
  bool always_on_top = false;  // created at the floating level
};

class App {
 public:
  virtual ~App() = default;

  virtual webview::App& ui() = 0;
  virtual const base::Clock& clock() { return base::real_clock(); }

  // --- settings
  // A copy of the current settings (the defaults when the lock is broken).
  virtual Settings settings() = 0;
  // Single fields for the watchers that tick: read under the lock without copying the rest.
  virtual bool viewing_profile() { return settings().profile == "viewing"; }
  virtual bool motion() { return settings().motion; }
  // A change asked for by the user (the mode switch): merged, saved, announced, pushed;
  // the refusal's text ("mode-refused: …") when it cannot be made.
  [[nodiscard]] virtual std::expected<Settings, Error> apply_settings(const Json& patch) = 0;
  // A change the application makes itself (window places, the docked edge).
  [[nodiscard]] virtual std::expected<Settings, Error> apply_own_settings(const Json& patch) = 0;

  // --- windows
  // Brings the window forward (unminimized, shown, focused), making it when missing.
  [[nodiscard]] virtual std::expected<WindowPtr, Error> open(const std::string& label) = 0;
  // Makes the window from the table, with `page` as its address's fragment.
  [[nodiscard]] virtual std::expected<WindowPtr, Error> create_on(
      const std::string& label, const std::optional<std::string>& page) = 0;
  virtual std::optional<WindowShape> window_shape(std::string_view label) = 0;
  // Centres the window in the work area of its screen (else the primary one).
  virtual void place(const WindowPtr& window) = 0;
  // Content protection, the window's effects and the page's "solid" class.
  virtual void apply_look(const WindowPtr&, const Settings&) {}
  // Takes the window's effects away, so that it is drawn solid.
  virtual void clear_effects(const WindowPtr&) {}

  // --- the engine host
  virtual bool is_running() { return false; }
  // The user's pause flag, and whether a run is running or being started.
  virtual bool paused() { return false; }
  virtual void clear_paused() {}
  virtual bool running_or_starting() { return false; }
  // The pause command's operation.
  virtual void pause(bool) {}
  // Ends the live session as a stop by the user, without waiting for its thread.
  virtual void end_session() {}
  // Written to the engine trace when tracing is on.
  virtual void trace(const Json&) {}

  // --- features the shell hands work to
  // Automatic listening: 0 shows nothing, 1 waiting, 2 listening, 3 held, 4 no input,
  // 5 microphone denied.
  virtual int auto_listen_status() = 0;
  virtual void auto_listen_apply() = 0;
  virtual void auto_listen_stopped() = 0;
  virtual std::optional<std::string> pending_version() { return std::nullopt; }
  virtual void open_help() {}
  virtual void show_report() {}
  // The maker's website, opened by the menus' "website" item.
  virtual std::string website() { return {}; }
  // Phone sharing, then nearby sharing.
  virtual void stop_sharing() = 0;
  virtual void leave_phone_link() = 0;
  // Own speech's paused flag (set by the pause command) cleared.
  virtual void my_speech_unpause() = 0;
  // Own speech lets go of the window (called on a thread of its own).
  virtual void my_speech_leave(const std::string& window) = 0;
  // Speak-to-type's key handler; true when it took the press or release.
  virtual bool speak_to_type_key(const std::string& keys, bool pressed) = 0;
  virtual void selection_shortcut() = 0;
  virtual void mark_moment() = 0;
  // Registers exactly the global shortcuts the settings and state need.
  virtual void sync_shortcuts() {}
  // The action a registered combination stands for now.
  virtual std::optional<os::shortcuts::Action> shortcut_action(const std::string&) {
    return std::nullopt;
  }
  // The input devices' names; none when the sound system cannot be asked.
  virtual std::optional<std::vector<std::string>> input_devices() { return std::nullopt; }
  // The program's page files (the texts are read from them).
  virtual PageFiles page_files() { return {}; }
  // The program's version ("0.1.6").
  virtual std::string version() { return {}; }
};

}  // namespace lumra::shell
