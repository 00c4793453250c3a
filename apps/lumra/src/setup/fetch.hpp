#pragma once

// The model installer: puts the files of catalogue components in place under the models
// folder, each byte for byte the catalogued file. Files in place are checked by SHA-256,
// identical files found elsewhere are linked (else copied), the rest are downloaded with
// resumption and a bounded retry, and archives are unpacked last.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "lumra/base/clock.hpp"
#include "setup/catalogue.hpp"

namespace lumra::setup::fetch {

enum class Phase : std::uint8_t { Check, Reuse, Download, Unpack };

// "check", "reuse", "download", "unpack": the names the setup page shows.
std::string_view phase_text(Phase phase);

struct Progress {
  std::string file;  // the catalogue name, not a path
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  Phase phase = Phase::Check;
  bool operator==(const Progress&) const = default;
};

struct Counts {
  std::uint64_t verified = 0;
  std::uint64_t reused = 0;
  std::uint64_t downloaded = 0;
  bool operator==(const Counts&) const = default;
};

class [[nodiscard]] Error {
 public:
  enum class Kind : std::uint8_t { Cancelled, Io, DownloadFailed, ChecksumMismatch, CannotUnpack };

  static Error cancelled() { return Error(Kind::Cancelled, {}, {}); }
  static Error io(const std::filesystem::path& path, std::error_code code);
  static Error download_failed(std::string address, std::string reason) {
    return Error(Kind::DownloadFailed, std::move(address), std::move(reason));
  }
  static Error checksum_mismatch(std::string name) {
    return Error(Kind::ChecksumMismatch, std::move(name), {});
  }
  static Error cannot_unpack(std::string name, std::string reason) {
    return Error(Kind::CannotUnpack, std::move(name), std::move(reason));
  }

  Kind kind() const { return kind_; }
  // The path, address or file name the error is about.
  const std::string& subject() const { return subject_; }
  // The download's or unpacking's reason, or the system error's text.
  const std::string& reason() const { return reason_; }
  // The system's error of an `Io` failure.
  std::error_code code() const { return code_; }
  std::string message() const;
  bool operator==(const Error&) const = default;

 private:
  Error(Kind kind, std::string subject, std::string reason)
      : kind_(kind), subject_(std::move(subject)), reason_(std::move(reason)) {}

  Kind kind_;
  std::string subject_;
  std::string reason_;
  std::error_code code_;
};

// An input/output failure on a path, with the system's error.
Error io_err(const std::filesystem::path& path, std::error_code code);

// How downloads are made. The defaults are the program's; tests shorten the waits and
// trust the certificate of their own server.
struct Options {
  const base::Clock* clock = nullptr;  // the pauses between attempts; null: the real clock
  std::string ca_pem;                  // trusted instead of the system's certificates
  std::chrono::seconds connect_timeout{30};
  std::chrono::seconds stall_timeout{30};  // no byte for this long ends an attempt
};

using ProgressFn = std::function<void(const Progress&)>;

[[nodiscard]] std::expected<Counts, Error> install(const std::filesystem::path& models,
                                                   const std::vector<const Component*>& components,
                                                   const std::vector<std::filesystem::path>& reuse,
                                                   const std::atomic<bool>& cancel,
                                                   const ProgressFn& progress,
                                                   const Options& options = {});

// Bytes available to the user on the volume of the path's nearest existing ancestor.
std::optional<std::uint64_t> available_space(const std::filesystem::path& path);

// The partial download beside a target: its file name with ".part" added.
std::filesystem::path part_path(const std::filesystem::path& path);

}  // namespace lumra::setup::fetch
