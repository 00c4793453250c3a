#pragma once

// The settings file: where it is, reading it once at start-up (encodings, the one
// migration, the repairs), and writing it back atomically. The cloud API key goes to the
// credential store; it stays in the file (mode 0600) only while the store refuses it.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lumra/base/atomic_file.hpp"
#include "settings/credentials.hpp"
#include "settings/error.hpp"
#include "settings/record.hpp"

namespace lumra::settings {

// Far beyond any real settings file: one that is larger is unreadable, so a huge file
// never holds up the start.
inline constexpr std::size_t kLargestSettingsFile = 16u << 20;

// Absolute LUMRA_CONFIG unchanged, a relative one inside the configuration folder, else
// config.json there.
[[nodiscard]] std::expected<std::filesystem::path, Error> config_path();
// The path of a settings file named by LUMRA_CONFIG, or nothing.
std::optional<std::filesystem::path> named_config();
// With a named file, its folder ("." when it has none); else the fallback.
std::optional<std::filesystem::path> local_state_dir(
    const std::optional<std::filesystem::path>& named,
    const std::optional<std::filesystem::path>& fallback);

// The system's preferred locale from LC_ALL, LC_MESSAGES or LANG ("ko_KR.UTF-8"); none for
// C and POSIX.
std::optional<std::string> system_locale();
// The record of a first run without a file: the meeting pair follows the locale's language.
Settings first(std::optional<std::string_view> locale);

// The bytes of a settings file as text: UTF-8 (with or without its mark) or UTF-16 with
// a mark; nothing for anything else.
std::optional<std::string> decode_text(std::string_view bytes);

// One writer at a time: callers save while they hold the settings lock.
class SettingsFile {
 public:
  SettingsFile(std::filesystem::path path, CredentialStore& store);

  const std::filesystem::path& path() const { return path_; }
  // "<file name>.bak" beside the file, so files differing only by extension never share it.
  std::filesystem::path backup_path() const;

  // The record, or the path and why the file cannot be read. A missing file gives the
  // first-run record for `locale`.
  [[nodiscard]] std::expected<Settings, Error> load(std::optional<std::string_view> locale);
  // Writes the record; the key goes to the store first.
  [[nodiscard]] std::expected<void, Error> save(const Settings& record);
  // The first save after an unreadable start: the unreadable bytes are kept as the backup
  // (mode 0600, they may hold a key) and the marker cleared; when they cannot be kept
  // nothing is written and the marker stays. Every failure leaves the unreadable file or
  // the new one at the file's name.
  [[nodiscard]] std::expected<void, Error> save_over_unreadable(std::optional<std::string>& marker,
                                                                const Settings& record);

  // What the user should be told about the key's store, once.
  std::optional<std::string> take_notice();
  // The key is kept in the file because the store refused it.
  bool key_in_file() const { return key_in_file_; }

 private:
  void store_key(const std::string& key);
  [[nodiscard]] std::expected<void, Error> write(const Settings& record);
  base::AtomicWriteOptions write_options() const;
  [[nodiscard]] std::expected<void, Error> keep_backup() const;

  std::filesystem::path path_;
  CredentialStore& store_;
  std::string stored_key_;
  bool key_in_file_ = false;
  std::optional<std::string> notice_;
};

// The repairs that run on every load after the record is read (also used by the tests
// of a saved and loaded record).
void repair_loaded(Settings& s);
// Forces translation and boosted recognition off while their consents are missing.
void consent_fallbacks(Settings& s);

}  // namespace lumra::settings
