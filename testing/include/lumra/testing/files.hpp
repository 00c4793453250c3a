#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::testing {

// Whole files as bytes; both throw std::runtime_error naming the file on failure.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);
std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path);

}  // namespace lumra::testing
