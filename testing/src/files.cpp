#include "lumra/testing/files.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace lumra::testing {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
  std::string bytes = read_file(path);
  return {bytes.begin(), bytes.end()};
}

}  // namespace lumra::testing
