#pragma once

// Where the program keeps things, after the XDG rules.

#include <expected>
#include <filesystem>
#include <string_view>

#include "lumra/base/error.hpp"

namespace lumra::platform {

// $XDG_CONFIG_HOME/lumra (default ~/.config/lumra).
std::filesystem::path config_dir();
// The settings file: $LUMRA_CONFIG when set, else config_dir()/config.json.
std::filesystem::path config_file();
// True when LUMRA_CONFIG names the settings file.
bool config_file_is_named();
// $XDG_DATA_HOME/lumra (default ~/.local/share/lumra).
std::filesystem::path data_dir();
// data_dir()/models.
std::filesystem::path models_dir();
// $XDG_CACHE_HOME/lumra (default ~/.cache/lumra).
std::filesystem::path cache_dir();
// $LUMRA_POLICY when set, else /etc/lumra/policy.json.
std::filesystem::path policy_file();

// Private folders (mode 0700) for temporary files of this process. They live in the
// instance folder: a fresh "lumra-run-XXXXXX" made by mkdtemp under $XDG_RUNTIME_DIR when
// that is an absolute folder of this user's, else under the system's temporary folder. So
// several instances never share one, and nobody else can plant a file or link in them.
// <name> is one plain folder name ("lumra-share"); the same name answers the same folder.
[[nodiscard]] std::expected<std::filesystem::path, base::Error> private_temp_dir(
    std::string_view name);
// Removes what private_temp_dir(name) made (errors ignored).
void remove_private_temp_dir(std::string_view name);
// Removes this process's instance folder with everything in it (errors ignored); a later
// private_temp_dir makes a new one.
void remove_instance_temp_dir();
// Removes the instance folders that earlier runs of this user left behind: only those
// whose owner no longer holds their lock, never another living instance's.
void sweep_stale_temp_dirs();

}  // namespace lumra::platform
