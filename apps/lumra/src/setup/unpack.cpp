#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include <fmt/format.h>

#include "setup/fetch_parts.hpp"

namespace fs = std::filesystem;

namespace lumra::setup::fetch::detail {

namespace {

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

std::string error_of(archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "unknown archive error";
}

// A path relative to the destination that stays inside it, made plain ("a/./b" → "a/b").
std::optional<fs::path> inside(const fs::path& relative) {
  if (relative.empty() || relative.has_root_path()) return std::nullopt;
  fs::path plain = relative.lexically_normal();
  if (plain.empty() || *plain.begin() == "..") return std::nullopt;
  return plain;
}

}  // namespace

std::expected<void, Error> unpack(const Path& archive_path, const Path& destination,
                                  const std::string& name) {
  const auto fail = [&](std::string reason) {
    return std::unexpected(Error::cannot_unpack(name, std::move(reason)));
  };
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return fail(fmt::format("{}: {}", destination.string(), ec.message()));
  // Links on the way to the destination are the user's; only links below it are suspect.
  const fs::path root = fs::canonical(destination, ec);
  if (ec) return fail(fmt::format("{}: {}", destination.string(), ec.message()));

  const bool zip = name.ends_with(".zip");
  const bool tar_gz = name.ends_with(".tar.gz");
  Reader in(archive_read_new(), archive_read_free);
  if (zip) {
    archive_read_support_format_zip_seekable(in.get());
  } else if (tar_gz) {
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
  } else {
    archive_read_support_format_raw(in.get());
  }
  if (archive_read_open_filename(in.get(), archive_path.c_str(), 32 * 1024) != ARCHIVE_OK)
    return fail(error_of(in.get()));
  if (!zip && !tar_gz) return fail("unknown archive type");

  // Entry paths are checked here and written below the destination's own path. Ownership
  // and extended attributes are not restored; a file in the way is unlinked first, so a
  // hard link made by reuse is never written through.
  int flags = ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_UNLINK | ARCHIVE_EXTRACT_SECURE_SYMLINKS;
  if (tar_gz) flags |= ARCHIVE_EXTRACT_TIME;
  Writer out(archive_write_disk_new(), archive_write_free);
  archive_write_disk_set_options(out.get(), flags);

  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail(error_of(in.get()));
    const char* raw = archive_entry_pathname(entry);
    const std::string entry_name = raw ? raw : "";
    auto where = inside(entry_name);
    if (!where) {
      if (fs::path(entry_name).lexically_normal() == ".") continue;  // the archive's "./"
      return fail(fmt::format("entry \"{}\" lies outside the destination", entry_name));
    }
    if (const char* hard = archive_entry_hardlink(entry)) {
      auto to = inside(hard);
      if (!to) return fail(fmt::format("link \"{}\" points outside the destination", entry_name));
      archive_entry_set_hardlink(entry, (root / *to).c_str());
    }
    if (archive_entry_filetype(entry) == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      const fs::path t = target ? target : "";
      if (t.empty() || t.has_root_path() || !inside(where->parent_path() / t))
        return fail(fmt::format("link \"{}\" points outside the destination", entry_name));
    }
    archive_entry_set_pathname(entry, (root / *where).c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) return fail(error_of(out.get()));
    for (;;) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      const int rb = archive_read_data_block(in.get(), &block, &size, &offset);
      if (rb == ARCHIVE_EOF) break;
      if (rb < ARCHIVE_WARN) return fail(error_of(in.get()));
      if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN)
        return fail(error_of(out.get()));
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return fail(error_of(out.get()));
  }
  if (archive_write_close(out.get()) < ARCHIVE_WARN) return fail(error_of(out.get()));
  return {};
}

}  // namespace lumra::setup::fetch::detail
