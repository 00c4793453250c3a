#pragma once

// The application's one shared state: the settings and their file, the engine host, the
// state of every feature that outlives a command, and three one-shot start-up flags.
// It has no lock of its own: each field carries its own, and the settings are read as a
// private copy. The setup sequence builds it once; it lives until the process ends.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/neighbours.hpp"
#include "app/viewing.hpp"
#include "context/team.hpp"
#include "features/features.hpp"
#include "lumra/base/poisonable.hpp"
#include "os/report.hpp"
#include "privacy/improve.hpp"
#include "settings/apply.hpp"
#include "settings/file.hpp"
#include "viewing/file_captions.hpp"

namespace lumra::app {

using Flag = std::shared_ptr<std::atomic<bool>>;

// What the setup sequence fills in from the start-up.
struct StartUp {
  std::filesystem::path settings_file;
  Settings settings;
  std::optional<std::string> unreadable;  // why the settings file could not be read
  std::shared_ptr<settings::SettingsFile> store;
  std::shared_ptr<Host> engine_host;
  bool waits_for_speech = false;
  bool fresh_start = false;
  // The features the commands and the engine host share (`make_features`).
  features::Features features;
};

struct AppState {
  explicit AppState(StartUp start);

  std::filesystem::path settings_file;
  base::Poisonable<Settings> current_settings;
  // The writer of `settings_file`, which remembers where the cloud key went.
  std::shared_ptr<settings::SettingsFile> settings_store;
  privacy::improve::Candidates improvement_candidates;
  std::shared_ptr<Host> engine_host;
  // Bound once at start (`make_features`), before any command or run reads them.
  features::Features features;
  base::Poisonable<std::optional<Flag>> level_meter_stop;
  kept::Nearby nearby_sharing;
  base::Poisonable<std::optional<Flag>> install_stop;
  kept::Material meeting_material{[this] { hand_on_material(); }};
  kept::SessionPacks session_packs;
  // Nothing here tells that the user belongs to a team, so no record is kept or fetched.
  context::team::Service team{context::team::cache_file(), false};
  Keeping subtitle_keeping;
  // Made with the engine host itself; none beside a stand-in.
  std::unique_ptr<viewing::FileCaptions> file_captions;
  // Filled once, on first use.
  std::once_flag server_choice_once;
  std::optional<kept::ServerChoice> server_choice;
  base::Poisonable<std::optional<std::string>> unreadable_settings;
  os::report::Recent recent_events;
  std::atomic<bool> report_wanted{false};  // a problem report was asked for

  std::atomic<bool> waits_for_speech{false};
  std::atomic<bool> models_wanted{false};
  std::atomic<bool> fresh_start{false};

  // A copy of the current settings; the defaults when a writer failed under the lock.
  Settings settings();
  // Gives the running session the material's entries.
  void hand_on_material();
  // Whether the settings file was unreadable at start and no save has replaced it yet;
  // true when the marker's lock is poisoned.
  bool unreadable();
};

// The one-shot flags: each answers true at most once per time it was set.
bool take(std::atomic<bool>& flag);

// The start-up flags' commands.
bool setup_first_language(Handle h);
bool setup_wants_models(Handle h);
bool wait_for_speech(Handle h);

// The settings' one writer over the application state, with the effects the command layer
// registered among the shared states; none before it did (or without the state).
std::optional<settings::Writer> settings_writer(Handle h);

}  // namespace lumra::app
