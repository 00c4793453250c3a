#pragma once

// A loopback HTTPS stand-in for the online service: records each request and answers
// with what the test sets.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lumra/testing/loopback_server.hpp"
#include "privacy/service_client.hpp"

namespace lumra::privacy {

using testing::HttpExchange;
using testing::LoopbackServer;

// A loopback HTTPS service answering every request with what the test sets.
struct FakeService {
  struct Seen {
    std::string target;
    std::string body;
    std::string content_type;
  };
  FakeService() {
    LoopbackServer::Options o;
    o.http = [this](HttpExchange& ex) {
      unsigned status;
      std::string body;
      {
        std::lock_guard lk(mu);
        seen.push_back({std::string(ex.request().target()), ex.request().body(),
                        std::string(ex.request()[boost::beast::http::field::content_type])});
        status = status_;
        body = body_;
      }
      ex.respond(status, body, status == 503 ? "text/html" : "application/json");
    };
    server = std::make_unique<LoopbackServer>(std::move(o));
  }
  void answer(unsigned status, std::string body) {
    std::lock_guard lk(mu);
    status_ = status;
    body_ = std::move(body);
  }
  std::size_t count() {
    std::lock_guard lk(mu);
    return seen.size();
  }
  Seen last() {
    std::lock_guard lk(mu);
    return seen.back();
  }
  ServiceClient client(const std::string& suffix = "") const {
    return ServiceClient(server->http_url() + suffix, "linux", "0.1.6",
                         ServiceOptions{std::chrono::milliseconds(15000), server->ca_pem()});
  }

  std::mutex mu;
  std::vector<Seen> seen;
  unsigned status_ = 200;
  std::string body_ = "{}";
  std::unique_ptr<LoopbackServer> server;

  ServiceOptions options() const {
    return ServiceOptions{std::chrono::milliseconds(15000), server->ca_pem()};
  }
};

}  // namespace lumra::privacy
