#include "http.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include "lumra/testing/eventually.hpp"

namespace lumra::llama::http {
namespace {

// A loopback port whose connections are queued and never answered.
class Silent {
 public:
  Silent() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
      throw std::runtime_error("no loopback socket");
    }
    port_ = ntohs(a.sin_port);
  }
  ~Silent() { close(); }
  // Resets what waits in the queue, which ends a request that would wait for ever.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// libcurl reads a limit of 0 as none at all, so a limit that came to nothing must still
// end the request.
TEST(Http, ALimitOfNothingStillEndsWithATimeOut) {
  for (auto limit : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(-5),
                     std::chrono::nanoseconds(999)}) {
    SCOPED_TRACE(limit.count());
    Silent server;
    Request request;
    request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/health";
    request.timeout = limit;
    std::optional<std::expected<Response, std::string>> got;
    std::atomic<bool> done{false};
    std::jthread asking([&] {
      got = send(request);
      done = true;
    });
    EXPECT_TRUE(lumra::testing::eventually([&] { return done.load(); }))
        << "a request with no time left never ended";
    server.close();
    asking.join();
    ASSERT_TRUE(got);
    ASSERT_FALSE(*got);
    EXPECT_NE(got->error().find("timed out"), std::string::npos) << got->error();
  }
}

}  // namespace
}  // namespace lumra::llama::http
