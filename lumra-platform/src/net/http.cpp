#include "lumra/platform/net/http.hpp"

#include "lumra/platform/net/curl.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace lumra::platform::net::http {

namespace {

constexpr std::size_t kHeldBody = 64 * 1024;  // beyond this the transfer pauses
constexpr std::size_t kPooled = 8;

// Reached only once a request or a parse found the library.
const Curl& cu() { return **curl(); }

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

struct Handles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

// The multi handle of a pair keeps its connections for the next transfer.
struct Agent::Pool {
  Limits limits;
  std::mutex mu;
  std::vector<Handles> idle;

  Handles take() {
    {
      std::lock_guard lk(mu);
      if (!idle.empty()) {
        Handles h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    return Handles{cu().curl_multi_init(), cu().curl_easy_init()};
  }
  void give_back(Handles h) {
    std::unique_lock lk(mu);
    if (idle.size() < kPooled) {
      idle.push_back(h);
      return;
    }
    lk.unlock();
    cu().curl_multi_cleanup(h.multi);
    cu().curl_easy_cleanup(h.easy);
  }
  ~Pool() {
    for (Handles h : idle) {
      cu().curl_multi_cleanup(h.multi);
      cu().curl_easy_cleanup(h.easy);
    }
  }
};

struct Transfer {
  std::shared_ptr<Agent::Pool> pool;
  Handles h;
  bool added = false;
  curl_slist* headers = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::string reason;
  std::string body;  // received, not yet read
  bool paused = false;
  bool head_done = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  std::stop_token stop;

  ~Transfer() {
    if (h.multi && h.easy) {
      if (added) cu().curl_multi_remove_handle(h.multi, h.easy);
      // A transfer cut short leaves its connection unusable; curl drops it on removal.
      cu().curl_easy_reset(h.easy);
      pool->give_back(h);
    } else {
      if (h.multi) cu().curl_multi_cleanup(h.multi);
      if (h.easy) cu().curl_easy_cleanup(h.easy);
    }
    if (headers) cu().curl_slist_free_all(headers);
  }

  std::string error_text() const {
    std::string s = errbuf[0] ? std::string(errbuf) : std::string(cu().curl_easy_strerror(result));
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    // A limit reached while still connecting reads "Connection timeout after …" or
    // "Connection time-out": callers tell a time-out by "timed out", whichever phase it hit.
    if (result == CURLE_OPERATION_TIMEDOUT && s.find("timed out") == std::string::npos)
      s = "timed out: " + s;
    return s;
  }

  // One round of work, waiting at most `wait` for the socket.
  void pump(std::chrono::milliseconds wait, bool for_head) {
    int running = 0;
    cu().curl_multi_perform(h.multi, &running);
    int left = 0;
    while (CURLMsg* m = cu().curl_multi_info_read(h.multi, &left)) {
      if (m->msg == CURLMSG_DONE) {
        done = true;
        result = m->data.result;
      }
    }
    if (done || (for_head ? head_done : !body.empty())) return;
    cu().curl_multi_poll(h.multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }

  static std::size_t on_body(char* data, std::size_t, std::size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    if (t->body.size() >= kHeldBody) {
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t->body.append(data, n);
    return n;
  }

  static std::size_t on_header(char* data, std::size_t, std::size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
      // A new status line (after a 100 Continue) starts over.
      t->reason.clear();
      if (const std::size_t sp = line.find(' '); sp != std::string_view::npos) {
        const std::string_view rest = line.substr(sp + 1);
        const std::size_t sp2 = rest.find(' ');
        std::string_view reason = sp2 == std::string_view::npos ? "" : rest.substr(sp2 + 1);
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) {
          reason.remove_suffix(1);
        }
        t->reason = std::string(reason);
      }
    } else if (n <= 2 && (n == 0 || data[0] == '\r' || data[0] == '\n')) {
      long code = 0;
      cu().curl_easy_getinfo(t->h.easy, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200) t->head_done = true;
    }
    return n;
  }
};

Answer::Answer(std::unique_ptr<Transfer> t, unsigned status) : t_(std::move(t)), status_(status) {}
Answer::Answer(Answer&&) noexcept = default;
Answer& Answer::operator=(Answer&&) noexcept = default;
Answer::~Answer() = default;

const std::string& Answer::reason() const { return t_->reason; }

std::expected<std::size_t, std::string> Answer::read(std::span<char> buf) {
  if (buf.empty()) return 0;
  Transfer& t = *t_;
  while (t.body.empty() && !t.done) {
    if (t.stop.stop_requested()) return std::unexpected("stopped");
    t.pump(std::chrono::milliseconds(100), false);
  }
  if (!t.body.empty()) {
    std::size_t n = std::min(buf.size(), t.body.size());
    std::memcpy(buf.data(), t.body.data(), n);
    t.body.erase(0, n);
    if (t.paused && t.body.size() < kHeldBody) {
      t.paused = false;
      cu().curl_easy_pause(t.h.easy, CURLPAUSE_CONT);
    }
    return n;
  }
  if (t.result != CURLE_OK) return std::unexpected(t.error_text());
  return 0;
}

std::optional<std::uint64_t> Answer::announced_size() const {
  curl_off_t n = -1;
  if (cu().curl_easy_getinfo(t_->h.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &n) != CURLE_OK ||
      n < 0)
    return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

std::expected<std::string, std::string> Answer::read_all(std::size_t most) {
  const auto too_long = [&] {
    return std::unexpected("the answer is longer than " + std::to_string(most) + " bytes");
  };
  if (announced_size().value_or(0) > most) return too_long();
  std::string out;
  char buf[8192];
  for (;;) {
    auto n = read(buf);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) return out;
    if (*n > most - out.size()) return too_long();
    out.append(buf, *n);
  }
}

std::expected<bool, std::string> Answer::read_lines(
    const std::function<bool(std::string_view)>& on_line) {
  std::string pending;
  const auto deliver = [&](std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    return on_line(line);
  };
  char buf[8192];
  for (;;) {
    auto n = read(buf);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) break;
    // Only the new bytes can hold a line feed: an unended line is never searched again.
    std::size_t from = pending.size();
    pending.append(buf, *n);
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', from)) != std::string::npos; from = start) {
      if (!deliver(std::string_view(pending).substr(start, nl - start))) return false;
      start = nl + 1;
    }
    pending.erase(0, start);
    if (pending.size() > kLongestLine)
      return std::unexpected("a line of the answer is longer than " + std::to_string(kLongestLine) +
                             " bytes");
  }
  if (!pending.empty() && !deliver(pending)) return false;
  return true;
}

Agent::Agent(Limits limits) : pool_(std::make_shared<Pool>()) { pool_->limits = std::move(limits); }

const Limits& Agent::limits() const { return pool_->limits; }

namespace {

[[nodiscard]] std::expected<std::unique_ptr<Transfer>, std::string> begin(
    const std::shared_ptr<Agent::Pool>& pool, const std::string& url,
    const std::vector<std::string>& headers) {
  if (auto lib = curl(); !lib) return std::unexpected(lib.error().message());
  auto t = std::make_unique<Transfer>();
  t->pool = pool;
  t->h = pool->take();
  if (!t->h.multi || !t->h.easy) return std::unexpected("no HTTP client");
  cu().curl_easy_setopt(t->h.easy, CURLOPT_URL, url.c_str());
  for (const std::string& h : headers) t->headers = cu().curl_slist_append(t->headers, h.c_str());
  return t;
}

[[nodiscard]] std::expected<Answer, std::string> perform(std::unique_ptr<Transfer> t,
                                                         const Limits& limits) {
  CURL* e = t->h.easy;
  cu().curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  cu().curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  cu().curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  if (limits.connect) {
    cu().curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect->count()));
  }
  cu().curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  if (limits.direct) {
    cu().curl_easy_setopt(e, CURLOPT_PROXY, "");
    cu().curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  }
  cu().curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  cu().curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  cu().curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  cu().curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  cu().curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  cu().curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  cu().curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!limits.ca_pem.empty()) {
    curl_blob blob{const_cast<char*>(limits.ca_pem.data()), limits.ca_pem.size(), CURL_BLOB_COPY};
    cu().curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  }
  if (t->headers) cu().curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
  if (cu().curl_multi_add_handle(t->h.multi, e) != CURLM_OK)
    return std::unexpected("no HTTP client");
  t->added = true;
  t->stop = limits.stop;

  auto start = std::chrono::steady_clock::now();
  while (!t->head_done && !t->done) {
    if (limits.stop.stop_requested()) return std::unexpected("stopped");
    if (limits.head && std::chrono::steady_clock::now() - start >= *limits.head)
      return std::unexpected("timed out waiting for the answer");
    t->pump(std::chrono::milliseconds(50), true);
  }
  if (!t->head_done) return std::unexpected(t->error_text());
  long code = 0;
  cu().curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
  return Answer(std::move(t), static_cast<unsigned>(code));
}

}  // namespace

std::expected<Answer, std::string> Agent::post(const std::string& url,
                                               const std::vector<std::string>& headers,
                                               std::string_view body) const {
  auto t = begin(pool_, url, headers);
  if (!t) return std::unexpected(std::move(t.error()));
  CURL* e = (*t)->h.easy;
  cu().curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  cu().curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, body.data());
  // Without this curl waits for a "100 Continue" before sending a large body.
  (*t)->headers = cu().curl_slist_append((*t)->headers, "Expect:");
  return perform(std::move(*t), pool_->limits);
}

std::expected<Answer, std::string> Agent::get(const std::string& url,
                                              const std::vector<std::string>& headers) const {
  auto t = begin(pool_, url, headers);
  if (!t) return std::unexpected(std::move(t.error()));
  cu().curl_easy_setopt((*t)->h.easy, CURLOPT_HTTPGET, 1L);
  return perform(std::move(*t), pool_->limits);
}

std::optional<Url> parse_url(const std::string& text) {
  if (!curl()) return std::nullopt;
  CURLU* u = cu().curl_url();
  if (!u) return std::nullopt;
  std::optional<Url> out;
  CURLUcode rc = cu().curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc == CURLUE_NO_HOST) {
    // Still a URL, only without a host: the caller says so in its own words.
    std::size_t colon = text.find("://");
    if (colon != std::string::npos && colon > 0) {
      Url url;
      url.scheme = lower(text.substr(0, colon));
      url.target = "/";
      out = std::move(url);
    }
  } else if (rc == CURLUE_OK) {
    Url url;
    char* part = nullptr;
    if (cu().curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
      url.scheme = part;
      cu().curl_free(part);
    }
    part = nullptr;
    if (cu().curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
      url.host = part;
      cu().curl_free(part);
      if (url.host.size() >= 2 && url.host.front() == '[' && url.host.back() == ']')
        url.host = url.host.substr(1, url.host.size() - 2);
    }
    part = nullptr;
    if (cu().curl_url_get(u, CURLUPART_PORT, &part, 0) == CURLUE_OK) {
      url.port = static_cast<std::uint16_t>(std::stoul(part));
      cu().curl_free(part);
    }
    part = nullptr;
    if (cu().curl_url_get(u, CURLUPART_PATH, &part, 0) == CURLUE_OK) {
      url.target = part;
      cu().curl_free(part);
    }
    part = nullptr;
    if (cu().curl_url_get(u, CURLUPART_QUERY, &part, 0) == CURLUE_OK) {
      url.target += "?";
      url.target += part;
      cu().curl_free(part);
    }
    if (url.target.empty() || url.target.front() != '/') url.target.insert(0, "/");
    url.scheme = lower(std::move(url.scheme));
    out = std::move(url);
  }
  cu().curl_url_cleanup(u);
  return out;
}

bool is_loopback_host(std::string_view host) {
  const std::string h = lower(std::string(host));
  if (h == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

}  // namespace lumra::platform::net::http
