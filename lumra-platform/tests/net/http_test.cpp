#include "lumra/platform/net/http.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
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

// A server that sends a body in the pieces it is given, a moment apart so that each
// arrives in reads of its own.
struct PiecesServer {
  std::vector<std::string> pieces;
  testing::LoopbackServer server{{.tls = false,
                                  .http =
                                      [this](testing::HttpExchange& x) {
                                        x.start_body(200);
                                        for (const auto& p : pieces) {
                                          x.write_raw(p);
                                          if (p.size() < 100) (void)x.wait(2ms);
                                        }
                                      },
                                  .ws = {}}};
  std::expected<bool, std::string> lines(std::vector<std::string>& out) {
    Limits limits;
    limits.direct = true;
    auto answer = Agent(limits).get(server.http_url() + "/");
    if (!answer) return std::unexpected(answer.error());
    return answer->read_lines([&](std::string_view line) {
      out.emplace_back(line);
      return true;
    });
  }
};

TEST(NetHttp, LinesAcrossReads) {
  using V = std::vector<std::string>;
  struct Case {
    V pieces;
    V lines;
  };
  const Case cases[] = {
      {{"a\nb\n"}, {"a", "b"}},
      {{"a", "b\n", "c"}, {"ab", "c"}},
      {{"a\r", "\nb\r\n"}, {"a", "b"}},
      {{"\n", "\n\n"}, {"", "", ""}},
      {{"data: {\"x\"", ":1}\n\n", "data: [DONE]\n"}, {"data: {\"x\":1}", "", "data: [DONE]"}},
      {{"unended"}, {"unended"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    PiecesServer s{c.pieces};
    V got;
    auto read = s.lines(got);
    ASSERT_TRUE(read) << read.error();
    EXPECT_TRUE(*read);
    EXPECT_EQ(got, c.lines);
  }

  // Random bodies in random pieces read as the same lines.
  std::mt19937 rng(12);
  for (int round = 0; round < 20; ++round) {
    std::string body;
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i)
      body += std::string(rng() % 3000, 'a' + static_cast<char>(i % 26)) +
              (rng() % 4 == 0 ? "\r\n" : "\n");
    V want;
    std::size_t at = 0;
    for (std::size_t nl; (nl = body.find('\n', at)) != std::string::npos; at = nl + 1) {
      std::string line = body.substr(at, nl - at);
      if (line.ends_with('\r')) line.pop_back();
      want.push_back(line);
    }
    PiecesServer s;
    for (std::size_t i = 0; i < body.size();) {
      const std::size_t k = std::min<std::size_t>(body.size() - i, 1 + rng() % 20000);
      s.pieces.push_back(body.substr(i, k));
      i += k;
    }
    V got;
    ASSERT_TRUE(s.lines(got));
    EXPECT_EQ(got, want) << "round " << round;
  }
}

TEST(NetHttp, ALineWithoutEndIsRefusedPastTheLongest) {
  PiecesServer endless;
  for (std::size_t sent = 0; sent <= kLongestLine; sent += 1 << 20)
    endless.pieces.push_back(std::string(1 << 20, 'x'));
  std::vector<std::string> got;
  auto read = endless.lines(got);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "a line of the answer is longer than 16777216 bytes");
  EXPECT_TRUE(got.empty());

  // The longest line itself still comes whole.
  PiecesServer longest;
  longest.pieces = {"first\n", std::string(kLongestLine, 'y'), "\nlast\n"};
  got.clear();
  read = longest.lines(got);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].size(), kLongestLine);
  EXPECT_EQ(got[2], "last");
}

}  // namespace
}  // namespace lumra::platform::net::http
