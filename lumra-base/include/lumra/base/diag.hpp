#pragma once

#include <string_view>

namespace lumra::base {

// One diagnostic line on standard error: "{prefix}: {message}". Lines from several
// threads never interleave.
void diag(std::string_view prefix, std::string_view message);

}  // namespace lumra::base
