#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "lumra/base/error.hpp"

namespace lumra::base {

struct AtomicWriteOptions {
  bool private_file = false;  // mode 0600 (keys, tokens, settings holding a key)
  // Extension of the temporary sibling, e.g. "json.tmp"; a unique part is added.
  std::string temp_suffix = "tmp";
};

// Writes a unique temporary sibling, fsyncs it, renames it over `path`, fsyncs the
// folder. On failure the old file is untouched and the temporary is removed.
[[nodiscard]] std::expected<void, Error> write_file_atomic(const std::filesystem::path& path,
                                                           std::string_view bytes,
                                                           const AtomicWriteOptions& options = {});

// The whole file, or an error naming it.
[[nodiscard]] std::expected<std::string, Error> read_file(const std::filesystem::path& path);

}  // namespace lumra::base
