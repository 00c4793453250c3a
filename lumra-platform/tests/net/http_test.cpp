#include "lumra/platform/net/http.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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
                                  }});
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

}  // namespace
}  // namespace lumra::platform::net::http
