#include "lumra/platform/net/http.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/testing/loopback_server.hpp"
#include "lumra/testing/ports.hpp"

namespace lumra::platform::net::http {
namespace {

using namespace std::chrono_literals;

// Points every proxy variable at a port nobody listens on, for one test.
struct DeadProxy {
  DeadProxy() {
    const std::string proxy = "http://127.0.0.1:" + std::to_string(testing::free_port());
    for (const char* name : kNames) ::setenv(name, proxy.c_str(), 1);
    for (const char* name : kBypass) ::unsetenv(name);
  }
  ~DeadProxy() {
    for (const char* name : kNames) ::unsetenv(name);
  }
  static constexpr const char* kNames[] = {"http_proxy", "HTTPS_PROXY", "https_proxy",
                                           "ALL_PROXY", "all_proxy"};
  static constexpr const char* kBypass[] = {"no_proxy", "NO_PROXY"};
};

TEST(NetHttp, ADirectAgentIgnoresTheEnvironmentsProxy) {
  testing::LoopbackServer server({.tls = false, .http = [](testing::HttpExchange& x) {
                                    x.respond(200, "fine", "text/plain");
                                  },
                                  .ws = {}});
  DeadProxy proxy;
  Limits limits;
  limits.total = 5s;
  auto proxied = Agent(limits).get(server.http_url() + "/");
  EXPECT_FALSE(proxied) << "the proxy variables were not honoured, so the case shows nothing";

  limits.direct = true;
  auto direct = Agent(limits).get(server.http_url() + "/");
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(direct->status(), 200u);
  EXPECT_EQ(direct->reason(), "OK");
  EXPECT_EQ(direct->read_all().value_or("?"), "fine");
}

// The whole request is bounded, whether the server stalls before its head or in its
// body, and the failure keeps the library's detailed words.
TEST(NetHttp, TheTimeLimitCoversTheWholeRequest) {
  testing::LoopbackServer server({.tls = false, .http = [](testing::HttpExchange& x) {
                                    if (x.request().target() == "/head") {
                                      (void)x.wait(5s);
                                      return;
                                    }
                                    x.start_body(200, "text/plain");
                                    x.write_raw("partial\n");
                                    (void)x.wait(5s);
                                  },
                                  .ws = {}});
  Limits limits;
  limits.total = 300ms;
  limits.direct = true;
  const Agent agent(limits);
  const auto head = agent.get(server.http_url() + "/head");
  ASSERT_FALSE(head);
  EXPECT_TRUE(head.error().starts_with("Operation timed out after")) << head.error();

  auto body = agent.get(server.http_url() + "/body");
  ASSERT_TRUE(body) << body.error();
  std::vector<std::string> lines;
  const auto read = body->read_lines([&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with("Operation timed out after")) << read.error();
  EXPECT_EQ(lines, std::vector<std::string>{"partial"});
}

}  // namespace
}  // namespace lumra::platform::net::http
