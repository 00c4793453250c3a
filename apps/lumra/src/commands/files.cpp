#include "commands/files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "lumra/base/atomic_file.hpp"
#include "lumra/base/saturating.hpp"
#include "lumra/base/text.hpp"
#include "lumra/platform/folders.hpp"
#include "lumra/platform/webview/app.hpp"

namespace lumra::commands::files {
namespace {

namespace fs = std::filesystem;

// The path with links and ".." resolved as far as it exists.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::weakly_canonical(fs::absolute(p, ec), ec);
  return (ec ? fs::absolute(p, ec) : a).lexically_normal();
}

bool inside(const fs::path& inner, const fs::path& outer) {
  auto [end, _] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  if (end == outer.end()) return true;
  // A final "/" of the outer path leaves one empty element.
  return std::next(end) == outer.end() && end->empty();
}

std::string system_text(const std::error_code& ec) { return ec.message(); }

}  // namespace

bool chosen_or_own(const Path& p) {
  if (p.empty()) return false;
  if (platform::webview::was_picked(p)) return true;
  // Pages add the extension of the chosen kind to a name the user typed without one.
  if (p.has_extension() && platform::webview::was_picked(Path(p).replace_extension())) return true;
  const fs::path real = resolved(p);
  for (const fs::path& own : {platform::config_dir(), platform::data_dir()}) {
    if (inside(real, resolved(own))) return true;
  }
  return false;
}

std::string extension_of(const Path& p) {
  std::string ext = p.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  return base::text::ascii_lower(ext);
}

std::string encode_base64(std::string_view bytes) { return base::text::to_base64(bytes); }

// Bits left over past the last whole byte are dropped.
Result<std::string> decode_base64(std::string_view text) {
  auto bytes =
      base::text::from_base64(text, base::text::Base64::Standard, base::text::Base64Tail::Any);
  if (bytes) return std::move(*bytes);
  if (bytes.error().kind == base::text::Base64Fault::Kind::Length)
    return std::unexpected(fmt::format("invalid length {}", text.size()));
  return std::unexpected(
      fmt::format("invalid byte {}, offset {}", bytes.error().byte, bytes.error().offset));
}

Result<std::string> glossary_read(const Path& p) {
  static constexpr std::array<std::string_view, 5> kReadable = {"csv", "tsv", "txt", "xlsx", "xls"};
  const std::string ext = extension_of(p);
  if (std::find(kReadable.begin(), kReadable.end(), ext) == kReadable.end())
    return std::unexpected("kind");
  if (!chosen_or_own(p)) return std::unexpected(std::string(kNotChosen));
  auto bytes = base::read_regular(p, kMostGlossaryBytes);
  if (!bytes && bytes.error() == std::errc::file_too_large) return std::unexpected("large");
  if (!bytes) return std::unexpected("io:" + system_text(bytes.error()));
  return encode_base64(*bytes);
}

Done<> write_text(const Path& p, std::string_view text) {
  base::AtomicWriteOptions options;
  LUMRA_TRY(done, base::write_file_atomic(p, text, options));
  return {};
}

Result<> glossary_write(const Path& p, std::string_view base64) {
  auto bytes = decode_base64(base64);
  if (!bytes) return std::unexpected("io:" + bytes.error());
  static constexpr std::array<std::string_view, 4> kWritable = {"csv", "tsv", "txt", "xlsx"};
  const std::string ext = extension_of(p);
  if (std::find(kWritable.begin(), kWritable.end(), ext) == kWritable.end())
    return std::unexpected("kind");
  if (bytes->size() > kMostGlossaryBytes) return std::unexpected("large");
  if (!chosen_or_own(p)) return std::unexpected(std::string(kNotChosen));
  auto done = write_text(p, *bytes);
  if (!done) return std::unexpected("io:" + done.error().message());
  return {};
}

std::string share_name(std::string_view name) {
  std::string s(base::text::trim(name));
  while (s.size() >= 3 && s.ends_with(".md")) s.resize(s.size() - 3);
  std::string out;
  for (char32_t c : base::text::to_u32(s)) {
    const bool control = c < 32 || (c >= 127 && c <= 159);
    const bool reserved = std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos;
    out += (control || reserved) ? std::string("-") : base::text::to_utf8(c);
  }
  std::string t(base::text::trim(out));
  std::size_t a = t.find_first_not_of('.');
  t = a == std::string::npos ? std::string() : t.substr(a, t.find_last_not_of('.') - a + 1);
  if (t.empty()) t = "Lumra";
  return t + ".md";
}

Done<Path> share_prepare(std::string_view name, std::string_view text) {
  platform::remove_private_temp_dir("lumra-share");
  LUMRA_TRY(dir, platform::private_temp_dir("lumra-share"));
  Path file = *dir / share_name(name);
  LUMRA_TRY(done, write_text(file, text));
  return file;
}

std::uint64_t older_than_cutoff(std::uint64_t now_ms, std::uint32_t days) {
  return base::sat_sub(now_ms, base::sat_mul<std::uint64_t>(days, 86'400'000));
}

bool deletable_models_folder(const Path& p) {
  if (!p.is_absolute()) return false;
  const fs::path real = resolved(p);
  if (real == real.root_path()) return false;
  if (const char* home = std::getenv("HOME"); home && *home) {
    if (inside(resolved(home), real)) return false;  // the home folder or above it
  }
  for (std::string_view system : {"/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64",
                                  "/proc", "/run", "/sbin", "/sys", "/usr", "/var"}) {
    if (inside(real, fs::path(system))) return false;
  }
  return true;
}

Path own_voice_file(const Path& data_dir) { return data_dir / "voice" / "my-voice.bin"; }

}  // namespace lumra::commands::files
