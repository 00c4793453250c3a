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

// A private folder (mode 0700) for temporary files: $XDG_RUNTIME_DIR/<name>, made
// without following a symbolic link and refused when someone else's; without
// XDG_RUNTIME_DIR, a fresh mkdtemp folder whose path is remembered for <name>.
[[nodiscard]] std::expected<std::filesystem::path, base::Error> private_temp_dir(
    std::string_view name);
// Removes what private_temp_dir(name) made (errors ignored).
void remove_private_temp_dir(std::string_view name);

}  // namespace lumra::platform
