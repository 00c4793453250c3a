#pragma once

// The window shell's view of the application: the web-view layer, the settings and their
// writers, windows from the table, the engine host and the features the tray, the menus
// and the shortcuts hand their work to. It is made with the shared states, before the
// web-view layer exists, and bound to the application handle once it does.

#include <memory>
#include <mutex>

#include "app/neighbours.hpp"
#include "host/neighbours.hpp"
#include "os/shortcuts.hpp"
#include "shell/shell.hpp"

namespace lumra::app {

class ShellApp final : public shell::App {
 public:
  void bind(Handle h);

  platform::webview::App& ui() override { return *h_.ui; }
  const base::Clock& clock() override { return *h_.clock; }
  Settings settings() override;
  bool viewing_profile() override;
  bool motion() override;
  [[nodiscard]] std::expected<Settings, Error> apply_settings(const base::Json& patch) override;
  [[nodiscard]] std::expected<Settings, Error> apply_own_settings(const base::Json& patch) override;
  [[nodiscard]] std::expected<WindowPtr, Error> open(const std::string& label) override;
  [[nodiscard]] std::expected<WindowPtr, Error> create_on(
      const std::string& label, const std::optional<std::string>& page) override;
  std::optional<shell::WindowShape> window_shape(std::string_view label) override;
  void place(const WindowPtr& window) override;
  void apply_look(const WindowPtr& window, const Settings& s) override;
  void clear_effects(const WindowPtr& window) override;
  bool is_running() override;
  bool paused() override;
  void clear_paused() override;
  bool running_or_starting() override;
  void pause(bool on) override;
  void end_session() override;
  void trace(const base::Json& record) override;
  int auto_listen_status() override;
  void auto_listen_apply() override;
  void auto_listen_stopped() override;
  std::optional<std::string> pending_version() override;
  void stop_sharing() override;
  void leave_phone_link() override;
  void my_speech_unpause() override;
  void my_speech_leave(const std::string& window) override;
  bool speak_to_type_key(const std::string& keys, bool pressed) override;
  void selection_shortcut() override;
  void mark_moment() override;
  void open_help() override;
  void show_report() override;
  std::string website() override;
  void sync_shortcuts() override;
  std::optional<os::shortcuts::Action> shortcut_action(const std::string& keys) override;
  std::optional<std::vector<std::string>> input_devices() override;
  shell::PageFiles page_files() override;
  std::string version() override;

  // The global shortcuts' shared state.
  os::shortcuts::Held& held();

 private:
  features::Features features() const;
  Handle h_;
  std::once_flag held_once_;
  std::unique_ptr<os::shortcuts::Held> held_;
};

// The application's window shell.
shell::Shell& window_shell(Handle h);

// The engine host's view of the window shell.
std::shared_ptr<host::WindowShell> host_shell(Handle h);

// The application's view of the window shell; none before the shared states are bound.
ShellApp* shell_app(Handle h);

}  // namespace lumra::app
