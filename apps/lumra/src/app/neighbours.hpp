#pragma once

// Where the application reaches the subsystems built beside it: the engine host, the
// window shell, OS services, privacy, nearby sharing and reading aloud's audio, one class
// per area whose members the start-up, the windows or the shutdown call. Tests derive
// from them to check the order of calls.

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/handle.hpp"
#include "context/material.hpp"
#include "context/packs.hpp"
#include "features/features.hpp"
#include "lumra/base/error.hpp"
#include "lumra/duck/dub.hpp"
#include "lumra/engine/core/warm.hpp"
#include "os/update.hpp"
#include "settings/record.hpp"

namespace lumra::nearby {
class Nearby;
}

namespace lumra::os::instance {
class Plugin;
}

namespace lumra::host {
class EngineHost;
}

namespace lumra::app {

using Settings = settings::Settings;
using WindowPtr = platform::webview::WindowPtr;
using Path = std::filesystem::path;

// The engine host's part that the application drives (the host runs the live session
// engine, one run at a time).
class Host {
 public:
  virtual ~Host() = default;
  virtual bool is_running() const = 0;
  // Tells the run to stop and waits for it at most `limit`.
  virtual void stop_within(std::chrono::nanoseconds limit) = 0;
  // The warm keeper: models kept prepared between sessions.
  virtual void warm_release() = 0;
  virtual void warm_on_change(std::function<void(engine::core::WarmState)> callback) = 0;
  virtual void warm_set_keep(std::chrono::nanoseconds keep) = 0;
  // The engine host itself, for what the commands and the shell ask of a run; none for
  // a stand-in.
  virtual host::EngineHost* engine() { return nullptr; }
};

// State objects of features that outlive a command.
namespace kept {
// Made on first use (`nearby_sharing`), for the rest of the process.
struct Nearby {
  std::once_flag made;
  std::shared_ptr<nearby::Nearby> service;
};
// The meeting's material; `changed` runs after each change.
struct Material {
  explicit Material(std::function<void()> changed) : material(std::move(changed)) {}
  context::material::Material material;
};
using SessionPacks = context::SessionPacks;
struct ServerChoice {
  std::string name;  // the build of the translation server: "cpu" here
};
}  // namespace kept

// The operating system's services, privacy's and the translation library's, as the
// start-up and the shutdown call them. The program's own; tests derive to note the calls.
class System {
 public:
  System();
  virtual ~System();
  // One running copy per user: this process is the one, or it has handed its launch to
  // the running one, or the rule is off (a named settings file, preview mode) or could
  // not be had.
  enum class Instance { First, HandedOver, Alone };
  virtual Instance single_instance(Handle h, const std::vector<std::string>& args);
  // Lets the lock go at the end, so that a new start is the one instance.
  virtual void single_instance_end();
  // Does not return.
  virtual void end_profile_taken();
  virtual void migrate(Handle h);
  virtual void crash_install(const Path& folder, const std::string& version);
  virtual bool crash_begin(bool ended_in_model);
  virtual void crash_show(Handle h);
  virtual void crash_end();
  virtual bool watch_crashes(const Path& marker);
  virtual bool prepares_by_default();
  virtual void set_mic_processing(bool on);
  virtual void set_live_activity(bool on);
  virtual bool update_checks_at_start(Handle h);
  // A detached task.
  virtual void update_check_at_startup(Handle h);
  // The version of an update found and waiting to be installed.
  virtual std::optional<std::string> pending_version(Handle h);
  virtual void policy_apply(Settings& s);
  // Usage counting, which asks the settings, the service's address and the policy
  // whether it may count.
  virtual void usage_install(const Path& folder, Handle h);
  virtual void llama_register();
  virtual bool wait_freed(std::chrono::nanoseconds limit);

 private:
  // The single-instance lock while this process is the one; taken and let go on the
  // thread that runs the program.
  std::unique_ptr<os::instance::Plugin> instance_;
};

// The window shell and the platform, as the application's windows reach them.
class Windows {
 public:
  virtual ~Windows() = default;
  // Every event of every window, before the application's own handling.
  virtual void front_on_event(Handle h, const WindowPtr& w,
                              const platform::webview::WindowEvent& e);
  virtual bool one_on_one(Handle h);
  [[nodiscard]] virtual std::expected<void, Error> tray(Handle h);
  virtual void menu_bar(Handle h);
  virtual void shortcuts(Handle h);
  virtual void ask_before_close(Handle h, const WindowPtr& w);
  virtual void lay_out(Handle h, const WindowPtr& w, const Settings& s, bool layout);
  virtual void shown(Handle h, const WindowPtr& w, const Settings& s);
  virtual void shell_watch(Handle h, const WindowPtr& w);
  virtual void float_over_spaces(const WindowPtr& w);
  virtual void opened(Handle h, const WindowPtr& w);
  [[nodiscard]] virtual std::expected<void, Error> open_on_page(Handle h, const std::string& label,
                                                                const std::string& section);
  // Materials and rounded corners: none on X11.
  virtual void glass_apply(const WindowPtr& w, const Settings& s);
  virtual void set_effects(const WindowPtr& w, const std::vector<Effect>& effects);
  virtual std::optional<std::string> appearance_system(Handle h);
  virtual std::vector<std::pair<std::string, std::string>> appearance_shown(
      Handle h, const std::string& label, const std::string& theme,
      const std::optional<std::string>& expected);
  virtual void appearance_closed(Handle h, const std::string& label);
};

// The program's own parts that the start-up makes and starts and the shutdown ends.
class Parts {
 public:
  virtual ~Parts() = default;
  // The features the commands and the engine host share (`make_features`).
  virtual features::Features make_features(Handle h);
  // The engine host, on the program's shared features.
  // Fails when the program leaves an area of the host out.
  [[nodiscard]] virtual std::expected<std::shared_ptr<Host>, Error> make_host(
      Handle h, const features::Features& f);
  // The warm keeper's change callback: the warm-up notice to the pages (none yet).
  virtual std::function<void(engine::core::WarmState)> warm_notice(Handle h);
  // Steps of the sequence that do nothing of their own here.
  virtual void prepare(Handle h);
  virtual void fetch_speaker_model(Handle h);
  virtual void drive_run(Handle h);
  virtual void dub_recover(Handle h);
  virtual void restore_ducked();
  virtual void nearby_stop(Handle h);
  virtual bool preview_enabled();
  virtual std::vector<std::string> preview_windows();
  virtual std::optional<platform::webview::Theme> preview_theme();
};

// The three areas in force, held among the shared states; the program's own until a test
// puts its fakes in with `use`.
class Neighbours {
 public:
  std::shared_ptr<System> system() const { return system_.load(); }
  std::shared_ptr<Windows> windows() const { return windows_.load(); }
  std::shared_ptr<Parts> parts() const { return parts_.load(); }
  void use(std::shared_ptr<System> s) { system_.store(std::move(s)); }
  void use(std::shared_ptr<Windows> w) { windows_.store(std::move(w)); }
  void use(std::shared_ptr<Parts> p) { parts_.store(std::move(p)); }

 private:
  std::atomic<std::shared_ptr<System>> system_{std::make_shared<System>()};
  std::atomic<std::shared_ptr<Windows>> windows_{std::make_shared<Windows>()};
  std::atomic<std::shared_ptr<Parts>> parts_{std::make_shared<Parts>()};
};

// Those of the handle's shared states; the program's own without them.
std::shared_ptr<System> system_of(Handle h);
std::shared_ptr<Windows> windows_of(Handle h);
std::shared_ptr<Parts> parts_of(Handle h);

// The saved-notes folder, where meetings' notes and subtitle sessions are kept.
Path notes_dir(const Settings& settings);

// The lowering of other audio for this settings file, made once.
duck::Dub& dub(Handle h);

// The update plugin with the feed and key of the program's configuration, made once.
os::update::Updates& updates(Handle h);

}  // namespace lumra::app
