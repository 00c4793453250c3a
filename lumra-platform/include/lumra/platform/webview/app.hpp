#pragma once

// The web-view application layer the windows of the program stand on: one event loop,
// windows found by label and showing pages from the program's own origin, named
// commands from pages to the core, events from the core to every window or one, a
// tray icon with a menu, global shortcuts, the clipboard, file dialogs and opening
// links. Two implementations stand behind it: WebKitGTK (gtk.hpp) and an in-process
// fake for tests (fake.hpp).
//
// Every operation may be called from any thread. The real implementation carries
// window work out on the main thread and waits for it, so another thread that asks
// needs the loop to be running; handlers (commands, window events, tray, shortcuts,
// exit requests) run on the main thread.

#include <nlohmann/json.hpp>

#include "lumra/base/error.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::platform::webview {

// The layer's failures carry the system's or the layer's own sentence.
using Error = base::Error;

// The scheme of the program's own pages: "lumra://app/index.html".
inline constexpr std::string_view kScheme = "lumra";
inline constexpr std::string_view kOrigin = "lumra://app";

struct Position {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Position&) const = default;
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  Position position;
  Size size;
  bool operator==(const Rect&) const = default;
};

// Positions and sizes of windows and monitors are physical pixels.
struct Monitor {
  std::string name;
  Rect frame;
  Rect work_area;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

enum class Theme { Light, Dark };

// One entry of the window table. Sizes are logical pixels; the page is a path among
// the program's own files ("index.html#notes"), or a full address.
struct WindowSpec {
  std::string label;
  std::string page;
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<std::array<double, 2>> min_size;
  bool centred = false;
  bool resizable = true;
  bool fullscreen = false;
  bool focused = true;
  bool focusable = true;
  bool transparent = false;
  bool visible = true;
  bool always_on_top = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool decorations = false;
  std::optional<Theme> theme;                             // none: follow the system
  std::optional<std::array<std::uint8_t, 4>> background;  // RGBA
  std::vector<std::string> init_scripts;  // run in every page load, before the page's own
};

struct WindowEvent {
  enum class Kind {
    CloseRequested,  // the user or close() asked; prevent_close() keeps the window
    Destroyed,
    Focused,  // `focused` says gained or lost
    Moved,
    Resized,
    ScaleFactorChanged,
    ThemeChanged,
  };
  Kind kind = Kind::Destroyed;
  bool focused = false;
  Position position;
  Size size;
  double scale_factor = 1.0;
  Theme theme = Theme::Light;

  void prevent_close() { prevented = true; }
  bool prevented = false;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual void set_focus() = 0;
  // Asks to close: handlers may prevent it; otherwise the window is destroyed.
  virtual void close() = 0;
  virtual void destroy() = 0;

  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual bool is_resizable() const = 0;
  virtual bool is_destroyed() const = 0;

  virtual Position inner_position() const = 0;
  virtual Position outer_position() const = 0;
  virtual Size inner_size() const = 0;
  virtual Size outer_size() const = 0;
  virtual double scale_factor() const = 0;
  // The monitor holding the window's centre; none when the layer cannot tell.
  virtual std::optional<Monitor> current_monitor() const = 0;

  virtual void set_position(Position p) = 0;
  virtual void set_size(Size s) = 0;
  virtual void set_min_size(std::optional<Size> s) = 0;
  virtual void set_max_size(std::optional<Size> s) = 0;
  virtual void set_resizable(bool on) = 0;
  virtual void set_fullscreen(bool on) = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void set_always_on_top(bool on) = 0;
  // Kept under other windows (the window manager's "below" layer).
  virtual void set_always_below(bool on) = 0;
  // Puts the window in front of the others without giving it the keyboard.
  virtual void raise() = 0;
  // Shown on every workspace of the desktop.
  virtual void set_visible_on_all_workspaces(bool on) = 0;
  // Mouse events pass through to what lies below the window.
  virtual void set_ignore_cursor_events(bool on) = 0;
  // Kept out of screen captures where the system can do so.
  virtual void set_content_protected(bool on) = 0;
  virtual void set_theme(std::optional<Theme> theme) = 0;
  // Starts the system's move of the window with the pointer.
  virtual void start_dragging() = 0;
  // The system's resize from one edge or corner: "North", "SouthEast", ...
  [[nodiscard]] virtual std::expected<void, Error> start_resize_dragging(std::string_view edge) = 0;

  // The page's current address.
  virtual std::string url() const = 0;
  virtual void navigate(const std::string& url) = 0;
  // Runs a script in the page; the answer is not awaited.
  virtual void eval(const std::string& script) = 0;
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
  // The web view's print dialog for the page.
  [[nodiscard]] virtual std::expected<void, Error> print() = 0;

  using EventHandler = std::function<void(WindowEvent&)>;
  virtual void on_window_event(EventHandler handler) = 0;
};

using WindowPtr = std::shared_ptr<Window>;

// The one-shot answer of a page's call: a JSON value, or a rejection (a JSON string
// for the program's own errors). Answers after the first are ignored.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(nlohmann::json value) = 0;
  virtual void reject(nlohmann::json error) = 0;
};

struct Call {
  std::string name;
  nlohmann::json args;  // the page's argument object (an empty object when none)
  std::string window;   // label of the calling window
  std::shared_ptr<Responder> responder;
};

// Takes one call; false leaves it to the layer, which rejects it as not found.
using CommandHandler = std::function<bool(Call call)>;

struct MenuItem {
  enum class Kind { Normal, Check, Separator, Submenu };
  Kind kind = Kind::Normal;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::vector<MenuItem> items;  // of a submenu
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::filesystem::path icon;  // a PNG; empty: the layer's own
  std::vector<MenuItem> menu;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual const std::string& id() const = 0;
  virtual void set_menu(std::vector<MenuItem> menu) = 0;
  virtual void set_tooltip(const std::string& text) = 0;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct DialogOptions {
  std::string title;
  std::vector<FileFilter> filters;
  std::filesystem::path default_path;
  bool directory = false;
  bool multiple = false;
};

struct ExitRequest {
  std::optional<int> code;  // none: the last window closed
  void prevent_exit() { prevented = true; }
  bool prevented = false;
};

// Which addresses the link opener accepts: "mailto:", "tel:", "http://", "https://".
[[nodiscard]] bool opener_allows(std::string_view url);

// The files and folders the user picked in a file dialog of this run (as the dialog
// answered them, made absolute and normal). Commands that read or write a path a page
// sends can tell a path the user chose from one the page made up.
void note_picked(const std::filesystem::path& path);
[[nodiscard]] bool was_picked(const std::filesystem::path& path);

// The page address of a window-table page: the program's origin and the path, or the
// address itself when it is a full one.
std::string page_url(std::string_view page);

class App {
 public:
  virtual ~App() = default;

  // --- windows
  virtual WindowPtr get_window(const std::string& label) const = 0;
  virtual std::vector<WindowPtr> windows() const = 0;
  // Fails when a window of that label exists or the system refuses the window.
  [[nodiscard]] virtual std::expected<WindowPtr, Error> create_window(const WindowSpec& spec) = 0;

  // --- pages
  virtual void set_command_handler(CommandHandler handler) = 0;
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
  virtual void emit_to(const std::string& label, const std::string& event,
                       const nlohmann::json& payload) = 0;

  // --- monitors and pointer
  virtual std::vector<Monitor> monitors() const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;
  virtual std::optional<Monitor> monitor_at(Position p) const = 0;
  virtual std::optional<Position> cursor_position() const = 0;
  // Whether the left mouse button is held down now; none when the layer cannot tell.
  virtual std::optional<bool> left_button_down() const = 0;
  // The desktop's light or dark choice; none when the desktop says nothing either way.
  virtual std::optional<Theme> system_theme() const = 0;
  // Whether the web views draw without compositing (no graphics card to put layers
  // together): there the pages keep their motion to what repaints little.
  virtual bool draws_flat() const = 0;

  // --- tray and menu bar
  [[nodiscard]] virtual std::expected<std::shared_ptr<Tray>, Error> create_tray(TraySpec spec) = 0;
  virtual std::shared_ptr<Tray> tray_by_id(const std::string& id) const = 0;
  virtual void remove_tray(const std::string& id) = 0;
  virtual void set_menu_bar(std::vector<MenuItem> menu) = 0;
  // Tray and menu-bar choices, by item id.
  virtual void on_menu_event(std::function<void(const std::string& id)> handler) = 0;
  // A click on the tray icon itself (where the desktop's tray reports one), by tray id.
  virtual void on_tray_activated(std::function<void(const std::string& id)> handler) = 0;

  // --- global shortcuts ("CommandOrControl+Shift+Space", "Alt+KeyK")
  [[nodiscard]] virtual std::expected<void, Error> register_shortcut(const std::string& keys) = 0;
  virtual void unregister_shortcut(const std::string& keys) = 0;
  virtual void unregister_all_shortcuts() = 0;
  virtual bool is_shortcut_registered(const std::string& keys) const = 0;
  // Called with the keys as registered and whether they went down (true) or up.
  virtual void on_shortcut(std::function<void(const std::string& keys, bool pressed)> h) = 0;

  // --- clipboard, dialogs, links
  [[nodiscard]] virtual std::expected<void, Error> write_clipboard(const std::string& text) = 0;
  [[nodiscard]] virtual std::expected<std::string, Error> read_clipboard() = 0;
  // None when the user cancelled.
  virtual std::optional<std::vector<std::filesystem::path>> open_dialog(
      const DialogOptions& options) = 0;
  virtual std::optional<std::filesystem::path> save_dialog(const DialogOptions& options) = 0;
  // Opens an address in the user's browser or mail program; others are refused.
  [[nodiscard]] virtual std::expected<void, Error> open_url(const std::string& url) = 0;
  // Opens a file or folder with the system's default program.
  [[nodiscard]] virtual std::expected<void, Error> open_path(const std::filesystem::path& p) = 0;
  // Removes everything the pages stored (local storage, caches, cookies).
  [[nodiscard]] virtual std::expected<void, Error> clear_web_data() = 0;

  // --- loop
  // Runs `task` on the main thread later.
  virtual void run_on_main(std::function<void()> task) = 0;
  virtual void on_exit_requested(std::function<void(ExitRequest&)> handler) = 0;
  // Ends the loop with this code (never prevented).
  virtual void exit(int code) = 0;
  // Runs the loop on the calling thread until exit; answers the exit code.
  virtual int run() = 0;
};

}  // namespace lumra::platform::webview
