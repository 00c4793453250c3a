#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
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

// Removes the temporaries that writes of `path` left when they were cut short (a kill,
// a power cut): regular files named as write_file_atomic names its siblings. Only
// while no other writer of `path` is at work.
void remove_atomic_leftovers(const std::filesystem::path& path,
                             const AtomicWriteOptions& options = {});

// The whole file, or an error naming it.
[[nodiscard]] std::expected<std::string, Error> read_file(const std::filesystem::path& path);

// The whole file at a path that may hold anything (a FIFO, a device, a link to either):
// it is opened without blocking and read only when it is a regular file of at most
// `max_bytes`. Nothing when no file is there; errors read "<path>: <why>".
[[nodiscard]] std::expected<std::optional<std::string>, Error> read_regular_file(
    const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace lumra::base
