#include "settings/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lumra/base/atomic_file.hpp"
#include "lumra/base/text.hpp"
#include "lumra/platform/folders.hpp"

namespace fs = std::filesystem;

namespace lumra::settings {
namespace {

constexpr std::string_view kStoreRefused =
    "the keyring did not take the cloud API key, so it stays in the settings file (readable "
    "only by you) until the keyring takes it";

std::string shown(const fs::path& p) { return base::text::make_valid_utf8(p.string()); }

Error at(const fs::path& p, std::string_view why) {
  return Error(shown(p) + ": " + std::string(why));
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::optional<std::string> decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  auto unit = [&](std::size_t i) {
    auto a = static_cast<unsigned char>(bytes[i]);
    auto b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char32_t>(big_endian ? (a << 8) | b : (b << 8) | a);
  };
  std::size_t n = bytes.size() / 2 * 2;  // a last odd byte is ignored
  for (std::size_t i = 0; i < n; i += 2) {
    char32_t c = unit(i);
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 2 >= n) return std::nullopt;
      char32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    base::text::append_utf8(out, c);
  }
  return out;
}

void migrate_layout(Json& object) {
  auto it = object.find("layout");
  if (it == object.end()) return;
  bool top = it->is_string() && it->get<std::string>() == "top";
  object.erase(it);
  if (!object.contains("caption_position")) object["caption_position"] = top ? "top" : "floating";
}

}  // namespace

std::expected<fs::path, Error> config_path() {
  fs::path named = env("LUMRA_CONFIG");
  if (!named.empty() && named.is_absolute()) return named;
  // Without either, the folder would fall back to a shared place.
  if (!fs::path(env("XDG_CONFIG_HOME")).is_absolute() && env("HOME").empty())
    return std::unexpected(
        Error("no configuration folder: neither XDG_CONFIG_HOME nor HOME is set"));
  fs::path dir = platform::config_dir();
  if (!named.empty()) return dir / named;
  return dir / "config.json";
}

std::optional<fs::path> named_config() {
  if (env("LUMRA_CONFIG").empty()) return std::nullopt;
  auto p = config_path();
  if (!p) return std::nullopt;
  return *p;
}

std::optional<fs::path> local_state_dir(const std::optional<fs::path>& named,
                                        const std::optional<fs::path>& fallback) {
  if (named) return named->has_parent_path() ? named->parent_path() : fs::path(".");
  return fallback;
}

std::optional<std::string> system_locale() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string v = env(var);
    if (v.empty()) continue;
    if (v == "C" || v == "POSIX" || v.starts_with("C.")) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

Settings first(std::optional<std::string_view> locale) {
  Settings s;
  if (!locale) return s;
  std::string lang(locale->substr(0, locale->find_first_of("_-")));
  std::transform(lang.begin(), lang.end(), lang.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lang == "ko") s.meeting_pair = "en-ko";
  if (lang == "ja") s.meeting_pair = "en-ja";
  if (lang == "zh") s.meeting_pair = "en-zh";
  if (lang == "es") s.meeting_pair = "en-es";
  return s;
}

std::optional<std::string> decode_text(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.starts_with("\xEF\xBB\xBF"))
    bytes.remove_prefix(3);
  else if (bytes.starts_with("\xFE\xFF"))
    return decode_utf16(bytes.substr(2), true);
  else if (bytes.starts_with("\xFF\xFE"))
    return decode_utf16(bytes.substr(2), false);
  if (!base::text::is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

void consent_fallbacks(Settings& s) {
  if (s.translation == "cloud" && s.cloud_consent == 0) s.translation = "device";
  if (s.boost_recognition && s.boost_recognition_consent == 0) s.boost_recognition = false;
}

void repair_loaded(Settings& s) {
  if (s.term_packs_default < 2) {
    auto& packs = s.term_packs;
    if (!packs.empty() && std::find(packs.begin(), packs.end(), "ko-slang") == packs.end())
      packs.push_back("ko-slang");
    else if (packs.empty() && s.term_packs_default == 0)
      packs = Settings{}.term_packs;
    s.term_packs_default = 2;
  }
  if (s.caption_defaults == 0) {
    if (!s.show_english && !s.show_english_chosen) s.show_english = true;
    if (s.top_height == 120) s.top_height = 176;
    s.caption_defaults = 1;
  }
  s.whisper_cloud = false;
  consent_fallbacks(s);
  tidy_phrases(s.quick_phrases);
}

SettingsFile::SettingsFile(fs::path path, CredentialStore& store)
    : path_(std::move(path)), store_(store) {}

fs::path SettingsFile::backup_path() const {
  fs::path p = path_;
  p += ".bak";
  return p;
}

std::optional<std::string> SettingsFile::take_notice() {
  auto n = std::move(notice_);
  notice_.reset();
  return n;
}

void SettingsFile::store_key(const std::string& key) {
  if (key == stored_key_ && !key_in_file_) return;
  if (auto put = store_.write(key); put) {
    stored_key_ = key;
    key_in_file_ = false;
    if (auto file = store_.plain_file(); file && !key.empty())
      notice_ = "no keyring is reachable, so the cloud API key is kept in " + shown(*file) +
                " (readable only by you)";
  } else {
    key_in_file_ = !key.empty();
    notice_ = std::string(kStoreRefused);
  }
}

std::expected<Settings, Error> SettingsFile::load(std::optional<std::string_view> locale) {
  // Saves cut short by a kill leave their temporaries; nothing else writes yet.
  base::remove_atomic_leftovers(path_, write_options());
  LUMRA_TRY(bytes, base::read_regular_file(path_, kLargestSettingsFile));
  auto from_store = [&](Settings& s) {
    if (auto key = store_.read(); key) {
      stored_key_ = *key;
      s.cloud_api_key = std::move(*key);
    } else {
      notice_ = "the keyring could not be read, so the cloud API key is not known";
    }
  };
  if (!*bytes) {
    Settings s = first(locale);
    from_store(s);
    return s;
  }
  auto text = decode_text(**bytes);
  if (!text) return std::unexpected(Error(shown(path_) + ": not UTF-8 or UTF-16 text"));
  auto value = base::parse_json(*text);
  if (!value) return std::unexpected(at(path_, value.error().message()));
  if (value->is_object()) migrate_layout(*value);
  auto read = Settings::from_json(*value);
  if (!read) return std::unexpected(at(path_, read.error().message()));
  Settings s = std::move(*read);
  repair_loaded(s);
  if (s.cloud_api_key.empty()) {
    from_store(s);
    return s;
  }
  // A key from an older file moves to the store, and the file is rewritten at once so the
  // key does not stay readable on disk.
  store_key(s.cloud_api_key);
  if (!key_in_file_) {
    if (auto w = write(s); !w)
      notice_ = "the settings file still holds the cloud API key: " + w.error().message();
  }
  return s;
}

std::expected<void, Error> SettingsFile::write(const Settings& record) {
  std::error_code ec;
  if (path_.has_parent_path()) {
    fs::create_directories(path_.parent_path(), ec);
    if (ec) return std::unexpected(Error(ec.message()));
  }
  std::string text = base::dump_json(record.to_ordered(key_in_file_ ? Form::Merge : Form::File), 2);
  auto written = base::write_file_atomic(path_, text, write_options());
  if (!written) return std::unexpected(Error(written.error().message()));
  return {};
}

std::expected<void, Error> SettingsFile::save(const Settings& record) {
  store_key(record.cloud_api_key);
  return write(record);
}

base::AtomicWriteOptions SettingsFile::write_options() const {
  base::AtomicWriteOptions options;
  options.temp_suffix = "tmp";
  options.private_file = key_in_file_;
  return options;
}

std::expected<void, Error> SettingsFile::keep_backup() const {
  const fs::path bak = backup_path();
  if (::unlink(bak.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(Error(std::strerror(errno)));
  // A second name for the unreadable bytes: they stay at the file's own name until the
  // new file replaces them, so a save that fails leaves them where the next start looks.
  if (::link(path_.c_str(), bak.c_str()) != 0) {
    if (errno == ENOENT) return {};
    if (errno != EPERM && errno != EMLINK && errno != ENOTSUP)
      return std::unexpected(Error(std::strerror(errno)));
    // A file system without hard links: a copy does the same.
    LUMRA_TRY(bytes, base::read_regular_file(path_, kLargestSettingsFile));
    if (!*bytes) return {};
    base::AtomicWriteOptions options;
    options.private_file = true;
    LUMRA_TRY(copied, base::write_file_atomic(bak, **bytes, options));
  }
  (void)::chmod(bak.c_str(), 0600);
  return {};
}

std::expected<void, Error> SettingsFile::save_over_unreadable(std::optional<std::string>& marker,
                                                              const Settings& record) {
  if (marker) {
    LUMRA_TRY(kept, keep_backup());
    marker.reset();
  }
  return save(record);
}

}  // namespace lumra::settings
