#pragma once

// What is installed, for the setup window and the settings' model rows, and the small
// rules the installation jobs share. Everything here reads; nothing is written.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/json.hpp"
#include "settings/catalogue.hpp"
#include "settings/record.hpp"
#include "setup/catalogue.hpp"

namespace lumra::setup {

// The models folder: an explicit non-blank folder as given, else the non-blank setting
// "models_dir", else "models" under the data folder, else the relative "models".
Path models_dir(const std::optional<Path>& data_dir, const settings::Settings& s,
                const std::optional<std::string>& dir);

// A graphics processor with unknown memory, or under 12000 MiB, counts as small.
bool small_gpu(const ServerChoice& choice);

// Whether the Korean recogniser needs its int8 files for the CPU.
bool korean_on_cpu(const std::optional<std::string>& build, bool small_gpu);

// The Nemotron parts that come with the Korean recogniser (none unless the catalogue
// offers the Nemotron recogniser on this platform).
std::vector<const Component*> nemotron_components(const Manifest& m,
                                                  const std::optional<std::string>& build);

// True when the administrator keeps the application offline and some component is
// located neither in `dir` nor in a reuse folder.
bool offline_and_missing(const std::vector<const Component*>& components, const Path& dir,
                         const std::vector<Path>& reuse);

// The answer of the "models" command for that folder.
base::Json models_answer(const Manifest& m, const settings::Settings& s, const Path& dir,
                         const ServerChoice& choice);

// One component's status object.
base::Json component_status(const Component& c, const Path& dir);

// The catalogue in the form the settings look their models up in.
std::vector<settings::Component> settings_catalogue(const Manifest& m = Manifest::embedded());

}  // namespace lumra::setup
