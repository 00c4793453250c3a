#pragma once

// A nearby sharing running on a private network of the test's own, and a raw HTTP client
// in the client namespace of that network.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "lumra/base/clock.hpp"
#include "lumra/testing/netns.hpp"
#include "nearby/nearby.hpp"

namespace lumra::nearby::test {

using namespace std::chrono_literals;

struct Reply {
  int status = 0;  // 0: closed without an answer
  std::map<std::string, std::string> headers;
  std::string body;
};

inline Reply parse_reply(const std::string& raw) {
  Reply r;
  const auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos || !raw.starts_with("HTTP/1.1 ")) return r;
  r.status = std::stoi(raw.substr(9, 3));
  std::string head = raw.substr(0, end);
  for (std::size_t at = head.find("\r\n"); at != std::string::npos;) {
    const std::size_t next = head.find("\r\n", at + 2);
    const std::string line = head.substr(at + 2, next == std::string::npos ? next : next - at - 2);
    const auto colon = line.find(": ");
    if (colon != std::string::npos) r.headers[line.substr(0, colon)] = line.substr(colon + 2);
    at = next;
  }
  r.body = raw.substr(end + 4);
  return r;
}

// Reads until the server closes or `limit` passes.
inline std::string read_to_end(int fd, std::chrono::milliseconds limit = 20s) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[8192];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

inline void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A sharing of the test's own: settings, policy and events as the test sets them.
class Sharing {
 public:
  explicit Sharing(testing::NetRoom& room) : room_(room) {}

  Host host() {
    Host h;
    h.settings = [this] {
      std::lock_guard lk(mu);
      return settings;
    };
    h.policy = [this] {
      std::lock_guard lk(mu);
      return policy;
    };
    h.emit = [this](const Json& payload) {
      std::lock_guard lk(mu);
      events.push_back(payload);
    };
    h.set_audience = [this](std::vector<PairPack> packs) {
      std::lock_guard lk(mu);
      audiences.push_back(std::move(packs));
    };
    h.phone_packs = [] { return std::vector<PairPack>{{"en-ja", "en", "ja"}}; };
    h.clock = clock;
    h.renderer = renderer;
    h.start_connection = start_connection;
    return h;
  }

  // Makes the service (once) and starts sharing inside the server's namespace.
  std::expected<Json, Error> start(const Json& labels = Json::object(),
                                   std::optional<std::string> address = std::nullopt) {
    if (!nearby) nearby = std::make_unique<Nearby>(host());
    testing::InNamespace in(room_.server_ns());
    auto l = Labels::from_json(labels);
    EXPECT_TRUE(l);
    auto a = nearby->start(*l, address);
    if (a) {
      std::smatch m;
      const std::string url = (*a)["url"];
      EXPECT_TRUE(std::regex_match(url, m, std::regex(R"(http://([\d.]+):(\d+)/([0-9a-f]{32})/)")));
      ip = m[1];
      port = std::stoi(m[2]);
      secret = m[3];
    }
    return a;
  }

  std::string host_text() const { return ip + ":" + std::to_string(port); }

  // One exchange over a new connection from the client side.
  std::string raw(std::string_view bytes, const std::string& source = "") const {
    int fd = testing::connect_in(room_.client_ns(), ip, port, source);
    if (fd < 0) return {};
    send_all(fd, bytes);
    std::string out = read_to_end(fd);
    ::close(fd);
    return out;
  }

  std::string request(const std::string& method, const std::string& route,
                      const std::string& extra = "") const {
    return method + " /" + secret + "/" + route + " HTTP/1.1\r\nHost: " + host_text() + "\r\n" +
           extra + "\r\n";
  }

  Reply get(const std::string& route, const std::string& source = "") const {
    return parse_reply(raw(request("GET", route), source));
  }
  Reply post(const std::string& route, const std::string& body, const std::string& extra,
             const std::string& source = "") const {
    return parse_reply(raw(
        request("POST", route, extra + "Content-Length: " + std::to_string(body.size()) + "\r\n") +
            body,
        source));
  }

  std::vector<Json> events_now() {
    std::lock_guard lk(mu);
    return events;
  }

  std::mutex mu;
  settings::Settings settings;
  privacy::Policy policy;
  std::vector<Json> events;
  std::vector<std::vector<PairPack>> audiences;
  const base::Clock* clock = nullptr;
  RendererMaker renderer;
  ConnectionStarter start_connection;
  std::unique_ptr<Nearby> nearby;
  std::string ip;
  int port = 0;
  std::string secret;

 private:
  testing::NetRoom& room_;
};

class InRoom : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::NetRoom::available()) GTEST_SKIP() << "needs root to make network namespaces";
    room = std::make_unique<testing::NetRoom>(options());
    sharing = std::make_unique<Sharing>(*room);
  }
  void TearDown() override {
    sharing.reset();
    room.reset();
  }
  virtual testing::NetRoom::Options options() { return {}; }

  std::unique_ptr<testing::NetRoom> room;
  std::unique_ptr<Sharing> sharing;
};

}  // namespace lumra::nearby::test
