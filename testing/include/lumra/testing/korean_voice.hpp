#pragma once

// A tiny Korean codec-model voice folder (korean_models.py): the seven model files with
// the real names and shapes, whose answers the arguments set ("key=<json>").

#include <filesystem>
#include <string>
#include <vector>

namespace lumra::testing {

// Writes the folder (made when missing) and answers it.
std::filesystem::path make_korean_voice(const std::filesystem::path& folder,
                                        const std::vector<std::string>& args = {});

}  // namespace lumra::testing
