#pragma once

// Small text tests the setup's readers share.

#include <algorithm>
#include <string_view>

#include "lumra/base/text.hpp"

namespace lumra::setup {

// Empty or only white space.
inline bool blank(std::string_view s) { return base::text::trim(s).empty(); }

// Equal when ASCII letters are compared without case.
inline bool ascii_iequal(std::string_view a, std::string_view b) {
  const auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return low(x) == low(y); });
}

}  // namespace lumra::setup
