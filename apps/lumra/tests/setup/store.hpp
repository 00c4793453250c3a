#pragma once

// A model store of the tests' own on the loopback HTTPS server: it serves the files it is
// given with range requests, and misbehaves on request (cut bodies, error statuses,
// wrong ranges, stalls), recording every request it saw.

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lumra/testing/loopback_server.hpp"

namespace lumra::setup::test {

struct Fault {
  enum class Kind {
    Status,        // answers `status` with a short body
    Cut,           // announces the whole answer, sends `bytes` of it, closes
    Short,         // announces and sends only `bytes`: a well-formed answer that is too short
    Long,          // sends the file and `bytes` more
    IgnoreRange,   // answers 200 with the whole file
    RangeFrom,     // a 206 whose range starts at `bytes`
    RangeOf,       // a 206 that names `bytes` as the complete length
    RangeMissing,  // a 206 without "Content-Range"
    Stall,         // sends the head, then nothing for `millis`
    Pause,         // announces the whole answer, sends `bytes`, then nothing for `millis`
  };
  Kind kind = Kind::Status;
  unsigned status = 500;
  std::uint64_t bytes = 0;
  std::chrono::milliseconds millis{0};
};

struct Seen {
  std::string path;
  std::string range;  // the "Range" header, empty without one
  std::string agent;
};

class Store {
 public:
  Store()
      : server_({.tls = true, .http = [this](testing::HttpExchange& ex) { serve(ex); }, .ws = {}}) {
  }

  std::string url() const { return server_.http_url(); }
  const std::string& ca() const { return server_.ca_pem(); }

  void put(std::string path, std::string bytes) {
    std::lock_guard lk(mu_);
    files_[std::move(path)] = std::move(bytes);
  }
  // The next requests for the path meet these faults, one per request.
  void fault(const std::string& path, Fault f) {
    std::lock_guard lk(mu_);
    faults_[path].push_back(f);
  }
  std::vector<Seen> seen() const {
    std::lock_guard lk(mu_);
    return seen_;
  }
  std::size_t requests() const {
    std::lock_guard lk(mu_);
    return seen_.size();
  }
  void forget() {
    std::lock_guard lk(mu_);
    seen_.clear();
  }

 private:
  static std::string length(std::uint64_t n) { return "Content-Length: " + std::to_string(n); }

  static void send(testing::HttpExchange& ex, std::string_view bytes) {
    for (std::size_t off = 0; off < bytes.size(); off += 1 << 20)
      if (!ex.send_raw(bytes.substr(off, 1 << 20))) return;
  }

  void serve(testing::HttpExchange& ex) {
    std::string path(ex.request().target());
    std::string range;
    if (auto it = ex.request().find("Range"); it != ex.request().end()) range = it->value();
    std::string agent;
    if (auto it = ex.request().find("User-Agent"); it != ex.request().end()) agent = it->value();
    std::optional<std::string> file;
    std::optional<Fault> fault;
    {
      std::lock_guard lk(mu_);
      seen_.push_back({path, range, agent});
      if (auto it = files_.find(path); it != files_.end()) file = it->second;
      if (auto it = faults_.find(path); it != faults_.end() && !it->second.empty()) {
        fault = it->second.front();
        it->second.pop_front();
      }
    }
    if (!file && !fault) return ex.respond(404, "not here", "text/plain");
    static const std::string kNone;
    const std::string& body = file ? *file : kNone;
    std::uint64_t from = 0;
    if (range.starts_with("bytes=")) from = std::stoull(range.substr(6));
    if (fault) {
      switch (fault->kind) {
        case Fault::Kind::Status:
          return ex.respond(fault->status, "fault", "text/plain");
        case Fault::Kind::Cut:
          ex.start_head(from ? 206 : 200, {length(body.size() - from), content_range(from, body)});
          return send(ex, std::string_view(body).substr(from, fault->bytes));
        case Fault::Kind::Short: {
          std::string_view part = std::string_view(body).substr(from, fault->bytes);
          ex.start_head(from ? 206 : 200, {length(part.size()), content_range(from, body)});
          return send(ex, part);
        }
        case Fault::Kind::Long: {
          std::string more = body.substr(from) + std::string(fault->bytes, 'x');
          ex.start_head(from ? 206 : 200, {length(more.size()), content_range(from, body)});
          return send(ex, more);
        }
        case Fault::Kind::IgnoreRange:
          ex.start_head(200, {length(body.size())});
          return send(ex, body);
        case Fault::Kind::RangeFrom:
          ex.start_head(206,
                        {length(body.size() - fault->bytes), content_range(fault->bytes, body)});
          return send(ex, std::string_view(body).substr(fault->bytes));
        case Fault::Kind::RangeOf:
          ex.start_head(
              206, {length(body.size() - from), "Content-Range: bytes " + std::to_string(from) +
                                                    "-" + std::to_string(body.size() - 1) + "/" +
                                                    std::to_string(fault->bytes)});
          return send(ex, std::string_view(body).substr(from));
        case Fault::Kind::RangeMissing:
          ex.start_head(206, {length(body.size() - from)});
          return send(ex, std::string_view(body).substr(from));
        case Fault::Kind::Stall:
          ex.start_head(200, {length(body.size())});
          ex.wait(fault->millis);
          return;
        case Fault::Kind::Pause:
          ex.start_head(200, {length(body.size())});
          send(ex, std::string_view(body).substr(0, fault->bytes));
          ex.wait(fault->millis);
          return;
      }
    }
    if (range.empty()) {
      ex.start_head(200, {length(body.size())});
      return send(ex, body);
    }
    if (from >= body.size())
      return ex.start_head(416,
                           {"Content-Range: bytes */" + std::to_string(body.size()), length(0)});
    ex.start_head(206, {length(body.size() - from), content_range(from, body)});
    send(ex, std::string_view(body).substr(from));
  }

  static std::string content_range(std::uint64_t from, const std::string& body) {
    return "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) +
           "/" + std::to_string(body.size());
  }

  mutable std::mutex mu_;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::deque<Fault>> faults_;
  std::vector<Seen> seen_;
  testing::LoopbackServer server_;  // last: stops before the maps go
};

}  // namespace lumra::setup::test
