#pragma once

// Brings the data of the older application folder into the current ones, once per
// folder: a whole move when the current folder is missing, a merge into a folder whose
// settings show the application was never set up there, then the path settings pointed
// at their new places. Every file-system error is ignored; nothing is reported.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "lumra/base/json.hpp"

namespace lumra::os::migrate {

// The folder name the earlier release used, beside each current folder.
inline constexpr std::string_view kOldIdentifier = "app.lumra.desktop";

using Moves = std::vector<std::pair<std::filesystem::path, std::filesystem::path>>;

// The whole migration for the application's folders; nothing when LUMRA_CONFIG is set.
void run();
// The same for given current folders (the configuration folder first); the moves made.
Moves run_in(const std::vector<std::filesystem::path>& current,
             const std::filesystem::path& config_dir,
             std::string_view old_identifier = kOldIdentifier);

std::optional<base::Json> read_object(const std::filesystem::path& file);
[[nodiscard]] std::error_code copy_dir(const std::filesystem::path& from,
                                       const std::filesystem::path& to);
void merge_dir(const std::filesystem::path& from, const std::filesystem::path& to, bool top);
std::optional<std::string> repoint(std::string_view text, const Moves& moves);
void repoint_settings(const std::filesystem::path& settings_file, const Moves& moves);

}  // namespace lumra::os::migrate
