#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "lumra/base/atomic_file.hpp"
#include "lumra/base/library.hpp"
#include "setup/fetch_parts.hpp"

namespace fs = std::filesystem;

namespace lumra::setup::fetch::detail {

namespace {

// libarchive is opened when a model is first unpacked, not at the program's start (see
// base::Library). Its library name has stayed the same through all of version 3.
static_assert(ARCHIVE_VERSION_NUMBER / 1000000 == 3);
// clang-format off
#define LUMRA_ARCHIVE_FUNCTIONS(X)            \
  X(archive_read_free)                        \
  X(archive_write_free)                       \
  X(archive_error_string)                     \
  X(archive_errno)                            \
  X(archive_read_new)                         \
  X(archive_read_support_format_zip_seekable) \
  X(archive_read_support_filter_gzip)         \
  X(archive_read_support_format_tar)          \
  X(archive_read_support_format_raw)          \
  X(archive_read_open_filename)               \
  X(archive_write_disk_new)                   \
  X(archive_write_disk_set_options)           \
  X(archive_read_next_header)                 \
  X(archive_entry_pathname)                   \
  X(archive_entry_hardlink)                   \
  X(archive_entry_set_hardlink)               \
  X(archive_entry_filetype)                   \
  X(archive_entry_symlink)                    \
  X(archive_entry_set_pathname)               \
  X(archive_entry_set_perm)                   \
  X(archive_entry_perm)                       \
  X(archive_write_header)                     \
  X(archive_read_data_block)                  \
  X(archive_write_data_block)                 \
  X(archive_write_finish_entry)               \
  X(archive_write_close)
// clang-format on

LUMRA_LIBRARY_TABLE(Archives, LUMRA_ARCHIVE_FUNCTIONS)

std::expected<Archives, base::Error> load_archives() {
  LUMRA_TRY(lib, base::Library::open("libarchive.so.13"));
  return Archives::from({&*lib});
}

const std::expected<Archives, base::Error>& archives() {
  static const std::expected<Archives, base::Error> once = load_archives();
  return once;
}

// Only once `archives()` holds the functions.
const Archives& ar() { return *archives(); }

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

std::string error_of(archive* a) {
  const char* s = ar().archive_error_string(a);
  return s ? s : "unknown archive error";
}

// The disk writer's texts name what failed, not why ("Write failed").
std::string write_error_of(archive* a) {
  const int err = ar().archive_errno(a);
  return err > 0 ? error_of(a) + ": " + std::strerror(err) : error_of(a);
}

std::string outside(const std::string& name) {
  return fmt::format("link \"{}\" points outside the destination", name);
}

// `relative` opened below the folder `root` as the kernel resolves it, every link followed
// and none of them, nor any "..", leading out of it; `no_links` refuses any link on the way.
base::Fd beneath(int root, const fs::path& relative, int flags, bool no_links) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (no_links ? RESOLVE_NO_SYMLINKS : 0);
  return base::Fd(
      static_cast<int>(::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how)));
}

// What was unpacked at `root`: every link resolves to something inside it (the text of
// a link says little once links chain through links or a hard link moves one), and every
// file reached the disk whole.
[[nodiscard]] std::expected<void, std::string> check_unpacked(const fs::path& root) {
  const base::Fd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0)
    return std::unexpected(fmt::format("{}: {}", root.string(), std::strerror(errno)));
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path relative = it->path().lexically_relative(root);
    const fs::file_type type = it->symlink_status(ec).type();
    if (type == fs::file_type::symlink) {
      if (beneath(dir.get(), relative, O_PATH, false).get() < 0)
        return std::unexpected(outside(relative.string()));
    } else if (type == fs::file_type::regular) {
      const base::Fd f = beneath(dir.get(), relative, O_RDONLY | O_NOFOLLOW, true);
      if (f.get() < 0 || ::fsync(f.get()) != 0)
        return std::unexpected(fmt::format("{}: {}", relative.string(), std::strerror(errno)));
    }
  }
  if (ec) return std::unexpected(fmt::format("{}: {}", root.string(), ec.message()));
  return {};
}

// A path relative to the destination that stays inside it, made plain ("a/./b" → "a/b").
std::optional<fs::path> inside(const fs::path& relative) {
  if (relative.empty() || relative.has_root_path()) return std::nullopt;
  fs::path plain = relative.lexically_normal();
  if (plain.empty() || *plain.begin() == "..") return std::nullopt;
  return plain;
}

// Every entry of the archive into `root`, an empty folder.
[[nodiscard]] std::expected<void, std::string> extract(const Path& archive_path,
                                                       const fs::path& root,
                                                       const std::string& name) {
  const auto fail = [](std::string reason) { return std::unexpected(std::move(reason)); };

  if (!archives()) return fail(archives().error().message());
  const bool zip = name.ends_with(".zip");
  const bool tar_gz = name.ends_with(".tar.gz");
  Reader in(ar().archive_read_new(), ar().archive_read_free);
  if (zip) {
    ar().archive_read_support_format_zip_seekable(in.get());
  } else if (tar_gz) {
    ar().archive_read_support_filter_gzip(in.get());
    ar().archive_read_support_format_tar(in.get());
  } else {
    ar().archive_read_support_format_raw(in.get());
  }
  if (ar().archive_read_open_filename(in.get(), archive_path.c_str(), 32 * 1024) != ARCHIVE_OK)
    return fail(error_of(in.get()));
  if (!zip && !tar_gz) return fail("unknown archive type");

  // Entry paths are checked here and written below the destination's own path. Ownership
  // and extended attributes are not restored; a file in the way is unlinked first, so a
  // hard link made by reuse is never written through.
  int flags = ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_UNLINK | ARCHIVE_EXTRACT_SECURE_SYMLINKS;
  if (tar_gz) flags |= ARCHIVE_EXTRACT_TIME;
  Writer out(ar().archive_write_disk_new(), ar().archive_write_free);
  ar().archive_write_disk_set_options(out.get(), flags);
  const base::Fd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(fmt::format("{}: {}", root.string(), std::strerror(errno)));

  for (;;) {
    archive_entry* entry = nullptr;
    const int r = ar().archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail(error_of(in.get()));
    const char* raw = ar().archive_entry_pathname(entry);
    const std::string entry_name = raw ? raw : "";
    auto where = inside(entry_name);
    if (!where) {
      if (fs::path(entry_name).lexically_normal() == ".") continue;  // the archive's "./"
      return fail(fmt::format("entry \"{}\" lies outside the destination", entry_name));
    }
    if (const char* hard = ar().archive_entry_hardlink(entry)) {
      // Only a file unpacked before, reached through no link: a hard link to a link would
      // read that link's text from another folder.
      auto to = inside(hard);
      struct stat st {};
      const base::Fd target = to ? beneath(dir.get(), *to, O_PATH | O_NOFOLLOW, true) : base::Fd();
      if (target.get() < 0 || ::fstat(target.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(outside(entry_name));
      ar().archive_entry_set_hardlink(entry, (root / *to).c_str());
    }
    if (ar().archive_entry_filetype(entry) == AE_IFLNK) {
      const char* target = ar().archive_entry_symlink(entry);
      const fs::path t = target ? target : "";
      if (t.empty() || t.has_root_path() || !inside(where->parent_path() / t))
        return fail(outside(entry_name));
    }
    ar().archive_entry_set_pathname(entry, (root / *where).c_str());
    ar().archive_entry_set_perm(entry, ar().archive_entry_perm(entry) & 0777);
    if (ar().archive_write_header(out.get(), entry) < ARCHIVE_WARN)
      return fail(write_error_of(out.get()));
    for (;;) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      const int rb = ar().archive_read_data_block(in.get(), &block, &size, &offset);
      if (rb == ARCHIVE_EOF) break;
      if (rb < ARCHIVE_WARN) return fail(error_of(in.get()));
      // A write the disk refused (it is full) is only a warning to the writer.
      if (ar().archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_OK)
        return fail(write_error_of(out.get()));
    }
    if (ar().archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
      return fail(write_error_of(out.get()));
  }
  if (ar().archive_write_close(out.get()) < ARCHIVE_WARN) return fail(write_error_of(out.get()));
  return check_unpacked(root);
}

// Moves what was unpacked into the destination, merging folders and replacing files; a
// file named `last` (the program the component is found by) moves after all others.
[[nodiscard]] std::expected<void, std::string> merge(const fs::path& from, const fs::path& to,
                                                     std::string_view last) {
  std::vector<std::pair<fs::path, fs::path>> moves, final_moves;
  std::error_code ec;
  std::vector<std::pair<fs::path, fs::path>> folders = {{from, to}};
  while (!folders.empty()) {
    auto [src, dst] = folders.back();
    folders.pop_back();
    fs::create_directories(dst, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", dst.string(), ec.message()));
    for (fs::directory_iterator it(src, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path target = dst / it->path().filename();
      std::error_code tec;
      const bool dir = it->symlink_status(tec).type() == fs::file_type::directory;
      const auto there = fs::symlink_status(target, tec).type();
      if (dir && there == fs::file_type::directory) {
        folders.emplace_back(it->path(), target);
        continue;
      }
      if (there == fs::file_type::directory || (dir && fs::exists(fs::symlink_status(target, tec))))
        fs::remove_all(target, tec);
      (it->path().filename() == last ? final_moves : moves).emplace_back(it->path(), target);
    }
    if (ec) return std::unexpected(fmt::format("{}: {}", src.string(), ec.message()));
  }
  moves.insert(moves.end(), final_moves.begin(), final_moves.end());
  for (const auto& [src, dst] : moves) {
    fs::rename(src, dst, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", dst.string(), ec.message()));
  }
  return {};
}

}  // namespace

std::expected<void, Error> unpack(const Path& archive_path, const Path& destination,
                                  const std::string& name, std::string_view last) {
  const auto fail = [&](std::string reason) {
    return std::unexpected(Error::cannot_unpack(name, std::move(reason)));
  };
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return fail(fmt::format("{}: {}", destination.string(), ec.message()));
  // Links on the way to the destination are the user's; only links below it are suspect.
  const fs::path root = fs::canonical(destination, ec);
  if (ec) return fail(fmt::format("{}: {}", destination.string(), ec.message()));
  // Unpacked beside the destination first, so a failure or a crash halfway leaves nothing
  // half there, and a program is never found before everything it needs has arrived.
  const fs::path staging =
      root.parent_path() / ("." + root.filename().string() + "." + name + ".unpacking");
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  if (ec) return fail(fmt::format("{}: {}", staging.string(), ec.message()));
  auto done = extract(archive_path, staging, name);
  if (done) done = merge(staging, root, last);
  fs::remove_all(staging, ec);
  if (!done) return fail(std::move(done.error()));
  return {};
}

}  // namespace lumra::setup::fetch::detail
