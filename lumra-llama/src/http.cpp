#include "http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>

namespace lumra::llama::http {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Easy {
  CURL* curl;
  curl_slist* headers = nullptr;
  Easy() : curl(curl_easy_init()) {}
  ~Easy() {
    curl_slist_free_all(headers);
    if (curl) curl_easy_cleanup(curl);
  }
};

struct Sink {
  Status status;
  std::string body;
  // Streaming only:
  const std::function<bool(std::string_view)>* on_line = nullptr;
  std::string pending;
  char error[CURL_ERROR_SIZE] = {};
  CURL* curl = nullptr;
  bool checked = false;
  bool stopped = false;
  bool not_ok = false;
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new status line (after a 100 Continue or a redirect) starts over.
    sink->status = {};
    std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      std::size_t sp2 = rest.find(' ');
      std::string_view reason = sp2 == std::string_view::npos ? "" : rest.substr(sp2 + 1);
      while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) {
        reason.remove_suffix(1);
      }
      sink->status.reason = std::string(reason);
    }
  }
  return size * n;
}

bool deliver(Sink& sink, std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!(*sink.on_line)(line)) {
    sink.stopped = true;
    return false;
  }
  return true;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t len = size * n;
  if (!sink->on_line) {
    sink->body.append(data, len);
    return len;
  }
  if (!sink->checked) {
    sink->checked = true;
    long code = 0;
    curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &code);
    sink->not_ok = code != 200;
  }
  if (sink->not_ok) return 0;
  sink->pending.append(data, len);
  std::size_t start = 0;
  for (std::size_t nl; (nl = sink->pending.find('\n', start)) != std::string::npos;
       start = nl + 1) {
    if (!deliver(*sink, std::string_view(sink->pending).substr(start, nl - start))) return 0;
  }
  sink->pending.erase(0, start);
  return len;
}

std::expected<CURLcode, std::string> perform(Easy& e, const Request& r, Sink& sink) {
  global_init();
  if (!e.curl) return std::unexpected(std::string("cannot make an HTTP handle"));
  CURL* c = e.curl;
  curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(r.timeout).count();
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(ms > 0 ? ms : 1));
  for (const auto& h : r.headers) e.headers = curl_slist_append(e.headers, h.c_str());
  if (r.post) {
    e.headers = curl_slist_append(e.headers, "Content-Type: application/json");
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
  }
  // No "Expect: 100-continue" round trip for larger bodies.
  e.headers = curl_slist_append(e.headers, "Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, e.headers);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, sink.error);
  CURLcode rc = curl_easy_perform(c);
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  sink.status.code = code;
  return rc;
}

// The library's detailed words ("Operation timed out after 20001 milliseconds ...")
// when it has them.
std::string failure(const Sink& sink, CURLcode rc) {
  if (sink.error[0]) return sink.error;
  return curl_easy_strerror(rc);
}

}  // namespace

std::string Status::text() const {
  if (reason.empty()) return fmt::format("{}", code);
  return fmt::format("{} {}", code, reason);
}

std::expected<Response, std::string> send(const Request& request) {
  Easy e;
  Sink sink;
  auto rc = perform(e, request, sink);
  if (!rc) return std::unexpected(rc.error());
  if (*rc != CURLE_OK) return std::unexpected(failure(sink, *rc));
  return Response{sink.status, std::move(sink.body)};
}

std::expected<Streamed, std::string> stream_lines(
    const Request& request, const std::function<bool(std::string_view)>& on_line) {
  Easy e;
  Sink sink;
  // Lines are read only from a 200 answer; anything else ends at its first byte.
  sink.on_line = &on_line;
  sink.curl = e.curl;
  if (e.curl) curl_easy_setopt(e.curl, CURLOPT_BUFFERSIZE, 8192L);
  auto rc = perform(e, request, sink);
  if (!rc) return std::unexpected(rc.error());
  if (sink.stopped) return Streamed{sink.status, StreamEnd::Stopped};
  if (sink.not_ok || (*rc == CURLE_OK && sink.status.code != 200)) {
    return Streamed{sink.status, StreamEnd::Finished};
  }
  if (*rc != CURLE_OK) return std::unexpected(failure(sink, *rc));
  if (!sink.pending.empty() && !deliver(sink, sink.pending)) {
    return Streamed{sink.status, StreamEnd::Stopped};
  }
  return Streamed{sink.status, StreamEnd::Finished};
}

}  // namespace lumra::llama::http
