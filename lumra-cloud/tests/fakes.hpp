#pragma once

// Loopback stand-ins for the cloud services and the credential source.

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lumra/cloud/tokens.hpp"
#include "lumra/testing/loopback_server.hpp"

namespace lumra::cloud::fakes {

using namespace std::chrono_literals;

// What the chat service answers to one request.
struct Reply {
  unsigned status = 200;
  std::string body;
  // Written through the raw body path in these pieces, ending with the connection.
  std::vector<std::string> stream;
  std::chrono::milliseconds stall{0};
  std::chrono::milliseconds between{0};  // between stream pieces
  std::string head;                      // a raw head for the stream instead of the usual

  static Reply json(std::string body) {
    Reply r;
    r.body = std::move(body);
    return r;
  }
  static Reply status_only(unsigned s) {
    Reply r;
    r.status = s;
    r.body = "{}";
    return r;
  }
  static Reply sse(std::vector<std::string> pieces) {
    Reply r;
    r.stream = std::move(pieces);
    return r;
  }
  static Reply stalled(std::chrono::milliseconds d) {
    Reply r = status_only(200);
    r.stall = d;
    return r;
  }
};

struct Seen {
  std::string target;
  std::string body;
  std::string api_key;
  std::string authorization;
};

// An HTTPS chat service answering from a script; once the script is empty it
// answers 500.
class ChatService {
 public:
  ChatService()
      : server_({.tls = true,
                 .http = [this](testing::HttpExchange& ex) { serve(ex); },
                 .ws = nullptr}) {}

  void push(Reply r) {
    std::lock_guard lk(mu_);
    script_.push_back(std::move(r));
  }
  std::vector<Seen> seen() const {
    std::lock_guard lk(mu_);
    return seen_;
  }
  std::size_t count() const {
    std::lock_guard lk(mu_);
    return seen_.size();
  }
  std::string url() const { return server_.http_url(); }
  const std::string& ca() const { return server_.ca_pem(); }
  testing::LoopbackServer& server() { return server_; }

 private:
  void serve(testing::HttpExchange& ex) {
    Reply r = Reply::status_only(500);
    {
      std::lock_guard lk(mu_);
      const auto& q = ex.request();
      seen_.push_back({std::string(q.target()), q.body(), std::string(q["x-goog-api-key"]),
                       std::string(q["authorization"])});
      if (!script_.empty()) {
        r = std::move(script_.front());
        script_.pop_front();
      }
    }
    if (r.stall.count() && !ex.wait(r.stall)) return;
    if (r.stream.empty()) {
      ex.respond(r.status, r.body);
      return;
    }
    if (r.head.empty())
      ex.start_body(r.status);
    else
      ex.write_raw(r.head);
    for (const auto& piece : r.stream) {
      ex.write_raw(piece);
      if (r.between.count() && !ex.wait(r.between)) return;
    }
  }

  mutable std::mutex mu_;
  std::deque<Reply> script_;
  std::vector<Seen> seen_;
  testing::LoopbackServer server_;
};

// A credential source answering from a script; once it is empty it repeats the
// last grant.
class FakeTokens final : public tokens::Tokens {
 public:
  std::string describe() const override { return "fake tokens"; }
  std::expected<tokens::Grant, tokens::Error> grant() override {
    std::lock_guard lk(mu_);
    ++asked_;
    if (script_.empty()) return last_;
    auto next = std::move(script_.front());
    script_.pop_front();
    last_ = next;
    return next;
  }
  void push(std::expected<tokens::Grant, tokens::Error> g) {
    std::lock_guard lk(mu_);
    script_.push_back(std::move(g));
  }
  int asked() const {
    std::lock_guard lk(mu_);
    return asked_;
  }

 private:
  mutable std::mutex mu_;
  std::deque<std::expected<tokens::Grant, tokens::Error>> script_;
  std::expected<tokens::Grant, tokens::Error> last_ =
      std::unexpected(tokens::credential_error("no grant scripted"));
  int asked_ = 0;
};

inline tokens::Grant grant(std::string token, std::optional<std::string> endpoint = std::nullopt,
                           std::string model = "m-lite", std::uint64_t seconds = 3600) {
  tokens::Grant g;
  g.token = std::move(token);
  g.model = std::move(model);
  g.endpoint = std::move(endpoint);
  g.seconds = seconds;
  return g;
}

// A gemini answer whose first candidate has these parts.
inline std::string answer_json(const std::vector<std::string>& parts) {
  base::Json p = base::Json::array();
  for (const auto& t : parts) p.push_back({{"text", t}});
  base::Json a = {{"candidates", base::Json::array({{{"content", {{"parts", p}}}}})}};
  return a.dump();
}

inline std::string sse_line(const std::string& text) {
  return "data: " + answer_json({text}) + "\r\n\r\n";
}

}  // namespace lumra::cloud::fakes
