#pragma once

#include <string_view>
#include <vector>

namespace lumra::translate::terms {

// Lines cut at each line feed (a carriage return before it dropped), each trimmed
// of white space. A final line feed starts no further line.
std::vector<std::string_view> trimmed_lines(std::string_view text);

// Pieces cut at every occurrence of `sep`, each trimmed.
std::vector<std::string_view> split_trimmed(std::string_view text, char sep);

}  // namespace lumra::translate::terms
