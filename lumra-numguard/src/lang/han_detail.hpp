#pragma once

// The reading that the Chinese and Japanese readers share, for them and their tests.

#include <string>
#include <string_view>
#include <vector>

#include "lumra/numguard/lang/han.hpp"

namespace lumra::numguard::lang::han {

// Fullwidth digits, "％" and "．" made ASCII; "," and "，" between two digits removed.
std::u32string normalized(std::string_view text);
SourceNumbers source(std::string_view sentence, bool japanese);
std::vector<double> values(std::string_view text);

}  // namespace lumra::numguard::lang::han
