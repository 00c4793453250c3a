#pragma once

// Where the user's cloud API key lives instead of the settings file: the Secret Service
// (the desktop's keyring), or, where none is reachable, a file of mode 0600 beside the
// settings. The key is never logged and never part of an error text.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "settings/error.hpp"

namespace lumra::settings {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored key; empty when none is stored.
  [[nodiscard]] virtual std::expected<std::string, Error> read() = 0;
  // Stores the key, replacing a stored one; an empty key removes the item.
  [[nodiscard]] virtual std::expected<void, Error> write(std::string_view key) = 0;
  virtual std::string_view name() const = 0;
  // The file that holds the key where no keyring does; none for a keyring.
  virtual std::optional<std::filesystem::path> plain_file() const { return std::nullopt; }
};

// The Secret Service item of the settings' key; fails when no service answers.
[[nodiscard]] std::expected<std::unique_ptr<CredentialStore>, Error> secret_service_store();
// The 0600 file stand-in.
std::unique_ptr<CredentialStore> file_store(std::filesystem::path path);
// The Secret Service when it answers, else the file "credentials" in `config_dir`.
std::unique_ptr<CredentialStore> open_credentials(const std::filesystem::path& config_dir);

}  // namespace lumra::settings
