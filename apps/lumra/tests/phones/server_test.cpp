#include "phones/server.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstring>
#include <random>
#include <thread>

#include "lumra/testing/env.hpp"
#include "lumra/testing/eventually.hpp"
#include "phones/loopback.hpp"
#include "phones/phones.hpp"
#include "tls_client.hpp"

namespace lumra::phones {
namespace {

using namespace std::chrono_literals;
using testing_tls::request_text;

// The phone service on loopback, which the peer filter lets in like a private address.
class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    struct Around final : Loopback {
      explicit Around(Server& s) : s(s) {}
      void emit(const Json& e) override {
        std::lock_guard lock(s.mutex_);
        s.emitted_.push_back(e);
      }
      Server& s;
    };
    phones_ = std::make_unique<Phones>(std::make_shared<Around>(*this));
    auto view =
        phones_->start(StartSettings{"meeting", false, false, "dark", "en", "ko"}, Json::object());
    ASSERT_TRUE(view.has_value()) << view.error();
    view_ = *view;
    std::string url = view_["address_url"];
    std::string rest = url.substr(std::string("https://").size());
    host_ = rest.substr(0, rest.find('/'));
    port_ = std::stoi(host_.substr(host_.find(':') + 1));
    secret_ = rest.substr(rest.find('/') + 1, 32);
  }

  testing_tls::Answer get(const std::string& route, const testing_tls::Options& o = {}) {
    return testing_tls::exchange(port_, request_text("GET", "/" + secret_ + "/" + route, host_), o);
  }
  testing_tls::Answer post(const std::string& route, const std::string& body,
                           const testing_tls::Options& o = {}) {
    return testing_tls::exchange(port_,
                                 request_text("POST", "/" + secret_ + "/" + route, host_, body), o);
  }
  Json json_of(const testing_tls::Answer& a) {
    EXPECT_EQ(a.status, "200 OK") << a.raw;
    return Json::parse(a.body, nullptr, false);
  }

  // The service's threads write `emitted_` until it stops, so it goes first.
  void TearDown() override { phones_.reset(); }

  std::unique_ptr<Phones> phones_;
  Json view_;
  std::string host_;
  std::string secret_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<Json> emitted_;
};

TEST_F(Server, ServesThePageWithTheFixedHeadLines) {
  auto a = get("");
  ASSERT_TRUE(a.handshake);
  EXPECT_EQ(a.status, "200 OK");
  std::string head = a.raw.substr(0, a.raw.find("\r\n\r\n") + 2);
  std::string want =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
      std::to_string(a.body.size()) +
      "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
      "X-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n"
      "Permissions-Policy: microphone=(self), camera=(), geolocation=()\r\n"
      "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; "
      "connect-src 'self'; img-src 'self'; font-src 'self'; base-uri 'none'; "
      "form-action 'none'; frame-ancestors 'none'\r\nConnection: close\r\n";
  EXPECT_EQ(head, want);
  EXPECT_NE(a.body.find("data-base=\"/" + secret_ + "/\""), std::string::npos);
  EXPECT_NE(a.body.find("data-lang=\"ko\" lang=\"ko\">한국어</button>"), std::string::npos);
  EXPECT_EQ(a.body.find('{' + std::string("title}")), std::string::npos);
  auto bare = testing_tls::exchange(port_, request_text("GET", "/" + secret_, host_));
  EXPECT_EQ(bare.status, "200 OK") << "the secret without its slash names the page too";
  EXPECT_EQ(get("mic.js").status, "200 OK");
  auto font = get("fonts/NunitoVariable.woff2");
  EXPECT_EQ(font.body, *nearby::lan::font_bytes("NunitoVariable.woff2"));
  EXPECT_NE(font.raw.find("Content-Type: font/woff2\r\n"), std::string::npos);
}

TEST_F(Server, PresentsTheTrustedCertificateOnlyForItsName) {
  auto own = get("");
  ASSERT_FALSE(own.cert.empty());
  EXPECT_EQ(pin_of(own.cert), view_["pin"]);
  EXPECT_EQ(view_["pin"].get<std::string>().size(), 43u);

  // A certificate of a test authority's making for the trusted name.
  auto trusted_cert = make_self_signed(*nearby::lan::Ipv4::parse("10.9.9.9"));
  ASSERT_TRUE(trusted_cert);
  ASSERT_TRUE(phones_->trust(1, "Desk.Lan.Example", trusted_cert->key));
  struct Case {
    std::optional<std::string> sni;
    bool trusted;
  } cases[] = {{std::nullopt, false},
               {"desk.lan.example", true},
               {"DESK.LAN.EXAMPLE", true},
               {"other.lan.example", false},
               {"desk.lan.example.evil", false}};
  for (const auto& c : cases) {
    auto a = testing_tls::exchange(port_, request_text("GET", "/" + secret_ + "/hello", host_),
                                   {.from = "127.0.0.1", .sni = c.sni, .to = "127.0.0.1"});
    ASSERT_TRUE(a.handshake) << c.sni.value_or("(none)");
    EXPECT_EQ(a.cert == trusted_cert->der, c.trusted) << c.sni.value_or("(none)");
  }
  std::string name_host = "DESK.lan.example:" + std::to_string(port_);
  auto via_name =
      testing_tls::exchange(port_, request_text("GET", "/" + secret_ + "/", name_host),
                            {.from = "127.0.0.1", .sni = "desk.lan.example", .to = "127.0.0.1"});
  EXPECT_EQ(via_name.status, "200 OK");
  EXPECT_NE(via_name.body.find("data-w=\"warning\" hidden>"), std::string::npos);
  EXPECT_EQ(get("").body.find("data-w=\"warning\" hidden>"), std::string::npos);
}

TEST_F(Server, RefusesWrongHostsSecretsRoutesAndMethods) {
  std::string wrong_secret = secret_;
  wrong_secret[5] = wrong_secret[5] == 'a' ? 'b' : 'a';
  struct Case {
    std::string method, target, host, status;
  } cases[] = {
      {"GET", "/" + secret_ + "/", "127.0.0.1", "404 Not Found"},
      {"GET", "/" + secret_ + "/", "", "404 Not Found"},
      {"GET", "/" + wrong_secret + "/", host_, "404 Not Found"},
      {"GET", "/" + secret_.substr(1) + "/", host_, "404 Not Found"},
      {"HEAD", "/" + secret_ + "/", host_, "405 Method Not Allowed"},
      {"POST", "/" + secret_ + "/", host_, "405 Method Not Allowed"},
      {"GET", "/" + secret_ + "/join", host_, "405 Method Not Allowed"},
      {"GET", "/" + secret_ + "/join/", host_, "404 Not Found"},
      {"GET", "/" + secret_ + "/fonts/", host_, "404 Not Found"},
      {"POST", "/" + secret_ + "/fonts/NunitoVariable.woff2", host_, "405 Method Not Allowed"},
      {"GET", "/" + secret_ + "/Mic.js", host_, "404 Not Found"},
      {"GET", secret_ + "/", host_, "404 Not Found"},
  };
  for (const auto& c : cases) {
    auto a = testing_tls::exchange(port_, request_text(c.method, c.target, c.host));
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target << " " << c.host;
  }
}

TEST_F(Server, AnswersBadHeadsBeforeALingeringClose) {
  std::string path = "/" + secret_ + "/join?lang=ko";
  auto with = [&](const std::string& headers, const std::string& body = {}) {
    return testing_tls::exchange(
        port_, "POST " + path + " HTTP/1.1\r\nHost: " + host_ + "\r\n" + headers + "\r\n" + body);
  };
  struct Case {
    std::string what, raw, status;
  } cases[] = {
      {"no version", "GET /" + secret_ + "/\r\nHost: x\r\n\r\n", "400 Bad Request"},
      {"not HTTP/1", "GET / HTTP/2.0\r\n\r\n", "400 Bad Request"},
      {"bad UTF-8", "GET /\xff HTTP/1.1\r\n\r\n", "400 Bad Request"},
      {"too long", "GET /" + std::string(5000, 'a') + " HTTP/1.1\r\n\r\n",
       "431 Request Header Fields Too Large"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(testing_tls::exchange(port_, c.raw).status, c.status) << c.what;
  EXPECT_EQ(with("Transfer-Encoding: identity\r\n").status, "411 Length Required");
  EXPECT_EQ(with("Content-Length: 32001\r\n").status, "413 Content Too Large");
  EXPECT_EQ(with("Content-Length: x1\r\n").status, "400 Bad Request");
  EXPECT_EQ(with("Content-Length: 2\r\n", "abc").status, "400 Bad Request");
  auto big = with("Content-Length: 32000\r\n", std::string(32000, 'a'));
  EXPECT_EQ(big.status, "400 Bad Request") << "read whole; the name is over 200 bytes";
  EXPECT_EQ(big.body, "Bad request");
}

TEST_F(Server, AGuestsWholeLifeThroughTheEndpoints) {
  auto hello = json_of(get("hello"));
  EXPECT_EQ(hello["languages"], Json::array({"ko", "en"}));
  EXPECT_EQ(hello["lumra"], 1);
  EXPECT_EQ(hello["server"], false);

  auto joined = json_of(post("join?lang=ko", "Ann"));
  ASSERT_TRUE(joined.contains("token")) << joined;
  EXPECT_EQ(joined["number"], 1);
  std::string d = joined["token"];
  EXPECT_EQ(post("join?lang=EN", "x").status, "400 Bad Request");

  std::string pcm(8000, '\0');
  for (std::size_t i = 0; i < pcm.size(); i += 2) pcm[i + 1] = 0x10;
  EXPECT_EQ(json_of(post("audio?d=" + d + "&end=0&free=0", pcm))["status"], "on");
  EXPECT_EQ(post("audio?d=" + d, "abc").status, "400 Bad Request");
  EXPECT_EQ(post("audio?d=0000&end=1", pcm).status, "403 Forbidden");
  EXPECT_TRUE(testing::eventually([&] {
    auto s = phones_->shared();
    return s && s->feed->queue() != nullptr && phones_->status()["phones"][0]["status"] == "on";
  }));

  // A long poll answered by a new event.
  std::thread feeder([&] {
    std::this_thread::sleep_for(200ms);
    Json e{{"kind", "line"},    {"id", 1},          {"speaker", 1},
           {"source", "Hello"}, {"target", "안녕"}, {"lang", {{"source", "en"}, {"target", "ko"}}}};
    phones_->feed_event(e, false, phones_->shared()->feed->queue().get());
    EXPECT_EQ(e["device"], "Ann") << "the engine's own object is named too";
  });
  auto polled = json_of(get("events?d=" + d + "&after=0"));
  feeder.join();
  ASSERT_EQ(polled["events"].size(), 1u) << polled;
  EXPECT_EQ(polled["events"][0]["device"], "Ann");
  EXPECT_EQ(polled["seq"], 1);
  EXPECT_EQ(polled["reset"], false);
  auto idle = json_of(get("events?d=" + d + "&after=1"));
  EXPECT_TRUE(idle["events"].empty()) << "answered empty after the poll's time";
  EXPECT_EQ(json_of(get("events?d=" + d + "&after=9"))["reset"], true);
  EXPECT_EQ(get("events?d=nope&after=0").status, "403 Forbidden");

  auto caps = json_of(get("captions?d=" + d + "&lang=ko"));
  ASSERT_EQ(caps["lines"].size(), 1u);
  EXPECT_EQ(caps["lines"][0]["text"], "안녕");
  EXPECT_EQ(caps["lines"][0]["mine"], true);
  EXPECT_EQ(caps["theme"], "dark");
  auto same = json_of(get("captions?d=" + d + "&rev=" + std::to_string(caps["rev"].get<int>())));
  EXPECT_FALSE(same.contains("lines"));
  auto english = json_of(get("captions?d=" + d + "&lang=en"));
  EXPECT_EQ(english["lines"][0]["text"], "Hello");
  EXPECT_EQ(get("captions?d=" + d + "&lang=ja").status, "403 Forbidden");

  EXPECT_EQ(json_of(post("leave?d=" + d, ""))["left"], true);
  EXPECT_EQ(json_of(post("leave?d=" + d, ""))["left"], false);
  EXPECT_EQ(get("captions?d=" + d).status, "403 Forbidden");
}

TEST_F(Server, EightPhonesAndANinthRefused) {
  for (int i = 1; i <= 8; ++i) {
    auto j = json_of(
        post("join?lang=en", "",
             {.from = "127.0.0." + std::to_string(i), .sni = std::nullopt, .to = "127.0.0.1"}));
    EXPECT_EQ(j["number"], i);
  }
  auto ninth = json_of(
      post("join?lang=en", "", {.from = "127.0.0.9", .sni = std::nullopt, .to = "127.0.0.1"}));
  EXPECT_EQ(ninth, (Json{{"full", true}, {"max", 8}}));
  EXPECT_EQ(phones_->status()["phones"].size(), 8u);
  EXPECT_TRUE(phones_->remove(3));
  EXPECT_FALSE(phones_->remove(3));
  EXPECT_EQ(json_of(post("join?lang=en", "",
                         {.from = "127.0.0.10", .sni = std::nullopt, .to = "127.0.0.1"}))["number"],
            9);
}

TEST_F(Server, TwentyFiveAtOnceLeaveTheLastClosedWithoutTls) {
  std::vector<int> held;
  for (int i = 0; i < 24; ++i) {
    held.push_back(testing_tls::connect_from(port_, "127.0.1." + std::to_string(i / 4 + 1)));
  }
  auto s = phones_->shared();
  EXPECT_TRUE(testing::eventually([&] { return s->connections.load() == 24; }));
  int last = testing_tls::connect_from(port_, "127.0.2.1");
  ASSERT_GE(last, 0);
  char byte;
  EXPECT_EQ(::recv(last, &byte, 1, 0), 0) << "closed at once";
  ::close(last);
  for (int fd : held) ::close(fd);
  EXPECT_TRUE(testing::eventually([&] { return s->connections.load() == 0; }));
  EXPECT_EQ(get("hello").status, "200 OK");
}

TEST_F(Server, ATricklingDeviceIsCutOffByTheRequestDeadline) {
  int fd = testing_tls::connect_from(port_, "127.0.3.1");
  ASSERT_GE(fd, 0);
  auto started = std::chrono::steady_clock::now();
  // A client hello's first bytes, one every half second: never a whole request.
  const unsigned char hello[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc, 0x03,
                                 0x03, 0,    0,    0,    0,    0,    0,    0,    0,    0,
                                 0,    0,    0,    0,    0,    0,    0,    0,    0,    0};
  bool closed = false;
  for (unsigned char b : hello) {
    if (::send(fd, &b, 1, MSG_NOSIGNAL) != 1) {
      closed = true;
      break;
    }
    char c;
    if (::recv(fd, &c, 1, MSG_DONTWAIT) == 0) {
      closed = true;
      break;
    }
    std::this_thread::sleep_for(500ms);
  }
  if (!closed) {
    char c;
    closed = ::recv(fd, &c, 1, 0) <= 0;
  }
  ::close(fd);
  EXPECT_TRUE(closed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, kRequestDeadline + 5s);
}

TEST_F(Server, StopAnswersTheWaitingPollAndForgetsEverything) {
  auto joined = json_of(post("join?lang=ko", ""));
  std::string d = joined["token"];
  testing_tls::Answer polled;
  auto started = std::chrono::steady_clock::now();
  std::thread poll([&] { polled = get("events?d=" + d + "&after=0"); });
  std::this_thread::sleep_for(300ms);
  phones_->stop_and_announce();
  poll.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1400ms);
  EXPECT_FALSE(phones_->is_on());
  EXPECT_EQ(phones_->status(), (Json{{"on", false}}));
  std::lock_guard lock(mutex_);
  ASSERT_FALSE(emitted_.empty());
  EXPECT_EQ(emitted_.back()["on"], false);
}

TEST(Param, ReadsRawValues) {
  struct Case {
    std::string query, name, value;
  } cases[] = {{"d=a&d=b", "d", "a"},     {"d&d=b", "d", "b"},  {"d=%41", "d", "%41"},
               {"x=1&d=a+b", "d", "a+b"}, {"", "d", ""},        {"dd=1", "d", ""},
               {"d=", "d", ""},           {"d=1=2", "d", "1=2"}};
  for (const auto& c : cases) EXPECT_EQ(param(c.query, c.name), c.value) << c.query;
}

TEST(PcName, FromTheEnvironmentCutAndTrimmed) {
  testing::ScopedEnv computer("COMPUTERNAME", nullptr);
  {
    testing::ScopedEnv host("HOSTNAME", std::string(50, 'a').c_str());
    EXPECT_EQ(pc_name("10.0.0.2:443"), std::string(40, 'a') + " (10.0.0.2)");
  }
  {
    testing::ScopedEnv host("HOSTNAME", "desk\u202E\u2066kool\u2069\u200F\u061C");
    EXPECT_EQ(pc_name("10.0.0.2:443"), "deskkool (10.0.0.2)") << "no text turned around";
  }
  testing::ScopedEnv spaces("COMPUTERNAME", "   ");
  EXPECT_EQ(pc_name("10.0.0.2:443"), "10.0.0.2");
}

TEST(ReadRequest, BoundedRandomInputNeverCrashes) {
  std::mt19937 rng(60);
  for (int round = 0; round < 300; ++round) {
    std::string input(rng() % 9000, '\0');
    for (char& c : input) c = static_cast<char>(rng() % 4 == 0 ? "\r\n :"[rng() % 4] : rng());
    if (round % 3 == 0) input = "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n" + input;
    std::size_t at = 0;
    auto result = read_request([&](char* into, std::size_t most) {
      std::size_t n = std::min(most, input.size() - at);
      std::memcpy(into, input.data() + at, n);
      at += n;
      return n;
    });
    if (result.request) {
      EXPECT_LE(result.request->body.size(), kMostBodyBytes);
    }
  }
}

}  // namespace
}  // namespace lumra::phones
