#pragma once

// The web-view layer without a display, for tests of the window code: windows with
// their state, monitors at any scale, a pointer, logs of what was sent to each page,
// and the page side's calls. Page calls go through the same checks and answers as in
// the real web view.

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

#include "lumra/platform/webview/app.hpp"

namespace lumra::platform::webview {

struct FakeEvent {
  std::string event;
  nlohmann::json payload;
  bool operator==(const FakeEvent&) const = default;
};

// A page call's outcome as the page's promise would see it. A responder may settle it on
// another thread: `ok` and `value` may be read once `settled` reads true.
struct FakeAnswer {
  std::atomic<bool> settled = false;
  bool ok = false;
  nlohmann::json value;
};

class FakeWindow;

// What a fake window was last told, for the state the Window interface cannot read back.
struct FakeWindowState {
  std::optional<Theme> theme;
  bool always_on_top = false;
  bool always_below = false;
  bool all_workspaces = false;
  bool content_protected = false;
  bool ignores_cursor = false;
  int raised = 0;  // how often it was put in front
};

class FakeApp : public App {
 public:
  struct Options {
    // Default: a 1920 x 1080 screen at scale 1 and, right of it, a 2880 x 1800 one at 2.
    std::vector<Monitor> monitors;
    std::vector<std::string> granted;  // labels that may use the layer's own page operations
  };
  FakeApp();
  explicit FakeApp(Options options);
  ~FakeApp() override;

  // --- App
  WindowPtr get_window(const std::string& label) const override;
  std::vector<WindowPtr> windows() const override;
  [[nodiscard]] std::expected<WindowPtr, Error> create_window(const WindowSpec& spec) override;
  void set_command_handler(CommandHandler handler) override;
  void emit(const std::string& event, const nlohmann::json& payload) override;
  void emit_to(const std::string& label, const std::string& event,
               const nlohmann::json& payload) override;
  std::vector<Monitor> monitors() const override;
  std::optional<Monitor> primary_monitor() const override;
  std::optional<Monitor> monitor_at(Position p) const override;
  std::optional<Position> cursor_position() const override;
  std::optional<bool> left_button_down() const override;
  std::optional<Theme> system_theme() const override;
  bool draws_flat() const override;
  [[nodiscard]] std::expected<std::shared_ptr<Tray>, Error> create_tray(TraySpec spec) override;
  std::shared_ptr<Tray> tray_by_id(const std::string& id) const override;
  void remove_tray(const std::string& id) override;
  void set_menu_bar(std::vector<MenuItem> menu) override;
  void on_menu_event(std::function<void(const std::string&)> handler) override;
  void on_tray_activated(std::function<void(const std::string&)> handler) override;
  [[nodiscard]] std::expected<void, Error> register_shortcut(const std::string& keys) override;
  void unregister_shortcut(const std::string& keys) override;
  void unregister_all_shortcuts() override;
  bool is_shortcut_registered(const std::string& keys) const override;
  void on_shortcut(std::function<void(const std::string&, bool)> handler) override;
  [[nodiscard]] std::expected<void, Error> write_clipboard(const std::string& text) override;
  [[nodiscard]] std::expected<std::string, Error> read_clipboard() override;
  std::optional<std::vector<std::filesystem::path>> open_dialog(
      const DialogOptions& options) override;
  std::optional<std::filesystem::path> save_dialog(const DialogOptions& options) override;
  [[nodiscard]] std::expected<void, Error> open_url(const std::string& url) override;
  [[nodiscard]] std::expected<void, Error> open_path(const std::filesystem::path& p) override;
  [[nodiscard]] std::expected<void, Error> clear_web_data() override;
  void run_on_main(std::function<void()> task) override;
  void on_exit_requested(std::function<void(ExitRequest&)> handler) override;
  void exit(int code) override;
  int run() override;

  // --- the test's side
  // A call from the page of a window, as its shim would send it. Answers at once for
  // synchronous commands; an answer given later shows in the returned record.
  std::shared_ptr<const FakeAnswer> invoke(const std::string& label, const std::string& name,
                                           nlohmann::json args = nlohmann::json::object());
  // What each page was sent, in order: events and evaluated scripts.
  std::vector<FakeEvent> events(const std::string& label) const;
  std::vector<std::string> scripts(const std::string& label) const;
  // The user closes a window (handlers may keep it).
  void user_close(const std::string& label);
  void set_cursor(std::optional<Position> p);
  void set_left_button(std::optional<bool> down);
  // The desktop's answer to system_theme(); change_theme() also sets it.
  void set_system_theme(std::optional<Theme> theme);
  // Whether the views draw without compositing, as on a machine without a graphics card.
  void set_draws_flat(bool flat);
  // The user clicks the tray icon.
  void activate_tray(const std::string& id);
  // Nothing for a window that does not exist.
  std::optional<FakeWindowState> state_of(const std::string& label) const;
  void set_monitors(std::vector<Monitor> monitors);
  // The desktop switches between light and dark: every window hears of it.
  void change_theme(Theme theme);
  // Another program takes the keyboard: the focused window loses it.
  void focus_elsewhere();
  // What a tray icon shows now: its menu and tooltip.
  std::optional<TraySpec> tray_spec(const std::string& id) const;
  // The user picks a tray or menu item, presses a shortcut.
  void choose_menu(const std::string& id);
  void press_shortcut(const std::string& keys, bool pressed = true);
  // What the next dialogs answer (none: cancelled). Unqueued dialogs are cancelled.
  void queue_open_answer(std::optional<std::vector<std::filesystem::path>> answer);
  void queue_save_answer(std::optional<std::filesystem::path> answer);
  std::vector<DialogOptions> dialogs() const;
  std::vector<std::string> opened() const;  // addresses and paths handed to the system
  std::vector<MenuItem> menu_bar() const;
  int web_data_cleared() const;
  // Runs the tasks handed to run_on_main so far.
  void drain();
  std::optional<int> exit_code() const;

 private:
  friend class FakeWindow;
  void destroyed(const std::string& label);

  mutable std::recursive_mutex mutex_;
  Options options_;
  std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
  CommandHandler handler_;
  std::optional<Position> cursor_;
  std::optional<bool> left_button_ = false;
  std::optional<Theme> system_theme_ = Theme::Light;
  bool draws_flat_ = false;
  std::function<void(const std::string&)> tray_handler_;
  std::map<std::string, std::shared_ptr<Tray>> trays_;
  std::vector<MenuItem> menu_bar_;
  std::function<void(const std::string&)> menu_handler_;
  std::vector<std::string> shortcuts_;
  std::function<void(const std::string&, bool)> shortcut_handler_;
  std::optional<std::string> clipboard_;
  std::deque<std::optional<std::vector<std::filesystem::path>>> open_answers_;
  std::deque<std::optional<std::filesystem::path>> save_answers_;
  std::vector<DialogOptions> dialogs_;
  std::vector<std::string> opened_;
  int cleared_ = 0;
  std::deque<std::function<void()>> tasks_;
  std::function<void(ExitRequest&)> exit_handler_;
  std::optional<int> exit_code_;
};

}  // namespace lumra::platform::webview
