#pragma once

// The about page: who holds the rights, the application's licence, its address and
// contact, every component with its licence and credit; and deleting all of the
// application's data on this computer.

#include <filesystem>
#include <optional>

#include "lumra/base/json.hpp"
#include "setup/app.hpp"
#include "setup/catalogue.hpp"

namespace lumra::setup::about {

// {"holder", "license", "website", "contact", "components"}: the built-in components
// first, then the catalogue's for this platform, one row per name and licence.
base::Json licenses(const Manifest& catalogue = Manifest::embedded());

// Removes the catalogue's folders and files (with their partial downloads) from a models
// folder, and the folder itself when nothing else is left in it. Errors are ignored.
void delete_models(const std::filesystem::path& models,
                   const Manifest& catalogue = Manifest::embedded());

// Empties a folder (symbolic links are removed, never followed); the folder stays.
void remove_contents(const std::filesystem::path& folder);

// What deleting the local data needs of the rest of the application.
class Leaving {
 public:
  virtual ~Leaving() = default;
  virtual void stop_sharing() = 0;
  virtual void stop_run() = 0;
  // Ends the running meeting's notes record, clears the end card, ends subtitle keeping.
  virtual void end_meeting() = 0;
  virtual std::filesystem::path notes_dir() = 0;
  virtual void delete_subtitles(const std::filesystem::path& notes) = 0;
  virtual void delete_notes(const std::filesystem::path& notes, bool default_folder) = 0;
  virtual void clear_browsing_data() = 0;
  virtual std::filesystem::path settings_file() = 0;
  virtual void delete_own_voice(const std::filesystem::path& data_dir) = 0;
  virtual void exit(int code) = 0;
};

struct Folders {
  std::optional<std::filesystem::path> config, data, cache, local_data;
};
// The application's folders after the XDG rules.
Folders standard_folders();

// The "delete_local_data" command: everything goes, then the application exits. The
// models folder in use stays unless `models` asks for it too.
void delete_local_data(App& app, Leaving& leaving, bool models,
                       const Folders& folders = standard_folders());

}  // namespace lumra::setup::about
