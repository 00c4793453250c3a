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
// A model of 4-bit quantised products (MatMulNBits) over x [1, k] -> y [1, n], with
// fields before and after its graph (korean_models.py nbits).
std::filesystem::path make_quantised_model(const std::filesystem::path& file,
                                           const std::vector<std::string>& args = {});

}  // namespace lumra::testing
