#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>

#include "lumra/base/version.hpp"
#include "lumra/platform/net/curl.hpp"
#include "setup/fetch_parts.hpp"
#include "setup/words.hpp"

namespace lumra::setup::fetch::detail {

namespace {

using platform::net::Curl;

// Reached only once an attempt found the library.
const Curl& cu() { return **platform::net::curl(); }

// An unsigned decimal number with an optional leading "+", the whole text.
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool visible_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// The partial download, opened for appending: only a regular file of ours, reached through
// no link and linked nowhere else, so model bytes never land in a file planted there.
[[nodiscard]] std::expected<int, std::error_code> open_part(const Path& part, bool fresh) {
  const int fd = ::open(part.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(last_error());
  struct stat st {};
  std::error_code refused;
  if (::fstat(fd, &st) != 0)
    refused = last_error();
  else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1)
    refused = std::make_error_code(std::errc::operation_not_permitted);
  else if (fresh && ::ftruncate(fd, 0) != 0)
    refused = last_error();
  if (refused) {
    ::close(fd);
    return std::unexpected(refused);
  }
  return fd;
}

}  // namespace

bool content_range_fits(std::string_view value, std::uint64_t length, std::uint64_t size) {
  if (!visible_ascii(value) || !value.starts_with("bytes ")) return false;
  value.remove_prefix(6);
  const std::size_t dash = value.find('-');
  const std::size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
    return false;
  auto first = number(value.substr(0, dash));
  auto last = number(value.substr(dash + 1, slash - dash - 1));
  auto complete = number(value.substr(slash + 1));
  return first && last && complete && *first == length && *last >= length && *last < size &&
         *complete == size;
}

struct Downloader::Impl {
  Options options;
  CURL* easy = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
};

namespace {

// One request: the answer's head decides where its body goes.
struct Attempt {
  Attempt(Downloader::Impl& d_, const FileSpec& file_, const Path& part_, std::uint64_t length_,
          const std::atomic<bool>& cancel_, const std::function<void(std::uint64_t)>& report_)
      : d(d_), file(file_), part(part_), length(length_), cancel(cancel_), report(report_) {}
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;

  Downloader::Impl& d;
  const FileSpec& file;
  const Path& part;
  std::uint64_t length;
  const std::atomic<bool>& cancel;
  const std::function<void(std::uint64_t)>& report;

  std::optional<std::string> content_range;
  bool decided = false;
  int fd = -1;
  std::uint64_t position = 0;
  std::optional<Error> error;

  ~Attempt() { close_file(); }

  void close_file() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  Error failed(std::string reason) const {
    return Error::download_failed(file.source(), std::move(reason));
  }

  // Called once the head has arrived (at the first body bytes, or after an empty body).
  void decide() {
    decided = true;
    if (cancel.load()) return void(error = Error::cancelled());
    long status = 0;
    cu().curl_easy_getinfo(d.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status == 200 || status == 206) {
      if (status == 206 &&
          (!content_range || !content_range_fits(*content_range, length, file.size)))
        return void(error = failed("invalid Content-Range for model download"));
      auto opened = open_part(part, status == 200);
      if (!opened) return void(error = io_err(part, opened.error()));
      fd = *opened;
      position = status == 200 ? 0 : length;
    } else if (status == 416) {
      std::error_code ec;
      if (length > 0 && !std::filesystem::remove(part, ec) && ec)
        return void(error = io_err(part, ec));
      error = failed("HTTP 416: restarting model download");
    } else {
      error = failed("HTTP " + std::to_string(status));
    }
  }

  bool write(const char* data, std::size_t n) {
    if (!decided) decide();
    if (error) return false;
    if (cancel.load()) return (error = Error::cancelled()), false;
    if (position + n > file.size) {
      close_file();
      std::error_code ec;
      std::filesystem::remove(part, ec);
      error = ec ? io_err(part, ec) : Error::checksum_mismatch(file.name);
      return false;
    }
    for (std::size_t off = 0; off < n;) {
      const ssize_t w = ::write(fd, data + off, n - off);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return (error = io_err(part, last_error())), false;
      off += static_cast<std::size_t>(w);
    }
    position += n;
    report(position);
    return true;
  }

  static std::size_t on_body(char* data, std::size_t, std::size_t n, void* self) {
    return static_cast<Attempt*>(self)->write(data, n) ? n : 0;
  }

  static std::size_t on_header(char* data, std::size_t, std::size_t n, void* self) {
    auto* a = static_cast<Attempt*>(self);
    std::string_view line(data, n);
    while (line.ends_with('\n') || line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      a->content_range.reset();  // each answer of a redirect chain has its own head
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      if (ascii_iequal(line.substr(0, colon), "content-range")) {
        std::string_view v = line.substr(colon + 1);
        while (v.starts_with(' ') || v.starts_with('\t')) v.remove_prefix(1);
        while (v.ends_with(' ') || v.ends_with('\t')) v.remove_suffix(1);
        a->content_range = std::string(v);
      }
    }
    return n;
  }

  // Lets a raised cancel flag end a transfer that is waiting for bytes.
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Attempt*>(self)->cancel.load() ? 1 : 0;
  }
};

}  // namespace

Downloader::Downloader(const Options& options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
}

Downloader::~Downloader() {
  if (impl_->easy) cu().curl_easy_cleanup(impl_->easy);
}

std::expected<void, Error> Downloader::attempt(const FileSpec& file, const Path& part,
                                               std::uint64_t length,
                                               const std::atomic<bool>& cancel,
                                               const std::function<void(std::uint64_t)>& report) {
  Impl& d = *impl_;
  const std::string url = file.source();
  if (auto lib = platform::net::curl(); !lib)
    return std::unexpected(Error::download_failed(url, lib.error().message()));
  if (!d.easy) d.easy = cu().curl_easy_init();
  if (!d.easy) return std::unexpected(Error::download_failed(url, "no HTTP client"));
  Attempt a(d, file, part, length, cancel, report);
  CURL* e = d.easy;
  cu().curl_easy_reset(e);
  static const std::string agent = "lumra/" + std::string(base::kVersion);
  cu().curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  cu().curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  cu().curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
  cu().curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  cu().curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  cu().curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  cu().curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  cu().curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  cu().curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT,
                        static_cast<long>(d.options.connect_timeout.count()));
  // No limit on a whole transfer; a stall of the stall time ends it.
  cu().curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  cu().curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                        static_cast<long>(d.options.stall_timeout.count()));
  cu().curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  cu().curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_blob blob{};
  if (!d.options.ca_pem.empty()) {
    blob = curl_blob{d.options.ca_pem.data(), d.options.ca_pem.size(), CURL_BLOB_COPY};
    cu().curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  }
  cu().curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(kPiece));
  const std::string range = std::to_string(length) + "-";
  if (length > 0) cu().curl_easy_setopt(e, CURLOPT_RANGE, range.c_str());
  d.errbuf[0] = '\0';
  cu().curl_easy_setopt(e, CURLOPT_ERRORBUFFER, d.errbuf);
  cu().curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Attempt::on_body);
  cu().curl_easy_setopt(e, CURLOPT_WRITEDATA, &a);
  cu().curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Attempt::on_header);
  cu().curl_easy_setopt(e, CURLOPT_HEADERDATA, &a);
  cu().curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  cu().curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Attempt::on_progress);
  cu().curl_easy_setopt(e, CURLOPT_XFERINFODATA, &a);

  const CURLcode rc = cu().curl_easy_perform(e);
  if (a.error) return std::unexpected(std::move(*a.error));
  if (rc == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(Error::cancelled());
  if (rc != CURLE_OK) {
    std::string text = d.errbuf[0] ? d.errbuf : cu().curl_easy_strerror(rc);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return std::unexpected(Error::download_failed(url, std::move(text)));
  }
  if (!a.decided) a.decide();
  if (a.error) return std::unexpected(std::move(*a.error));
  a.close_file();
  if (a.position < file.size)
    return std::unexpected(a.failed("model response ended before the expected size"));
  return {};
}

}  // namespace lumra::setup::fetch::detail
