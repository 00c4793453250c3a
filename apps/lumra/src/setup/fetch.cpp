#include "setup/fetch.hpp"

#include <openssl/evp.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "lumra/base/atomic_file.hpp"
#include "setup/fetch_parts.hpp"

namespace fs = std::filesystem;

namespace lumra::setup::fetch {

using detail::kPiece;
using detail::kReportEvery;
using detail::Meter;
using detail::Totals;

std::string_view phase_text(Phase phase) {
  switch (phase) {
    case Phase::Check:
      return "check";
    case Phase::Reuse:
      return "reuse";
    case Phase::Download:
      return "download";
    case Phase::Unpack:
      return "unpack";
  }
  return "check";
}

Error Error::io(const fs::path& path, std::error_code code) {
  Error e(Kind::Io, path.string(), code.message());
  e.code_ = code;
  return e;
}

Error io_err(const fs::path& path, std::error_code code) { return Error::io(path, code); }

std::string Error::message() const {
  switch (kind_) {
    case Kind::Cancelled:
      return "cancelled";
    case Kind::Io:
      return subject_ + ": " + reason_;
    case Kind::DownloadFailed:
      return fmt::format("download failed: {}: {}", subject_, reason_);
    case Kind::ChecksumMismatch:
      return fmt::format("checksum mismatch: {}", subject_);
    case Kind::CannotUnpack:
      return fmt::format("cannot unpack {}: {}", subject_, reason_);
  }
  return {};
}

fs::path part_path(const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty()) return path / ".part";
  fs::path out = path;
  out.replace_filename(name.string() + ".part");
  return out;
}

std::optional<std::uint64_t> available_space(const fs::path& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) p = path;
  while (!fs::exists(fs::status(p, ec))) {
    fs::path up = p.parent_path();
    if (up.empty() || up == p) return std::nullopt;
    p = std::move(up);
  }
  struct statvfs st {};
  if (::statvfs(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

namespace detail {

void Meter::report(std::uint64_t position, bool final) {
  totals.done = before + position;
  if (final || position < last || position >= last + kReportEvery) {
    last = position;
    if (progress) progress(Progress{name, totals.done, totals.to_do, totals.phase});
  }
}

std::expected<std::string, Error> sha256(const Path& path, const std::atomic<bool>& cancel,
                                         const HashReport& report) {
  auto file = base::open_regular(path);
  if (!file) return std::unexpected(io_err(path, file.error()));
  const int fd = file->get();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::unique_ptr<char[]> buf(new char[kPiece]);
  std::uint64_t total = 0;
  std::optional<Error> error;
  for (;;) {
    if (cancel.load()) {
      error = Error::cancelled();
      break;
    }
    const ssize_t n = ::read(fd, buf.get(), kPiece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = io_err(path, std::error_code(errno, std::generic_category()));
      break;
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.get(), static_cast<std::size_t>(n));
    total += static_cast<std::uint64_t>(n);
    if (report) report(total, false);
  }
  if (error) return std::unexpected(std::move(*error));
  if (report) report(total, true);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (unsigned i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

}  // namespace detail

namespace {

struct Job {
  fs::path target;
  const FileSpec* file = nullptr;
  bool in_place = false;
};

bool in_place(const fs::path& p, std::uint64_t size) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return false;
  const auto length = fs::file_size(p, ec);
  return !ec && length == size;
}

std::uint64_t length_of(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

[[nodiscard]] std::expected<void, Error> make_parents(const fs::path& target) {
  std::error_code ec;
  const fs::path parent = target.parent_path();
  if (!parent.empty()) fs::create_directories(parent, ec);
  if (ec) return std::unexpected(io_err(parent, ec));
  return {};
}

[[nodiscard]] std::expected<void, Error> remove_file(const fs::path& p) {
  std::error_code ec;
  if (!fs::remove(p, ec) && ec) return std::unexpected(io_err(p, ec));
  return {};
}

class Installer {
 public:
  Installer(const fs::path& models, const std::vector<const Component*>& components,
            const std::vector<fs::path>& reuse, const std::atomic<bool>& cancel,
            const ProgressFn& progress, const Options& options)
      : models_(models),
        reuse_(reuse),
        cancel_(cancel),
        progress_(progress),
        options_(options),
        clock_(options.clock ? *options.clock : base::real_clock()) {
    build_jobs(components);
  }

  std::expected<Counts, Error> run() {
    LUMRA_TRY(checked, check());
    if (!remaining_.empty()) {
      LUMRA_TRY(reused, reuse());
      if (!remaining_.empty()) {
        LUMRA_TRY(downloaded, download());
      }
    }
    LUMRA_TRY(unpacked, unpack());
    return counts_;
  }

 private:
  void build_jobs(const std::vector<const Component*>& components) {
    for (const Component* c : components)
      if (!(c->unpack && c->locate(models_))) kept_.push_back(c);
    for (const Component* c : kept_) {
      const fs::path folder = models_ / c->dir;
      for (const FileSpec& f : c->files) {
        if (f.unpacks_to && f.present(folder)) continue;
        Job j;
        j.target = c->unpack ? models_ / f.name : folder / f.name;
        j.file = &f;
        j.in_place = in_place(j.target, f.size);
        jobs_.push_back(std::move(j));
      }
    }
  }

  void report(std::string name, std::uint64_t done, std::uint64_t total, Phase phase) const {
    if (progress_) progress_(Progress{std::move(name), done, total, phase});
  }

  std::expected<void, Error> check() {
    Totals totals;
    for (const Job& j : jobs_)
      if (j.in_place) totals.to_do += j.file->size;
    for (const Job& j : jobs_) {
      if (!j.in_place) {
        remaining_.push_back(&j);
        continue;
      }
      Meter meter{totals, progress_, j.file->name, totals.done};
      LUMRA_TRY(digest, detail::sha256(j.target, cancel_, [&](std::uint64_t pos, bool final) {
                  meter.report(pos, final);
                }));
      if (*digest == j.file->sha256) {
        ++counts_.verified;
        continue;
      }
      LUMRA_TRY(removed, remove_file(j.target));
      remaining_.push_back(&j);
    }
    return {};
  }

  // Every file of a wanted size below the folder, in path order.
  void walk(const fs::path& folder, unsigned depth, const std::set<std::uint64_t>& sizes) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return;
    std::vector<fs::directory_entry> entries;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      entries.push_back(*it);
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path() < b.path(); });
    for (const auto& entry : entries) {
      std::error_code tec;
      const auto own = entry.symlink_status(tec);
      if (tec) continue;
      if (own.type() == fs::file_type::directory) {
        if (depth > 0) walk(entry.path(), depth - 1, sizes);
        continue;
      }
      if (entry.path().extension() == ".part") continue;
      if (!fs::is_regular_file(entry.path(), tec)) continue;
      const auto length = fs::file_size(entry.path(), tec);
      if (tec || !sizes.contains(length)) continue;
      auto& paths = index_[length];
      if (std::find(paths.begin(), paths.end(), entry.path()) == paths.end())
        paths.push_back(entry.path());
    }
  }

  [[nodiscard]] std::expected<void, Error> reuse() {
    std::set<std::uint64_t> sizes;
    for (const Job* j : remaining_) sizes.insert(j->file->size);
    walk(models_, 6, sizes);
    for (const fs::path& p : reuse_) walk(p, 6, sizes);

    std::vector<const Job*> still;
    for (const Job* j : remaining_) {
      LUMRA_TRY(done, reuse_one(*j));
      if (!*done) still.push_back(j);
    }
    remaining_ = std::move(still);
    return {};
  }

  [[nodiscard]] std::expected<bool, Error> reuse_one(const Job& j) {
    for (const fs::path& candidate : index_[j.file->size]) {
      if (candidate == j.target) continue;
      auto cached = digests_.find(candidate);
      if (cached == digests_.end()) {
        Totals totals{j.file->size, 0, Phase::Check};
        Meter meter{totals, progress_, j.file->name, 0};
        auto digest = detail::sha256(
            candidate, cancel_, [&](std::uint64_t pos, bool final) { meter.report(pos, final); });
        if (!digest) {
          if (digest.error().kind() == Error::Kind::Cancelled)
            return std::unexpected(std::move(digest.error()));
          continue;  // unreadable: passed over
        }
        cached = digests_.emplace(candidate, std::move(*digest)).first;
      }
      if (cached->second != j.file->sha256) continue;

      report(j.file->name, 0, j.file->size, Phase::Reuse);
      std::error_code ec;
      const fs::path source = fs::canonical(candidate, ec);
      if (ec) return std::unexpected(io_err(candidate, ec));
      LUMRA_TRY(parents, make_parents(j.target));
      // A wrong-sized file in the way would make the link fail and cost a copy.
      if (fs::is_regular_file(fs::symlink_status(j.target, ec))) fs::remove(j.target, ec);
      fs::create_hard_link(source, j.target, ec);
      if (ec) {
        const fs::path part = part_path(j.target);
        fs::copy_file(source, part, fs::copy_options::overwrite_existing, ec);
        if (ec) return std::unexpected(io_err(part, ec));
        fs::rename(part, j.target, ec);
        if (ec) return std::unexpected(io_err(j.target, ec));
      }
      ++counts_.reused;
      return true;
    }
    return false;
  }

  [[nodiscard]] std::expected<void, Error> pause_between_attempts() const {
    for (int i = 0; i < 20; ++i) {
      if (cancel_.load()) return std::unexpected(Error::cancelled());
      clock_.sleep_for(std::chrono::milliseconds(100));
    }
    if (cancel_.load()) return std::unexpected(Error::cancelled());
    return {};
  }

  [[nodiscard]] std::expected<void, Error> download() {
    detail::Downloader client(options_);
    std::uint64_t to_do = 0;
    for (const Job* j : remaining_) to_do += j->file->size;
    std::uint64_t before = 0;
    for (const Job* j : remaining_) {
      const FileSpec& f = *j->file;
      // A folder store's files come by reuse alone: one still wanted there is not the
      // file its manifest describes.
      const std::string source = f.source();
      if (!source.starts_with("https://") && !source.starts_with("http://"))
        return std::unexpected(Error::checksum_mismatch(f.name));
      LUMRA_TRY(parents, make_parents(j->target));
      if (cancel_.load()) return std::unexpected(Error::cancelled());
      const fs::path part = part_path(j->target);
      int attempts = 0;
      std::uint64_t last = 0;
      const auto on_write = [&](std::uint64_t position) {
        if (position >= last + kReportEvery || position < last) {
          last = position;
          report(f.name, before + position, to_do, Phase::Download);
        }
      };
      for (;;) {
        const std::uint64_t length = length_of(part);
        if (length == f.size) {
          before += f.size;
          report(f.name, before, to_do, Phase::Download);
          LUMRA_TRY(digest, detail::sha256(part, cancel_, {}));
          if (*digest == f.sha256) {
            std::error_code ec;
            fs::rename(part, j->target, ec);
            if (ec) return std::unexpected(io_err(j->target, ec));
            ++counts_.downloaded;
            break;
          }
          LUMRA_TRY(removed, remove_file(part));
          return std::unexpected(Error::checksum_mismatch(f.name));
        }
        if (length > f.size) {
          LUMRA_TRY(removed, remove_file(part));
          if (cancel_.load()) return std::unexpected(Error::cancelled());
          continue;
        }
        if (cancel_.load()) return std::unexpected(Error::cancelled());
        auto got = client.attempt(f, part, length, cancel_, on_write);
        if (got) continue;
        if (got.error().kind() != Error::Kind::DownloadFailed)
          return std::unexpected(std::move(got.error()));
        if (cancel_.load()) return std::unexpected(Error::cancelled());
        if (++attempts >= 4) return std::unexpected(std::move(got.error()));
        LUMRA_TRY(paused, pause_between_attempts());
      }
    }
    return {};
  }

  std::expected<void, Error> unpack() {
    for (const Component* c : kept_) {
      const fs::path destination = models_ / c->dir;
      for (const FileSpec& f : c->files) {
        fs::path archive;
        if (c->unpack) {
          archive = models_ / f.name;
        } else {
          if (!f.unpacks_to) continue;
          archive = destination / f.name;
          std::error_code ec;
          if (!fs::is_regular_file(fs::symlink_status(archive, ec))) continue;
        }
        report(f.name, 0, f.size, Phase::Unpack);
        LUMRA_TRY(done, detail::unpack(archive, destination, f.name, c->executable.value_or("")));
        LUMRA_TRY(removed, remove_file(archive));
      }
    }
    return {};
  }

  const fs::path& models_;
  const std::vector<fs::path>& reuse_;
  const std::atomic<bool>& cancel_;
  const ProgressFn& progress_;
  const Options& options_;
  const base::Clock& clock_;

  std::vector<const Component*> kept_;
  std::vector<Job> jobs_;
  std::vector<const Job*> remaining_;
  std::map<std::uint64_t, std::vector<fs::path>> index_;
  std::map<fs::path, std::string> digests_;
  Counts counts_;
};

}  // namespace

std::expected<Counts, Error> install(const fs::path& models,
                                     const std::vector<const Component*>& components,
                                     const std::vector<fs::path>& reuse,
                                     const std::atomic<bool>& cancel, const ProgressFn& progress,
                                     const Options& options) {
  Installer installer(models, components, reuse, cancel, progress, options);
  return installer.run();
}

}  // namespace lumra::setup::fetch
