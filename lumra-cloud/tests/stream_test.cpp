#include "lumra/cloud/stream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "lumra/testing/loopback_server.hpp"
#include "ws.hpp"

namespace lumra::cloud::stream {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::WsExchange;

tokens::Grant grant(std::uint64_t seconds = 60) {
  tokens::Grant g;
  g.token = "tok";
  g.seconds = seconds;
  return g;
}

struct Service {
  explicit Service(std::function<void(WsExchange&)> f, bool tls = true)
      : server({.tls = tls, .http = nullptr, .ws = [this, f](WsExchange& ex) {
                  auth = std::string(ex.request()["authorization"]);
                  f(ex);
                }}) {}
  std::expected<Session, Error> connect(std::string_view auth_value = "Bearer tok") {
    return Session::connect(server.ws_url() + "/transcribe-websocket", 2s, auth_value, grant(),
                            server.ca_pem());
  }
  std::string auth;
  LoopbackServer server;
};

std::string error_of(const auto& r) { return r ? std::string("no error") : r.error().message(); }

TEST(StreamSession, RefusesBadHeadersAndUrlsBeforeConnecting) {
  Service svc([](WsExchange& ex) { ex.accept(); });
  EXPECT_EQ(error_of(svc.connect("Bearer a\nb")), "translation request: stream: unusable token");
  EXPECT_EQ(error_of(svc.connect("Bearer a\x7f")), "translation request: stream: unusable token");
  EXPECT_EQ(svc.server.connections(), 0);
  EXPECT_EQ(error_of(Session::connect("wss://:443/x", 1s, "Bearer t", grant())),
            "translation request: stream: no host");
  EXPECT_EQ(error_of(Session::connect("ws://192.0.2.1/x", 1s, "Bearer t", grant())),
            "translation request: stream: the token is sent only over wss");
  EXPECT_TRUE(error_of(Session::connect("not a url", 1s, "Bearer t", grant()))
                  .starts_with("translation request: stream: "));

  auto wss = ws::target_of("wss://example.invalid/a?b=1");
  ASSERT_TRUE(wss);
  EXPECT_EQ(wss->port, 443);
  EXPECT_EQ(wss->path, "/a?b=1");
  EXPECT_EQ(ws::target_of("ws://example.invalid")->port, 80);
  EXPECT_EQ(ws::target_of("ws://example.invalid:81")->port, 81);
}

TEST(StreamSession, HandshakeFailures) {
  Service refusing([](WsExchange& ex) { ex.refuse(401); });
  EXPECT_EQ(error_of(refusing.connect()), "translation request: stream: HTTP 401");
  EXPECT_EQ(refusing.auth, "Bearer tok");

  // A certificate nobody said to trust.
  Service svc([](WsExchange& ex) { ex.accept(); });
  auto untrusted = Session::connect(svc.server.ws_url() + "/x", 2s, "Bearer tok", grant());
  EXPECT_TRUE(error_of(untrusted).starts_with("translation request: stream: "))
      << error_of(untrusted);
  EXPECT_EQ(error_of(untrusted).find("tok"), std::string::npos);

  // A handshake the server never finishes: the server holds it until it stops, so a
  // client that ignored its limit would hang here.
  Service silent([](WsExchange& ex) { ex.wait(600s); });
  auto stalled = Session::connect(silent.server.ws_url() + "/x", 300ms, "Bearer tok", grant(),
                                  silent.server.ca_pem());
  EXPECT_EQ(error_of(stalled), "translation request: stream: the handshake was interrupted");
}

TEST(StreamSession, ReadsJsonAndSkipsTheRest) {
  Service svc([](WsExchange& ex) {
    ex.accept();
    auto first = ex.read();  // the client's start
    ex.send_text("not json");
    ex.ping();
    ex.send_binary(R"({"binary":true})");
    ex.send_text(first ? first->data : "{}");
    ex.wait(300ms);
    ex.send_text(R"({"late":1})");
    ex.close(1000, std::string(123, 'r'));
    ex.read();
  });
  const auto before = base::real_clock().now();
  auto s = svc.connect();
  const auto after = base::real_clock().now();
  ASSERT_TRUE(s) << error_of(s);
  ASSERT_TRUE(s->send({{"hello", "there"}, {"a", 1}}));
  auto deadline = base::real_clock().now() + 30s;
  auto a = s->next(deadline);
  ASSERT_TRUE(a && *a);
  EXPECT_EQ(**a, (base::Json{{"binary", true}}));
  auto b = s->next(deadline);
  ASSERT_TRUE(b && *b);
  EXPECT_EQ(base::dump_json(**b), R"({"a":1,"hello":"there"})");
  // Nothing within 20 ms, and nothing read with a deadline already past.
  auto none = s->next(base::real_clock().now() + 20ms);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  std::this_thread::sleep_for(400ms);
  auto past = s->next(base::real_clock().now() - 1ms);
  ASSERT_TRUE(past);
  EXPECT_FALSE(*past);
  auto late = s->next(deadline);
  ASSERT_TRUE(late && *late);
  EXPECT_EQ(**late, (base::Json{{"late", 1}}));
  auto closed = s->next(deadline);
  EXPECT_EQ(error_of(closed),
            "translation request: stream: the session closed " + std::string(120, 'r'));
  // The grant's lifetime counts from the connect.
  EXPECT_GE(s->deadline(), before + 60s);
  EXPECT_LE(s->deadline(), after + 60s);
}

TEST(StreamSession, DroppedConnectionIsAClosedSession) {
  Service svc([&](WsExchange& ex) {
    ex.accept();
    if (auto m = ex.read(); m && m->data == "drop") ex.drop();
  });
  auto s = svc.connect();
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->send_raw("drop", true));
  auto r = s->next(base::real_clock().now() + 2s);
  EXPECT_EQ(error_of(r), "translation request: stream: the session closed");
  auto again = s->next(base::real_clock().now() + 100ms);
  EXPECT_EQ(error_of(again), "translation request: stream: the session closed");
  EXPECT_FALSE(s->send_raw("x", false));
  s->close();
}

// A service that takes the handshake and then reads nothing: the sender's writes fill the
// connection and would wait for ever.
struct Stalled {
  Service svc{[](WsExchange& ex) {
    ex.accept();
    ex.wait(600s);
  }};
  // Sends until a write fails; the stalled service's end lets a stuck write go, so the
  // sending thread ends with the test.
  template <class Connect>
  std::optional<std::string> send_until_refused(Connect connect, std::function<void()> meanwhile) {
    auto s = connect();
    if (!s) return "no session: " + error_of(s);
    auto sending = std::async(std::launch::async, [&]() -> std::string {
      const std::string megabyte(1 << 20, 'a');
      for (int i = 0; i < 400; ++i)
        if (auto r = s->send_raw(megabyte, false); !r) return r.error().message();
      return "every write went";
    });
    meanwhile();
    if (sending.wait_for(2min) != std::future_status::ready) {
      svc.server.stop();
      sending.wait();
      return std::nullopt;
    }
    return sending.get();
  }
};

TEST(StreamSession, AWriteToAServiceThatStopsReadingEndsAtTheTimeOut) {
  Stalled stalled;
  auto failure = stalled.send_until_refused(
      [&] {
        return Session::connect(stalled.svc.server.ws_url() + "/x", 300ms, "Bearer tok", grant(),
                                stalled.svc.server.ca_pem());
      },
      [] {});
  ASSERT_TRUE(failure) << "a write waited on the stalled service";
  EXPECT_EQ(*failure, "translation request: stream: Connection timed out");
}

TEST(StreamSession, AWriteEndsWhenTheStopRises) {
  Stalled stalled;
  std::atomic<bool> stop{false};
  auto failure = stalled.send_until_refused(
      [&] {
        // A time-out far longer than the test: only the stop can end the write.
        return Session::connect(stalled.svc.server.ws_url() + "/x", 10min, "Bearer tok", grant(),
                                stalled.svc.server.ca_pem(), base::real_clock(), &stop);
      },
      [&] {
        std::this_thread::sleep_for(500ms);
        stop.store(true);
      });
  ASSERT_TRUE(failure) << "a write went on after the stop";
  EXPECT_TRUE(failure->starts_with("translation request: stream: ")) << *failure;
}

TEST(StreamSession, PlainWebSocketToThisMachine) {
  Service svc(
      [](WsExchange& ex) {
        ex.accept();
        if (auto m = ex.read()) ex.send_text(m->data);
        ex.read();
      },
      false);
  auto s = svc.connect();
  ASSERT_TRUE(s) << error_of(s);
  ASSERT_TRUE(s->send({{"k", "v"}}));
  auto echo = s->next(base::real_clock().now() + 2s);
  ASSERT_TRUE(echo && *echo);
  EXPECT_EQ(**echo, (base::Json{{"k", "v"}}));
  s->close();
}

}  // namespace
}  // namespace lumra::cloud::stream
