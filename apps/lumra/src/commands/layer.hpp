#pragma once

// The one door from the pages into the program: the table of named commands, the
// dispatcher that picks a command by its exact name, checks that the calling window was
// granted the commands, binds the arguments and answers exactly once, and what the
// commands share (the runtime of the asynchronous ones, the settings writer, and the
// services of setup, shortcuts and updates).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "app/handle.hpp"
#include "app/state.hpp"
#include "commands/bind.hpp"
#include "commands/runtime.hpp"
#include "commands/subsystems.hpp"
#include "lumra/platform/webview/app.hpp"
#include "meeting/share.hpp"
#include "os/shortcuts.hpp"
#include "settings/apply.hpp"
#include "setup/devices.hpp"
#include "setup/installs.hpp"

namespace lumra::commands {

class Layer;

// Synchronous commands answer on the caller's (the window) thread; asynchronous ones on
// a worker of the runtime; blocking ones on its pool.
enum class Kind : std::uint8_t { Sync, Async, Blocking };

// One page call as a command body sees it.
struct Request {
  Layer& layer;
  Handle h;
  std::string_view name;
  const Json& args;
  const std::string& window;
  Args bind;
};

using Body = Answer (*)(Request& r);

struct Command {
  std::string_view name;
  Kind kind;
  Body body;
};

// The 181 commands, in ascending byte order of their names.
std::span<const Command> table();
// Exact match; none for anything else.
const Command* find(std::string_view name);

// The settings' reach into the program (settings/effects.hpp).
class AppEffects final : public settings::Effects {
 public:
  explicit AppEffects(Layer& layer);
  std::vector<std::string> locked_keys() override;
  bool setup_open() override;
  bool take_one_on_one() override;
  bool engine_exists() override;
  bool engine_running() override;
  bool meeting_goes_on() override;
  bool preview() override;
  std::optional<std::string> room_to_switch(const Settings& current, const Settings& next) override;
  void key_store_notice(const std::string& text) override;
  void clear_candidates() override;
  void follow_meeting(bool was_running) override;
  bool has_controls() override;
  void set_pack(const PairPack& pack) override;
  void set_condensed(bool on) override;
  void set_profile(bool viewing) override;
  void set_auto_packs(const Settings& s) override;
  void set_my_names(std::vector<std::string> names) override;
  void emit_engine(const Json& payload) override;
  void trace(const Json& record) override;
  void emit_system_theme() override;
  void emit_settings(const Json& record) override;
  void on_main(std::function<void()> task) override;
  void end_sample() override;
  void set_on_server(bool cloud) override;
  void phones_set_theme(const std::string& theme) override;
  void set_window_themes() override;
  void saved_notes_changed(std::span<const std::string> changed) override;
  void set_mic_processing(bool voice) override;
  void set_live_activity(bool on) override;
  void phone_recognizer_fetch(const Settings& s) override;
  void usage_follow(const Settings& s) override;
  void push_glossary() override;
  void dub_set_level(const Settings& s) override;
  void warm_set_keep(std::chrono::seconds keep) override;
  bool warm_ready() override;
  void prepare() override;
  void take_choice() override;
  void apply_look(const Settings& s) override;
  void protect(bool on) override;
  void nearby_clear_confirmations() override;
  void nearby_set_confirmation_input(bool open) override;
  void nearby_stop() override;
  void saved_notes_end() override;
  void subtitles_end() override;
  void lay_out(const Settings& s) override;
  void band_sync_shortcut(bool viewing) override;
  void shortcuts_sync() override;
  void switch_mode() override;
  void refresh() override;
  void nearby_set_look(const settings::CaptionLook& look) override;
  void start_preview() override;
  void auto_listen_apply() override;
  void restart_engine(const Settings& s) override;

 private:
  Handle h() const;
  const features::Features& features() const;
  Layer& layer_;
};

// The setup back end's view of the application.
class SetupApp final : public setup::App {
 public:
  explicit SetupApp(Layer& layer) : layer_(layer) {}
  settings::Settings settings() const override;
  [[nodiscard]] std::expected<void, setup::Error> apply_settings(const Json& patch) override;
  void emit(std::string_view event, const Json& payload) override;
  std::optional<Path> data_dir() const override;
  bool window_exists(std::string_view label) const override;
  [[nodiscard]] std::expected<void, setup::Error> open_window(std::string_view label) override;
  [[nodiscard]] std::expected<void, setup::Error> open_main() override;
  void close_window(std::string_view label) override;
  void fetch_phone_recognizer(const Settings& settings) override;

 private:
  Layer& layer_;
};

class Layer {
 public:
  struct Options {
    Runtime::Options runtime;
    setup::Installs::Options installs;
    setup::Devices::Options devices;
  };
  explicit Layer(Handle h);
  Layer(Handle h, Options options);
  // Stops the runtime (calls not begun answer as dropped) and the services' threads.
  ~Layer();
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  // Takes one call: false when no command has that name (the web-view layer answers).
  bool dispatch(platform::webview::Call call);

  Handle handle() const { return h_; }
  app::AppState& state() const { return h_.state<app::AppState>(); }
  // The subsystems the commands reach; `use` puts others in place (tests' fakes).
  std::shared_ptr<Session> session() const { return parts_.load()->session; }
  std::shared_ptr<Shell> shell() const { return parts_.load()->shell; }
  std::shared_ptr<Nearby> nearby() const { return parts_.load()->nearby; }
  std::shared_ptr<Viewing> viewing() const { return parts_.load()->viewing; }
  void use(Subsystems parts) { parts_.store(std::make_shared<const Subsystems>(std::move(parts))); }
  // Phone sharing, then nearby sharing.
  void stop_sharing();
  Runtime& runtime() { return runtime_; }
  // The settings writer over the application state's record.
  settings::Writer writer();
  AppEffects& effects() { return effects_; }
  SetupApp& setup_app() { return setup_app_; }
  setup::Installs& installs() { return installs_; }
  setup::Devices& devices() { return devices_; }
  // Hands saved meetings to the desktop's mail or file program.
  meeting::Sharer& sharer() { return sharer_; }
  // The program's one table of global shortcuts: the window shell's, which dispatches
  // them; the layer's own where no shell is registered.
  os::shortcuts::Held& shortcuts();

  // A settings change from a page that needs every key it names.
  [[nodiscard]] Done<Settings> apply_needed(const Json& patch);
  // The models folder of the settings in force.
  Path models_dir(const std::optional<std::string>& dir = std::nullopt);

 private:
  bool granted(const std::string& window) const;
  void run(const Command& c, platform::webview::Call call);

  Handle h_;
  std::atomic<std::shared_ptr<const Subsystems>> parts_;
  AppEffects effects_;
  SetupApp setup_app_;
  setup::Installs installs_;
  setup::Devices devices_;
  std::once_flag own_shortcuts_once_;
  std::unique_ptr<os::shortcuts::Held> own_shortcuts_;
  meeting::Sharer sharer_;
  // Last: it stops first, so no task outlives what it uses.
  Runtime runtime_;
};

// The layer registered among the shared states; it makes one on first use.
Layer& layer_of(Handle h);
// The web-view layer's command handler for the application.
platform::webview::CommandHandler handler(Handle h);

}  // namespace lumra::commands
