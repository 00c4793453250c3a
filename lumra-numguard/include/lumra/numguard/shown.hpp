#pragma once

// The stretches of a shown caption whose numbers the source confirms.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/numguard/numguard.hpp"

namespace lumra::numguard::shown {

// Stretches of `shown`, copied from it, in the order found, without repeats.
std::vector<std::string> checked(std::string_view source, std::string_view shown,
                                 const SourceReader& source_reader,
                                 const TargetReader& target_reader);

// Byte length of the number run at the start of `text` (0 when it starts with no digit).
std::size_t run_len(std::string_view text);

}  // namespace lumra::numguard::shown
