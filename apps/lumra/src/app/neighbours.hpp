#pragma once

// Where the application reaches the subsystems built after it: the engine host, the
// window shell, setup, OS services, privacy, nearby sharing and reading aloud's audio.
// Each member is one service the start-up, the windows or the shutdown call. The features
// not built yet are the application state's (`make_features`), not here. Tests put
// recording fakes in place to check the order of calls.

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
#include "lumra/duck/dub.hpp"
#include "lumra/engine/core/warm.hpp"
#include "os/update.hpp"
#include "settings/record.hpp"

namespace lumra::nearby {
class Nearby;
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

struct Neighbours {
  // --- process entry
  std::function<void()> release_on_panic;
  // One running copy per user: this process is the one, or it has handed its launch to
  // the running one, or the rule is off (a named settings file, preview mode) or could
  // not be had.
  enum class Instance { First, HandedOver, Alone };
  std::function<Instance(Handle, const std::vector<std::string>& args)> single_instance;
  // Lets the lock go at the end, so that a new start is the one instance.
  std::function<void()> single_instance_end;
  std::function<void()> end_profile_taken;  // does not return
  // Every event of every window, before the application's own handling.
  std::function<void(Handle, const WindowPtr&, const platform::webview::WindowEvent&)>
      front_on_event;

  // --- setup sequence, in its order
  std::function<void(Handle)> migrate;
  std::function<void(const Path& folder, const std::string& version)> crash_install;
  std::function<void(Settings&)> policy_apply;
  std::function<bool()> prepares_by_default;
  std::function<bool()> preview_enabled;
  std::function<std::vector<std::string>()> preview_windows;
  std::function<std::optional<platform::webview::Theme>()> preview_theme;
  std::function<void(bool on)> set_mic_processing;
  std::function<void(bool on)> set_live_activity;
  std::function<bool(Handle)> one_on_one;
  std::function<std::expected<void, std::string>(Handle)> tray;
  std::function<void(Handle)> menu_bar;
  std::function<void(Handle)> shortcuts;
  std::function<void(Handle)> dub_recover;
  std::function<bool(Handle)> update_checks_at_start;
  std::function<void(Handle)> update_check_at_startup;  // a detached task
  std::function<void(Handle)> fetch_speaker_model;
  std::function<void()> llama_register;
  std::function<bool(const Path& marker)> watch_crashes;
  // Usage counting, which asks the settings, the service's address and the policy
  // whether it may count.
  std::function<void(const Path& folder, Handle)> usage_install;
  std::function<bool(bool ended_in_model)> crash_begin;
  std::function<void(Handle)> crash_show;
  // The warm keeper's change callback: the warm-up notice to the pages.
  std::function<std::function<void(engine::core::WarmState)>(Handle)> warm_notice;
  std::function<void(Handle)> prepare;
  std::function<void(Handle)> drive_run;
  // The features the commands and the engine host share (`make_features`).
  std::function<features::Features(Handle)> make_features;
  // The engine host, on the program's shared features.
  std::function<std::shared_ptr<Host>(Handle, const features::Features&)> make_host;

  // --- windows
  std::function<void(Handle, const WindowPtr&)> ask_before_close;
  std::function<void(Handle, const WindowPtr&, const Settings&, bool layout)> lay_out;
  std::function<void(Handle, const WindowPtr&, const Settings&)> shown;
  std::function<void(Handle, const WindowPtr&)> shell_watch;
  std::function<void(const WindowPtr&)> float_over_spaces;
  std::function<void(Handle, const WindowPtr&)> opened;
  std::function<std::expected<void, std::string>(Handle, const std::string& label,
                                                 const std::string& section)>
      open_on_page;
  std::function<void(const WindowPtr&, const Settings&)> glass_apply;
  std::function<void(const WindowPtr&, const std::vector<Effect>&)> set_effects;
  // The saved-notes folder, where meetings' notes and subtitle sessions are kept.
  std::function<Path(const Settings&)> notes_dir;

  // --- theme
  std::function<std::optional<std::string>(Handle)> appearance_system;
  std::function<std::vector<std::pair<std::string, std::string>>(
      Handle, const std::string& label, const std::string& theme,
      const std::optional<std::string>& expected)>
      appearance_shown;
  std::function<void(Handle, const std::string& label)> appearance_closed;
  // The version of an update found and waiting to be installed.
  std::function<std::optional<std::string>(Handle)> pending_version;

  // --- shutdown, in its order
  std::function<void(Handle)> nearby_stop;
  std::function<void()> restore_ducked;
  std::function<bool(std::chrono::nanoseconds limit)> wait_freed;
  std::function<void()> crash_end;
};

// The lowering of other audio for this settings file, made once.
duck::Dub& dub(Handle h);

// The update plugin with the feed and key of the program's configuration, made once.
os::update::Updates& updates(Handle h);

// The ones in force; tests replace them with `set_neighbours` and restore with nullptr.
const Neighbours& neighbours();
void set_neighbours(const Neighbours* replacement);
Neighbours standard_neighbours();

}  // namespace lumra::app
