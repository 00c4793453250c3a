#pragma once

// A computer of the test's own for the link's tests: a TLS server on the loopback
// address with a fresh self-signed certificate, one request per connection, that answers
// what the test decides (faults included) and keeps what it was sent.

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lumra/base/json.hpp"
#include "phones/certificate.hpp"
#include "phones/link.hpp"

namespace lumra::phones::link::testing_pc {

inline std::string http(int status, std::string_view body, std::optional<std::size_t> length = {}) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(length.value_or(body.size())) + "\r\n\r\n" +
         std::string(body);
}

struct Seen {
  std::string method, route, query, body, host;
};

struct Reply {
  std::string raw;
  bool close_notify = true;
};

class Computer {
 public:
  using Answer = std::function<Reply(const Seen&)>;

  explicit Computer(Answer answer) : answer_(std::move(answer)) {
    auto made = make_self_signed(*nearby::lan::Ipv4::parse("127.0.0.1"));
    if (!made) throw std::runtime_error("no certificate");
    key_ = made->key;
    der_ = made->der;
    ctx_ = SSL_CTX_new(TLS_server_method());
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &len) != 0)
      throw std::runtime_error("no listener");
    port_ = ntohs(at.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  ~Computer() {
    thread_.request_stop();
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(ctx_);
  }

  Target target(bool right_pin = true) const {
    Target t{"127.0.0.1:" + std::to_string(port_), "127.0.0.1", "0123456789abcdef0123456789abcdef",
             Pin{}};
    auto pin = base64_url_decode(pin_of(der_));
    std::ranges::copy(*pin, t.pin->begin());
    if (!right_pin) (*t.pin)[0] ^= 1;
    return t;
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::size_t count(std::string_view route) {
    std::size_t n = 0;
    for (const Seen& s : seen()) n += s.route == route;
    return n;
  }

 private:
  void serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      timeval tv{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      key_->use_on(ssl);
      if (SSL_accept(ssl) == 1) exchange(ssl);
      SSL_free(ssl);
      ::close(fd);
      ERR_clear_error();
    }
  }

  void exchange(SSL* ssl) {
    std::string in;
    char buf[8192];
    std::size_t head = std::string::npos;
    while (head == std::string::npos) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
      head = in.find("\r\n\r\n");
    }
    Seen s;
    std::string line = in.substr(0, in.find("\r\n"));
    s.method = line.substr(0, line.find(' '));
    std::string target = line.substr(s.method.size() + 1);
    target = target.substr(0, target.find(' '));
    std::string path = target.substr(0, target.find('?'));
    s.route = path.substr(path.rfind('/') + 1);
    if (auto q = target.find('?'); q != std::string::npos) s.query = target.substr(q + 1);
    auto host_at = in.find("Host: ");
    s.host = in.substr(host_at + 6, in.find("\r\n", host_at) - host_at - 6);
    auto length_at = in.find("Content-Length: ");
    std::size_t length = std::stoul(in.substr(length_at + 16));
    while (in.size() < head + 4 + length) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
    }
    s.body = in.substr(head + 4, length);
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(s);
    }
    Reply reply = answer_(s);
    for (std::size_t at = 0; at < reply.raw.size();) {
      int n = SSL_write(ssl, reply.raw.data() + at, static_cast<int>(reply.raw.size() - at));
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
    if (reply.close_notify) SSL_shutdown(ssl);
  }

  Answer answer_;
  std::shared_ptr<CertifiedKey> key_;
  std::string der_;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;  // guards seen_
  std::vector<Seen> seen_;
  std::jthread thread_;
};

inline Reply json_reply(const Json& value) { return Reply{http(200, value.dump())}; }

// A computer whose room answers join, hello, events and audio; `events` decides the rest.
struct Room {
  std::mutex mutex;
  int tokens = 0;
  std::function<Reply(const Seen&, int token)> events = [](const Seen&, int) {
    return json_reply({{"seq", 0}, {"events", Json::array()}});
  };
  Json join = nullptr;

  Reply answer(const Seen& s) {
    std::lock_guard lock(mutex);
    if (s.route == "join") {
      if (!join.is_null()) return json_reply(join);
      return json_reply({{"number", 1}, {"token", "t" + std::to_string(++tokens)}});
    }
    if (s.route == "hello") return json_reply({{"lumra", 1}, {"pc", "Desk"}});
    if (s.route == "events") return events(s, tokens);
    return json_reply({{"status", "idle"}});
  }
};

}  // namespace lumra::phones::link::testing_pc
