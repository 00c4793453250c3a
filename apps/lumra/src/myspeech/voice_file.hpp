#pragma once

// The sealed file that holds the user's own voice print: AES-256-GCM under a key that
// the desktop keyring keeps (or, where no keyring answers, a file readable only by the
// user). The print exists in clear only in memory.
//
// Stored: nonce (12) · ciphertext · tag (16); the plaintext is "LRVF", version 1, the
// day of last use (days since 1970, u32 little-endian) and the print's own bytes.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lumra/speech/own_voice.hpp"
#include "myspeech/error.hpp"

namespace lumra::myspeech {

using Bytes = std::vector<std::uint8_t>;
using speech::own_voice::VoicePrint;

inline constexpr std::size_t kKeyBytes = 32;

// Where the voice's key lives.
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // None when no key is stored; an error when the store could not tell (locked, refused,
  // not answering), which must never be taken for "no key".
  [[nodiscard]] virtual std::expected<std::optional<Bytes>, Error> read() = 0;
  // Stores `key` only when no key is stored; false when one already was.
  [[nodiscard]] virtual std::expected<bool, Error> add(std::span<const std::uint8_t> key) = 0;
  // Removing a key that is not there succeeds.
  [[nodiscard]] virtual std::expected<void, Error> remove() = 0;
  // The file that holds the key where no keyring does.
  virtual std::optional<std::filesystem::path> plain_file() const { return std::nullopt; }
};

// The keyring's item; fails when no Secret Service answers.
[[nodiscard]] std::expected<std::unique_ptr<KeyStore>, Error> keyring_key_store();
// The 0600 file stand-in.
std::unique_ptr<KeyStore> file_key_store(std::filesystem::path path);
// The keyring when it answers, else the file "voice-key" in `config_dir`; chosen when a
// key is first needed.
std::shared_ptr<KeyStore> open_key_store(const std::filesystem::path& config_dir);

// A failure to read the voice back. `lasting`: the file can never open again (its key
// is gone, its bytes were changed, it is not a voice file); otherwise it may open later
// (a locked keyring, a passing read error) and must be kept.
struct LoadError {
  std::string text;
  bool lasting = false;
  bool operator==(const LoadError&) const = default;
};

class Sealer {
 public:
  explicit Sealer(std::shared_ptr<KeyStore> keys) : keys_(std::move(keys)) {}
  // "could not be encrypted" on any failure. A key is made only when none is stored;
  // seals run one at a time, so two never make two keys.
  [[nodiscard]] std::expected<Bytes, Error> seal(std::span<const std::uint8_t> plain);
  // "could not be decrypted for this user"; never makes a key.
  [[nodiscard]] std::expected<Bytes, LoadError> open(std::span<const std::uint8_t> sealed);
  KeyStore& keys() { return *keys_; }

 private:
  std::shared_ptr<KeyStore> keys_;
  std::mutex sealing_;  // held through a seal: one at a time
};

struct StoredVoice {
  VoicePrint print;
  std::uint32_t day = 0;
};

class VoiceFile {
 public:
  VoiceFile(std::filesystem::path path, std::shared_ptr<Sealer> sealer)
      : path_(std::move(path)), sealer_(std::move(sealer)) {}
  // data_dir/voice/my-voice.bin
  static std::filesystem::path in(const std::filesystem::path& data_dir);

  // None when there is no file.
  [[nodiscard]] std::expected<std::optional<StoredVoice>, LoadError> load() const;
  // Replaces the file in one rename; a failed save leaves the old file.
  [[nodiscard]] std::expected<void, Error> save(const VoicePrint& print, std::uint32_t day) const;
  // The file, its temporaries, the folder when empty, and the key.
  [[nodiscard]] std::expected<void, Error> remove() const;
  // A regular file is there (it is not opened).
  bool exists() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::shared_ptr<Sealer> sealer_;
};

// Whole days since 1970 UTC, saturated; a clock before 1970 counts as day 0.
std::uint32_t day_of(std::chrono::system_clock::time_point t);

inline constexpr std::uint32_t kUnusedDays = 180;

// What the start finds to do with a stored voice.
enum class AtStart { Keep, Delete, Expire };
// `consent`: a consent is recorded; `today`: day_of(now).
AtStart at_start_verdict(const std::expected<std::optional<StoredVoice>, LoadError>& loaded,
                         bool consent, std::uint32_t today);

}  // namespace lumra::myspeech
