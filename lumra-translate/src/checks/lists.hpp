#pragma once

// Word lists of the language checks, carried inside the program as JSON data files.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace lumra::translate::checks {

using List = std::vector<std::string>;

// The parsed data file, read once (an empty object when it is missing or unreadable).
const nlohmann::json& data_file(std::string_view name);

// The list of strings stored under `key` of a data file; empty when absent.
List string_list(std::string_view file, std::string_view key);

}  // namespace lumra::translate::checks
