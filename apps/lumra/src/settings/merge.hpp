#pragma once

// A partial change overlaid on the record at the level of its JSON form: which keys
// really changed (kind-strict, 1 is not 1.0), the keys that depend on them reset, the
// result read back strictly and kept consistent with the user's consents.

#include <expected>
#include <string>
#include <vector>

#include "settings/record.hpp"

namespace lumra::settings {

struct Merged {
  Settings settings;
  std::vector<std::string> changed;  // ascending byte order
};

[[nodiscard]] std::expected<Merged, Error> merged(const Settings& current, const Json& patch);

}  // namespace lumra::settings
