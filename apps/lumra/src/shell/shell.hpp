#pragma once

// The window shell: where every window is, which one is in front, and how the program
// answers the tray, the menus and the global shortcuts. One object per application
// holds all of the shell's shared state and owns every thread it starts; destroying it
// stops and joins them. Operations may be called from any thread: window changes are
// requests to the web-view layer, and the shell's "tasks" (bringing a window up, the
// mode menu) are posted to the main thread and never waited for.
//
// The application registers the object (and its tray, band, sample and recent-modes
// parts by themselves) among its shared states; commands reach it from there.

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/thread.hpp"
#include "shell/app.hpp"
#include "shell/rules.hpp"

namespace lumra::shell {

using Instant = base::Instant;
using MenuItem = webview::MenuItem;

// The tray icon and the captions window's move not yet remembered.
struct Tray {
  std::mutex mu;  // guards icon
  std::shared_ptr<webview::Tray> icon;
  std::mutex move_mu;  // guards pending_move
  std::optional<Instant> pending_move;
};

// The caption band's shared state.
struct Band {
  std::mutex mu;                  // guards handles
  std::vector<BandRect> handles;  // CSS pixels of the window's content
  std::atomic<bool> unlocked{false};
  std::atomic<bool> through{false};  // clicks pass through now
  std::atomic<bool> watching{false};
};

// The caption sample's shared state.
struct Sample {
  std::mutex pending_mu;               // guards pending
  std::optional<std::string> pending;  // a window being made for a sample
  struct Showing {
    std::optional<std::string> window;
    std::uint64_t generation = 0;
    bool waiting = false;  // for the new window's page to ask
  };
  std::mutex mu;  // guards showing
  Showing showing;

  // Under the showing lock, one operation each.
  std::pair<std::uint64_t, bool> begin(const std::string& label, bool wait);
  std::optional<std::string> finish(std::optional<std::uint64_t> generation = std::nullopt);
  std::optional<std::string> give_up(std::uint64_t generation);
  std::optional<std::string> window();
};

// What the pages learn about a mode switch, an asked start and an asked menu.
struct Recent {
  std::mutex switch_mu;  // guards last_switch
  std::optional<std::pair<std::string, Instant>> last_switch;
  std::mutex resume_mu;  // guards resume
  std::optional<std::string> resume;
  std::atomic<bool> menu{false};

  void resume_asked(const std::string& label);
  void started();
};

// The monitor under the pointer and the pointer in its pixels.
struct PointerScreen {
  Monitor monitor;
  double x = 0;
  double y = 0;
};

// One entry of the menu bar: its own items (ids "bar-…") reach the tray's handler;
// the predefined ones carry out their standard action (`role`) themselves.
struct BarItem {
  enum class Kind : std::uint8_t { Item, Predefined, Separator, Menu };
  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  std::string accelerator;
  std::string role;  // of a predefined item: "about", "hide", "copy", …
  std::vector<BarItem> items;
  bool operator==(const BarItem&) const = default;
};
// The layer's form of a menu bar.
std::vector<MenuItem> layer_menu(const std::vector<BarItem>& bar);

// The tray's items and tooltip.
struct TrayMenu {
  std::vector<MenuItem> items;
  std::string tooltip;
};

class Shell {
 public:
  explicit Shell(App& app);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  App& app() const { return app_; }
  // Stops and joins every thread of the shell; later ones are not started.
  void stop();
  int threads_running() const;

  // ---- shared state
  Tray tray_state;
  Band band;
  Sample sample;
  Recent recent;
  // A one-on-one conversation runs (it hands the session to the room window).
  std::atomic<bool> one_on_one{false};
  // The next floating layout leaves the window where it is.
  std::atomic<bool> keep_place{false};

  // ---- windows and the main window
  std::string_view main_window(const Settings& s) const;
  [[nodiscard]] std::expected<WindowPtr, Error> open_main();
  // Brings the main window up on the main thread, then rebuilds the menus.
  void show_captions();
  [[nodiscard]] std::expected<void, Error> open_on_page(const std::string& label,
                                                        const std::string& page);
  void switch_mode();
  void shown(const WindowPtr& captions, const Settings& s);
  void hide_captions(const WindowPtr& window);
  // The command "hide_captions": ends a sample on screen, else stops listening.
  void hide_captions_command();
  void stop_listening();
  void ask_before_close(const WindowPtr& window);
  void watch(const WindowPtr& captions);

  // ---- placement and geometry memory
  void lay_out(const WindowPtr& captions, const Settings& s);
  void dock_on(std::string screen);
  void remember();
  [[nodiscard]] bool remember_floating(const WindowPtr& captions, const Settings& s, Json& patch);
  std::optional<Geometry> floating_place_of(const Settings& s,
                                            const std::optional<std::string>& key);
  std::optional<PointerScreen> pointer_screen();
  // Which screen the strip was docked on last.
  std::optional<std::string> docked_on();

  // ---- tray, menu bar and shortcuts
  [[nodiscard]] std::expected<void, Error> tray();
  TrayMenu menu();
  void refresh();
  void on_menu(const std::string& id);
  void click_tray();
  std::vector<BarItem> app_menu();
  void menu_bar();
  // Installs the shortcut handler and registers the shortcuts.
  void shortcuts();
  void on_key(const std::string& keys, bool pressed);
  void on_shortcut(const std::string& keys);

  // ---- the caption band
  void band_handle(const std::vector<BandRect>& rects);
  void band_watch();
  void band_toggle_unlock();
  void band_sync_shortcut(bool keep_unlocked);
  std::optional<Monitor> band_monitor(const WindowPtr& window, const Settings& s);
  bool band_chosen_connected(const Settings& s);
  Json band_screens();

  // ---- the notes window
  [[nodiscard]] std::expected<void, Error> notes_set(bool open);
  void notes_follow(const Rect& strip);
  void notes_hide();
  void notes_told(bool open);
  void notes_protect(bool on);

  // ---- room for a menu
  std::string menu_room(bool open, bool modal, double height);
  std::optional<Json> menu_space();
  bool menu_room_open() const { return room_open_.load(); }

  // ---- floating windows in front
  void front_opened(const WindowPtr& window);
  void front_on_event(const WindowPtr& window, const webview::WindowEvent& event);
  void take_choice();
  bool giving_way() const { return giving_way_.load(std::memory_order_acquire); }
  std::vector<WindowPtr> floating_windows();

  // ---- modes
  [[nodiscard]] std::expected<Json, Error> set_mode(const std::string& mode, bool start, bool face);
  Json mode_state(const std::string& label);
  void open_menu();

  // ---- caption samples
  std::string caption_sample(const std::string& label);
  [[nodiscard]] std::expected<std::string, Error> caption_sample_show();
  void sample_end();
  void sample_cancel();
  void sample_hide(const std::string& label);
  // A sample window on screen.
  bool sample_showing();

  // ---- look and appearance
  void glass_apply(const WindowPtr& window, const Settings& s);
  std::optional<std::string> appearance_system();
  std::vector<std::pair<std::string, std::string>> appearance_shown(
      const std::string& label, const std::string& theme,
      const std::optional<std::string>& expected);
  void appearance_closed(const std::string& label);

  // ---- the input level
  std::shared_ptr<std::atomic<std::uint32_t>> level_cell() const { return level_; }
  void level_watch();

  // ---- the snap board
  void snap_moved();
  bool snap_tracking() const { return tracking_.load(); }
  Json snap_board();
  [[nodiscard]] std::expected<void, Error> caption_undock(double across, double down);

 private:
  struct Before {
    Position position;
    Size size;
    std::optional<Edge> edge;
  };
  struct Shown {
    Edge edge;
    Rect rect;
    std::string screen;
  };

  WindowPtr window(std::string_view label) const;
  void emit(const std::string& event, const Json& payload);
  void emit_to(std::string_view label, const std::string& event, const Json& payload);
  bool spawn(std::string name, std::function<void(std::stop_token)> body);
  // Runs on the main thread later, unless the shell has stopped by then.
  void post(std::function<void()> task);
  void stamp();
  void remember_loop(std::stop_token stop);
  void band_run(std::stop_token stop);
  void band_pointer(const WindowPtr& window, bool active);
  void band_tell(const WindowPtr& window, bool through, bool unlocked);
  void notes_dock(const WindowPtr& notes, const WindowPtr& captions, const std::optional<Rect>& r);
  bool configured_floating(std::string_view label);
  void give_way(const WindowPtr& window);
  void settle();
  Front front_now();
  void sample_count_down(std::uint64_t generation);
  void level_run(std::stop_token stop);
  std::optional<std::pair<Edge, std::string>> snap_follow(std::stop_token stop);
  WindowPtr snap_board_window();
  void snap_hide_board();
  void snap_dock(Edge edge, const std::string& screen);
  std::vector<std::string> packs_texts(const Settings& s,
                                       std::initializer_list<std::string_view> keys);

  App& app_;
  // The shell's short-lived threads (the remembering thread, the give-way and settle
  // steps, the sample's timers, the snap board's follow) and its watchers: none
  // outlives the shell.
  base::Crew crew_;
  // Guards crew_stopped_, held across a start so that none begins once the crew stopped.
  mutable std::mutex crew_mu_;
  bool crew_stopped_ = false;
  // False once the shell stopped: handlers and posted tasks that outlive it do nothing.
  std::shared_ptr<std::atomic<bool>> alive_;

  std::mutex dock_on_mu_;  // guards dock_on_
  std::optional<std::string> dock_on_;
  std::mutex docked_on_mu_;  // guards docked_on_
  std::optional<std::string> docked_on_;

  std::atomic<bool> room_open_{false};
  std::mutex before_mu_;  // guards before_
  std::optional<Before> before_;
  std::atomic<bool> notes_away_{false};

  std::atomic<bool> giving_way_{false};
  // The window last given way to: its own later focus events, while the windows still give
  // way, change nothing.
  std::mutex gave_way_mu_;  // guards gave_way_to_
  std::string gave_way_to_;

  std::mutex appearance_mu_;  // guards appearance_
  std::map<std::string, std::string> appearance_;

  std::shared_ptr<std::atomic<std::uint32_t>> level_;
  std::once_flag level_started_;
  void remember_strip(const WindowPtr& w, const Settings& s, Json& patch);

  std::atomic<bool> tracking_{false};
  std::mutex snap_shown_mu_;  // guards snap_shown_
  std::optional<Json> snap_shown_;

  std::atomic<bool> shortcuts_installed_{false};
};

// The watchers' periods.
inline constexpr std::chrono::milliseconds kBandTick{80};
inline constexpr std::chrono::milliseconds kMovePoll{250};
inline constexpr std::chrono::milliseconds kMoveSettled{500};
inline constexpr std::chrono::milliseconds kLevelTick{66};
inline constexpr std::uint32_t kLevelTicksPerLook = 15;
inline constexpr std::chrono::milliseconds kSnapTick{24};
inline constexpr std::chrono::milliseconds kFrontStep{150};
inline constexpr int kFrontTries = 8;
inline constexpr std::chrono::seconds kSampleShown{6};
inline constexpr std::chrono::seconds kSampleGiveUp{30};

}  // namespace lumra::shell
