#include "settings/credentials.hpp"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "lumra/base/atomic_file.hpp"

namespace lumra::settings {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema made{};
    made.name = "app.lumra.Settings";
    made.flags = SECRET_SCHEMA_NONE;
    made.attributes[0] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return &s;
}

constexpr const char* kItem = "cloud_api_key";
// Far beyond any API key.
constexpr std::size_t kLargestKeyFile = 64u << 10;

Error keyring_error(GError* error) {
  std::string text = "the keyring refused the cloud API key";
  if (error) {
    text += ": ";
    text += error->message;
    g_error_free(error);
  }
  return Error(text);
}

class SecretServiceStore final : public CredentialStore {
 public:
  [[nodiscard]] std::expected<std::string, Error> read() override {
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "key", kItem, nullptr);
    if (error) return std::unexpected(keyring_error(error));
    std::string out = value ? value : "";
    if (value) secret_password_free(value);
    return out;
  }

  [[nodiscard]] std::expected<void, Error> write(std::string_view key) override {
    GError* error = nullptr;
    if (key.empty()) {
      secret_password_clear_sync(schema(), nullptr, &error, "key", kItem, nullptr);
    } else {
      std::string copy(key);
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Lumra cloud API key",
                                 copy.c_str(), nullptr, &error, "key", kItem, nullptr);
      std::fill(copy.begin(), copy.end(), '\0');
    }
    if (error) return std::unexpected(keyring_error(error));
    return {};
  }

  std::string_view name() const override { return "keyring"; }
};

class FileStore final : public CredentialStore {
 public:
  explicit FileStore(std::filesystem::path path) : path_(std::move(path)) {}

  [[nodiscard]] std::expected<std::string, Error> read() override {
    auto bytes = base::read_regular_file(path_, kLargestKeyFile);
    if (!bytes) return std::unexpected(Error(bytes.error().message()));
    return std::move(*bytes).value_or(std::string());
  }

  [[nodiscard]] std::expected<void, Error> write(std::string_view key) override {
    if (key.empty()) {
      if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(Error(path_.string() + ": " + std::strerror(errno)));
      return {};
    }
    std::error_code ec;
    if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path(), ec);
    base::AtomicWriteOptions options;
    options.private_file = true;
    auto written = base::write_file_atomic(path_, key, options);
    if (!written) return std::unexpected(Error(written.error().message()));
    return {};
  }

  std::string_view name() const override { return "file"; }
  std::optional<std::filesystem::path> plain_file() const override { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

std::expected<std::unique_ptr<CredentialStore>, Error> secret_service_store() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!service) return std::unexpected(keyring_error(error));
  g_object_unref(service);
  auto store = std::make_unique<SecretServiceStore>();
  // A bus without a keyring only fails on the first call.
  auto probe = store->read();
  if (!probe) return std::unexpected(probe.error());
  return store;
}

std::unique_ptr<CredentialStore> file_store(std::filesystem::path path) {
  return std::make_unique<FileStore>(std::move(path));
}

std::unique_ptr<CredentialStore> open_credentials(const std::filesystem::path& config_dir) {
  // Without a session bus libsecret would try to start one.
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); bus && *bus) {
    if (auto store = secret_service_store()) return std::move(*store);
  }
  return file_store(config_dir / "credentials");
}

}  // namespace lumra::settings
