#include "lumra/base/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>

#include "lumra/base/error.hpp"
#include "lumra/base/random.hpp"
#include "lumra/base/text.hpp"

namespace lumra::base {
namespace {

constexpr std::size_t kUniqueChars = 8;

std::string temp_prefix(const std::filesystem::path& path) {
  return "." + path.filename().string() + ".";
}

Error io_error(std::string_view what, const std::filesystem::path& p, int err) {
  return Error(std::string(what) + " " + p.string() + ": " + std::strerror(err));
}

bool write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Appends what is left of the file to `out`: 0, the read's errno, or EFBIG past `max`.
int read_to_end(int fd, std::string& out, std::size_t max) {
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (static_cast<std::size_t>(n) > max - std::min(max, out.size())) return EFBIG;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

class NotRegularCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "lumra-file"; }
  std::string message(int) const override { return "not a regular file"; }
};

std::string shown(const std::filesystem::path& path) {
  return text::make_valid_utf8(path.string());
}

std::string why(std::error_code code, std::size_t max_bytes) {
  if (code == std::errc::file_too_large) return fmt::format("larger than {} bytes", max_bytes);
  return code.message();
}

}  // namespace

std::expected<void, Error> write_file_atomic(const std::filesystem::path& path,
                                             std::string_view bytes,
                                             const AtomicWriteOptions& options) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::filesystem::path tmp =
      dir / (temp_prefix(path) + random_hex(kUniqueChars) + "." + options.temp_suffix);
  mode_t mode = options.private_file ? 0600 : 0644;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return std::unexpected(io_error("cannot create", tmp, errno));
  if (options.private_file) (void)::fchmod(fd, 0600);
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(io_error("cannot write", path, err));
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(io_error("cannot write", path, err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(io_error("cannot replace", path, err));
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

void remove_atomic_leftovers(const std::filesystem::path& path, const AtomicWriteOptions& options) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  const std::string prefix = temp_prefix(path);
  const std::string suffix = "." + options.temp_suffix;
  auto ours = [&](std::string_view name) {
    if (name.size() != prefix.size() + kUniqueChars + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
      return false;
    const std::string_view unique = name.substr(prefix.size(), kUniqueChars);
    return std::all_of(unique.begin(), unique.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  };
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (ours(name) && it->is_regular_file(ec) && !it->is_symlink(ec)) ::unlink(it->path().c_str());
  }
}

std::error_code not_regular_file_error() {
  static const NotRegularCategory category;
  return {1, category};
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<Fd, std::error_code> open_regular(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return std::unexpected(std::error_code(errno, std::generic_category()));
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular_file_error());
  return fd;
}

std::expected<std::string, std::error_code> read_regular(const std::filesystem::path& path,
                                                         std::size_t max_bytes) {
  LUMRA_TRY(fd, open_regular(path));
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0)
    return std::unexpected(std::error_code(errno, std::generic_category()));
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return std::unexpected(std::make_error_code(std::errc::file_too_large));
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  // The file may still grow while it is read.
  if (const int err = read_to_end(fd->get(), out, max_bytes); err != 0)
    return std::unexpected(std::error_code(err, std::generic_category()));
  return out;
}

std::expected<std::string, Error> read_file(const std::filesystem::path& path,
                                            std::size_t max_bytes) {
  auto bytes = read_regular(path, max_bytes);
  if (!bytes) return std::unexpected(Error(shown(path) + ": " + why(bytes.error(), max_bytes)));
  return std::move(*bytes);
}

std::expected<std::optional<std::string>, Error> read_regular_file(
    const std::filesystem::path& path, std::size_t max_bytes) {
  auto bytes = read_regular(path, max_bytes);
  if (!bytes && bytes.error() == std::errc::no_such_file_or_directory)
    return std::optional<std::string>();
  if (!bytes) return std::unexpected(Error(shown(path) + ": " + why(bytes.error(), max_bytes)));
  return std::optional<std::string>(std::move(*bytes));
}

std::expected<void, Error> rewrite_in_place(const std::filesystem::path& path,
                                            std::string_view bytes) {
  auto fail = [&](int err) { return std::unexpected(io_error("cannot write", path, err)); };
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644));
  // A FIFO that nobody reads refuses a non-blocking open at once (ENXIO).
  if (fd.get() < 0) return fail(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(Error(shown(path) + ": not a regular file"));
  if (::ftruncate(fd.get(), 0) != 0 || !write_all(fd.get(), bytes)) return fail(errno);
  return {};
}

}  // namespace lumra::base
