#pragma once

// The steps of the Spanish reader, shared by its sides and its tests.

#include <string>
#include <string_view>
#include <vector>

#include "lumra/numguard/lang/es.hpp"

namespace lumra::numguard::lang::es {

// Lower-cased word tokens and number tokens ("10 000" joins into "10000").
std::vector<std::string> tokens(std::string_view text);

}  // namespace lumra::numguard::lang::es
