#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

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

// A failed atomic write with the system's error behind it, for callers that tell a full
// disk from other failures.
struct AtomicWriteFailure {
  Error error;
  std::error_code code;
};
[[nodiscard]] std::expected<void, AtomicWriteFailure> write_file_atomic_coded(
    const std::filesystem::path& path, std::string_view bytes,
    const AtomicWriteOptions& options = {});

// Removes the temporaries that writes of `path` left when they were cut short (a kill,
// a power cut): regular files named as write_file_atomic names its siblings. Only
// while no other writer of `path` is at work.
void remove_atomic_leftovers(const std::filesystem::path& path,
                             const AtomicWriteOptions& options = {});

// Every file the program reads is read through the guarded readers below: the path is
// opened without blocking, so a FIFO, a device or a link to either never holds the caller
// up, only a regular file is read, and never past a limit fit for its kind.

// The system has no error number for "a FIFO, a device or a socket is there".
[[nodiscard]] std::error_code not_regular_file_error();

// An open descriptor, closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  // The descriptor, which the caller closes from now on.
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// `path` opened for reading when it is a regular file (links followed); EISDIR for a
// folder, not_regular_file_error() for anything else that is not a regular file.
[[nodiscard]] std::expected<Fd, std::error_code> open_regular(const std::filesystem::path& path);

// The whole regular file; EFBIG when it holds more than `max_bytes`.
[[nodiscard]] std::expected<std::string, std::error_code> read_regular(
    const std::filesystem::path& path, std::size_t max_bytes);

// The same with the failure as a text: "<path>: <why>".
[[nodiscard]] std::expected<std::string, Error> read_file(const std::filesystem::path& path,
                                                          std::size_t max_bytes);

// As read_file, but nothing when no file is there.
[[nodiscard]] std::expected<std::optional<std::string>, Error> read_regular_file(
    const std::filesystem::path& path, std::size_t max_bytes);

// Rewrites a small record in place (truncated, then written) when what is at `path` is a
// regular file or nothing; never waits on a FIFO or writes into a device.
[[nodiscard]] std::expected<void, Error> rewrite_in_place(const std::filesystem::path& path,
                                                          std::string_view bytes);

}  // namespace lumra::base
