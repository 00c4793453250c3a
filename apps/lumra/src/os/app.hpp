#pragma once

// What the OS services need of the application around them, passed in by the caller.

#include <expected>
#include <functional>
#include <string>

#include "lumra/base/json.hpp"
#include "os/error.hpp"

namespace lumra::os {

// Creates the window of a label when missing, then shows and focuses it.
using OpenWindow = std::function<std::expected<void, Error>(const std::string& label)>;
// Emits one event to every window.
using Emit = std::function<void(const std::string& event, const base::Json& payload)>;

}  // namespace lumra::os
