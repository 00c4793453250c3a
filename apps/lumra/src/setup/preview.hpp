#pragma once

// Preview mode: the whole application shown with scripted sessions, without audio and
// without models. The switches come from the environment, read on every call.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumra::setup::preview {

// LUMRA_PREVIEW set to anything but empty, "0" or "false" (any case), trimmed.
bool enabled();

enum class Theme : std::uint8_t { Light, Dark };
// LUMRA_PREVIEW_THEME, exactly "light" or "dark", while preview mode is on.
std::optional<Theme> theme();

// The windows LUMRA_PREVIEW_WINDOWS names, in order and with repeats, of "settings",
// "setup", "start", "saved", "ended" and "speak".
std::vector<std::string> windows();

// LUMRA_PREVIEW_DOWNLOAD_SECS: whole seconds from 1 to 3600.
std::optional<std::uint32_t> download_secs();

}  // namespace lumra::setup::preview
