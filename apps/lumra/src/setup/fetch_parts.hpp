#pragma once

// The installer's pieces: hashing with progress, one download attempt, and unpacking.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "setup/fetch.hpp"

namespace lumra::setup::fetch::detail {

using Path = std::filesystem::path;

inline constexpr std::size_t kPiece = 1024 * 1024;
inline constexpr std::uint64_t kReportEvery = 8 * 1024 * 1024;

// Running totals of one phase.
struct Totals {
  std::uint64_t to_do = 0;
  std::uint64_t done = 0;
  Phase phase = Phase::Check;
};

// Reports the hashing of one file: at most once per 8 MiB, and at its end.
struct Meter {
  Totals& totals;
  const ProgressFn& progress;
  std::string name;
  std::uint64_t before = 0;
  std::uint64_t last = 0;

  void report(std::uint64_t position, bool final);
};

using HashReport = std::function<void(std::uint64_t position, bool final)>;

// The file's SHA-256 as 64 lowercase hexadecimal characters.
[[nodiscard]] std::expected<std::string, Error> sha256(const Path& path,
                                                       const std::atomic<bool>& cancel,
                                                       const HashReport& report);

// One HTTP client for the download phase; its connections are kept between requests.
class Downloader {
 public:
  explicit Downloader(const Options& options);
  ~Downloader();
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  // One request for the file from the partial file's `length`, written into `part`.
  // `report` gets the position in the file after each write.
  [[nodiscard]] std::expected<void, Error> attempt(
      const FileSpec& file, const Path& part, std::uint64_t length, const std::atomic<bool>& cancel,
      const std::function<void(std::uint64_t)>& report);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Unpacks a ".zip" or ".tar.gz" archive into `destination`; no entry lands outside it.
// Nothing arrives there unless the whole archive could be read; a file named `last`
// arrives after all others.
[[nodiscard]] std::expected<void, Error> unpack(const Path& archive, const Path& destination,
                                                const std::string& name,
                                                std::string_view last = {});

// Whether a resumed answer's "Content-Range" value is the range asked for: from `length`
// to the end of a file of `size` bytes.
bool content_range_fits(std::string_view value, std::uint64_t length, std::uint64_t size);

}  // namespace lumra::setup::fetch::detail
