#include "myspeech/voice_file.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include "lumra/base/atomic_file.hpp"
#include "lumra/base/error.hpp"

namespace lumra::myspeech {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;
constexpr char kMagic[4] = {'L', 'R', 'V', 'F'};
constexpr std::uint8_t kVersion = 1;
// Binds every seal to this use; the same for sealing and opening.
constexpr std::string_view kAssociated = "lumra own voice print v1";
static_assert(kAssociated.size() == 24);
// A print is about 4 KB; anything far larger is not ours.
constexpr std::size_t kLargestFile = 1u << 20;

constexpr const char* kSealFailed = "could not be encrypted";
constexpr const char* kOpenFailed = "could not be decrypted for this user";

std::string kind_text(std::error_code ec) { return std::generic_category().message(ec.value()); }

// --- the keyring --------------------------------------------------------------------

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema made{};
    made.name = "app.lumra.Voice";
    made.flags = SECRET_SCHEMA_NONE;
    made.attributes[0] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return &s;
}

Error keyring_text(const char* what, GError* error) {
  std::string text = std::string("the keyring ") + what;
  if (error) {
    text += ": ";
    text += error->message;
    g_error_free(error);
  }
  return Error(std::move(text));
}

struct Attributes {
  GHashTable* table = secret_attributes_build(schema(), "account", "voice", nullptr);
  ~Attributes() { g_hash_table_unref(table); }
};

class KeyringStore final : public KeyStore {
 public:
  explicit KeyringStore(SecretService* service) : service_(service) {}
  ~KeyringStore() override { g_object_unref(service_); }
  KeyringStore(const KeyringStore&) = delete;
  KeyringStore& operator=(const KeyringStore&) = delete;

  std::expected<std::optional<Bytes>, Error> read() override {
    Attributes attributes;
    GError* error = nullptr;
    // Locked items are listed too, so that a locked keyring is never taken for an empty one.
    GList* items = secret_service_search_sync(service_, schema(), attributes.table,
                                              SECRET_SEARCH_ALL, nullptr, &error);
    if (error) return std::unexpected(keyring_text("could not be searched", error));
    std::expected<std::optional<Bytes>, Error> out = std::optional<Bytes>{};
    if (items) {
      auto* item = static_cast<SecretItem*>(items->data);
      out = read_item(item);
    }
    g_list_free_full(items, g_object_unref);
    return out;
  }

  std::expected<bool, Error> add(std::span<const std::uint8_t> key) override {
    LUMRA_TRY(present, read());
    if (*present) return false;
    Attributes attributes;
    SecretValue* value =
        secret_value_new(reinterpret_cast<const gchar*>(key.data()),
                         static_cast<gssize>(key.size()), "application/octet-stream");
    GError* error = nullptr;
    secret_service_store_sync(service_, schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                              "Lumra voice key", value, nullptr, &error);
    secret_value_unref(value);
    if (error) return std::unexpected(keyring_text("refused the voice's key", error));
    return true;
  }

  std::expected<void, Error> remove() override {
    Attributes attributes;
    GError* error = nullptr;
    secret_service_clear_sync(service_, schema(), attributes.table, nullptr, &error);
    if (error) return std::unexpected(keyring_text("kept the voice's key", error));
    return {};
  }

 private:
  static std::expected<std::optional<Bytes>, Error> read_item(SecretItem* item) {
    secret_item_refresh(item);  // the proxy's cached lock state may be stale
    if (secret_item_get_locked(item)) return std::unexpected(Error("the keyring is locked"));
    GError* error = nullptr;
    if (!secret_item_load_secret_sync(item, nullptr, &error) || error)
      return std::unexpected(keyring_text("did not give the voice's key", error));
    SecretValue* value = secret_item_get_secret(item);
    if (!value) return std::unexpected(Error("the keyring did not give the voice's key"));
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    Bytes key(reinterpret_cast<const std::uint8_t*>(data),
              reinterpret_cast<const std::uint8_t*>(data) + length);
    secret_value_unref(value);
    return std::optional<Bytes>(std::move(key));
  }

  SecretService* service_;
};

// --- the file stand-in ---------------------------------------------------------------

class FileStore final : public KeyStore {
 public:
  explicit FileStore(fs::path path) : path_(std::move(path)) {}

  std::expected<std::optional<Bytes>, Error> read() override {
    LUMRA_TRY(text, base::read_regular_file(path_, 4096));
    if (!*text) return std::optional<Bytes>{};
    return std::optional<Bytes>(Bytes((*text)->begin(), (*text)->end()));
  }

  std::expected<bool, Error> add(std::span<const std::uint8_t> key) override {
    std::error_code ec;
    if (path_.has_parent_path()) fs::create_directories(path_.parent_path(), ec);
    // Created only when absent, so a key already there is never replaced.
    base::Fd fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
      if (errno == EEXIST) return false;
      return std::unexpected(Error(path_.string() + ": " + std::strerror(errno)));
    }
    const bool written =
        ::write(fd.get(), key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
        ::fsync(fd.get()) == 0;
    if (!written) {
      std::string text = path_.string() + ": " + std::strerror(errno);
      ::unlink(path_.c_str());
      return std::unexpected(Error(std::move(text)));
    }
    return true;
  }

  std::expected<void, Error> remove() override {
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
      return std::unexpected(Error(path_.string() + ": " + std::strerror(errno)));
    return {};
  }

  std::optional<fs::path> plain_file() const override { return path_; }

 private:
  fs::path path_;
};

// --- AES-256-GCM ----------------------------------------------------------------------

struct Cipher {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~Cipher() { EVP_CIPHER_CTX_free(ctx); }
};

bool gcm(bool encrypt, std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
         std::span<const std::uint8_t> in, std::uint8_t* out, std::uint8_t* tag) {
  if (key.size() != kKeyBytes) return false;
  Cipher c;
  if (!c.ctx) return false;
  int (*init)(EVP_CIPHER_CTX*, const EVP_CIPHER*, ENGINE*, const unsigned char*,
              const unsigned char*) = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  int (*update)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int) =
      encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
  int len = 0;
  if (init(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) !=
          1 ||
      init(c.ctx, nullptr, nullptr, key.data(), nonce.data()) != 1 ||
      update(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kAssociated.data()),
             static_cast<int>(kAssociated.size())) != 1)
    return false;
  if (!in.empty() && update(c.ctx, out, &len, in.data(), static_cast<int>(in.size())) != 1)
    return false;
  if (encrypt) {
    return EVP_EncryptFinal_ex(c.ctx, out + in.size(), &len) == 1 &&
           EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTag, tag) == 1;
  }
  return EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTag, tag) == 1 &&
         EVP_DecryptFinal_ex(c.ctx, out + in.size(), &len) == 1;
}

void put_u32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

std::expected<std::unique_ptr<KeyStore>, Error> keyring_key_store() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!service) return std::unexpected(keyring_text("did not answer", error));
  auto store = std::make_unique<KeyringStore>(service);
  // A bus without a keyring fails only on the first call.
  Attributes attributes;
  GList* items = secret_service_search_sync(service, schema(), attributes.table, SECRET_SEARCH_ALL,
                                            nullptr, &error);
  g_list_free_full(items, g_object_unref);
  if (error) return std::unexpected(keyring_text("did not answer", error));
  return store;
}

std::unique_ptr<KeyStore> file_key_store(fs::path path) {
  return std::make_unique<FileStore>(std::move(path));
}

namespace {

// The keyring is asked on the first use of a key, not when the store is opened: its
// session begins with a key exchange over the bus, which would hold up every start for
// a voice that most users never record.
class ChosenOnUse final : public KeyStore {
 public:
  explicit ChosenOnUse(fs::path config_dir) : config_dir_(std::move(config_dir)) {}
  std::expected<std::optional<Bytes>, Error> read() override { return store().read(); }
  std::expected<bool, Error> add(std::span<const std::uint8_t> key) override {
    return store().add(key);
  }
  std::expected<void, Error> remove() override { return store().remove(); }
  std::optional<fs::path> plain_file() const override { return store().plain_file(); }

 private:
  KeyStore& store() const {
    std::call_once(chosen_once_, [this] {
      // Without a session bus libsecret would try to start one.
      if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); bus && *bus) {
        if (auto keyring = keyring_key_store()) {
          chosen_ = std::move(*keyring);
          return;
        }
      }
      chosen_ = file_key_store(config_dir_ / "voice-key");
    });
    return *chosen_;
  }

  fs::path config_dir_;
  mutable std::once_flag chosen_once_;
  mutable std::unique_ptr<KeyStore> chosen_;  // set once, under chosen_once_
};

}  // namespace

std::shared_ptr<KeyStore> open_key_store(const fs::path& config_dir) {
  return std::make_shared<ChosenOnUse>(config_dir);
}

std::expected<Bytes, Error> Sealer::seal(std::span<const std::uint8_t> plain) {
  std::lock_guard lk(sealing_);
  auto key = keys_->read();
  if (!key) return std::unexpected(Error(kSealFailed));
  if (!*key) {
    // Only when no key is stored at all: a key that could not be read is never replaced,
    // or the voice sealed under it would be lost.
    Bytes fresh(kKeyBytes);
    if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1)
      return std::unexpected(Error(kSealFailed));
    auto added = keys_->add(fresh);
    std::fill(fresh.begin(), fresh.end(), 0);
    if (!added) return std::unexpected(Error(kSealFailed));
    key = keys_->read();
    if (!key || !*key) return std::unexpected(Error(kSealFailed));
  }
  Bytes out(kNonce + plain.size() + kTag);
  if (RAND_bytes(out.data(), kNonce) != 1) return std::unexpected(Error(kSealFailed));
  const bool sealed = gcm(true, **key, {out.data(), kNonce}, plain, out.data() + kNonce,
                          out.data() + kNonce + plain.size());
  std::fill((*key)->begin(), (*key)->end(), 0);
  if (!sealed) return std::unexpected(Error(kSealFailed));
  return out;
}

std::expected<Bytes, LoadError> Sealer::open(std::span<const std::uint8_t> sealed) {
  auto key = keys_->read();
  // A store that could not tell may give the key next time.
  if (!key) return std::unexpected(LoadError{kOpenFailed, false});
  if (!*key || (*key)->size() != kKeyBytes || sealed.size() < kNonce + kTag)
    return std::unexpected(LoadError{kOpenFailed, true});
  const std::size_t n = sealed.size() - kNonce - kTag;
  Bytes plain(n);
  Bytes tag(sealed.end() - kTag, sealed.end());
  const bool opened =
      gcm(false, **key, sealed.first(kNonce), sealed.subspan(kNonce, n), plain.data(), tag.data());
  std::fill((*key)->begin(), (*key)->end(), 0);
  if (!opened) {
    std::fill(plain.begin(), plain.end(), 0);
    return std::unexpected(LoadError{kOpenFailed, true});
  }
  return plain;
}

fs::path VoiceFile::in(const fs::path& data_dir) { return data_dir / "voice" / "my-voice.bin"; }

bool VoiceFile::exists() const {
  std::error_code ec;
  return fs::is_regular_file(path_, ec);
}

std::expected<std::optional<StoredVoice>, LoadError> VoiceFile::load() const {
  auto bytes = base::read_regular(path_, kLargestFile);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return std::nullopt;
    // Too large or not a regular file: never one of ours.
    const bool lasting = bytes.error() == std::errc::file_too_large ||
                         bytes.error() == base::not_regular_file_error() ||
                         bytes.error() == std::errc::is_a_directory;
    return std::unexpected(LoadError{kind_text(bytes.error()), lasting});
  }
  LUMRA_TRY(plain,
            sealer_->open({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()}));
  const Bytes& p = *plain;
  auto bad = [](const char* text) { return std::unexpected(LoadError{text, true}); };
  if (p.size() < 4 || !std::equal(std::begin(kMagic), std::end(kMagic), p.begin()))
    return bad("not voice data");
  if (p.size() == 4) return bad("too short");
  if (p[4] != kVersion) return bad("a format this version does not read");
  if (p.size() < 9) return bad("too short");
  std::uint32_t day = 0;
  for (int i = 0; i < 4; ++i) day |= static_cast<std::uint32_t>(p[5 + i]) << (8 * i);
  auto print = VoicePrint::from_bytes(std::span(p).subspan(9));
  if (!print) return bad(print.error().message().c_str());
  return StoredVoice{std::move(*print), day};
}

std::expected<void, Error> VoiceFile::save(const VoicePrint& print, std::uint32_t day) const {
  Bytes plain(std::begin(kMagic), std::end(kMagic));
  plain.push_back(kVersion);
  put_u32(plain, day);
  const Bytes bytes = print.to_bytes();
  plain.insert(plain.end(), bytes.begin(), bytes.end());
  auto sealed = sealer_->seal(plain);
  std::fill(plain.begin(), plain.end(), 0);
  if (!sealed) return std::unexpected(sealed.error());
  if (!path_.has_parent_path()) return std::unexpected(Error("no folder"));
  std::error_code ec;
  fs::create_directories(path_.parent_path(), ec);
  if (ec) return std::unexpected(Error(kind_text(ec)));
  base::AtomicWriteOptions options;
  options.private_file = true;
  options.temp_suffix = "bin.tmp";
  auto written = base::write_file_atomic_coded(
      path_, {reinterpret_cast<const char*>(sealed->data()), sealed->size()}, options);
  if (!written) return std::unexpected(Error(kind_text(written.error().code)));
  return {};
}

std::expected<void, Error> VoiceFile::remove() const {
  std::error_code ec;
  if (!fs::remove(path_, ec) && ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected(Error(kind_text(ec)));
  base::AtomicWriteOptions options;
  options.temp_suffix = "bin.tmp";
  base::remove_atomic_leftovers(path_, options);
  if (path_.has_parent_path()) fs::remove(path_.parent_path(), ec);  // only when empty
  if (!sealer_->keys().remove())
    return std::unexpected(Error("the voice's key could not be deleted"));
  return {};
}

std::uint32_t day_of(std::chrono::system_clock::time_point t) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  if (secs <= 0) return 0;
  const auto days = static_cast<std::uint64_t>(secs) / 86'400;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(days, 0xFFFF'FFFFu));
}

AtStart at_start_verdict(const std::expected<std::optional<StoredVoice>, LoadError>& loaded,
                         bool consent, std::uint32_t today) {
  if (!loaded) return loaded.error().lasting ? AtStart::Delete : AtStart::Keep;
  if (!*loaded) return AtStart::Keep;
  if (!consent) return AtStart::Delete;
  const std::uint32_t day = (*loaded)->day;
  const std::uint32_t age = today > day ? today - day : 0;
  return age >= kUnusedDays ? AtStart::Expire : AtStart::Keep;
}

}  // namespace lumra::myspeech
