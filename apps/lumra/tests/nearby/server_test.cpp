#include "nearby/server.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <random>
#include <regex>
#include <set>
#include <thread>

#include "lumra/testing/eventually.hpp"
#include "nearby/shared.hpp"
#include "served.hpp"

namespace lumra::nearby {
namespace {

using namespace std::chrono_literals;

using test::parse_reply;
using test::Reply;

const std::string kSecret = "0123456789abcdef0123456789abcdef";

std::shared_ptr<Shared> make_state(bool talk) {
  std::unique_ptr<Talk> t;
  if (talk)
    t = std::make_unique<Talk>(PairPack{"en-ko", "en", "ko"}, std::vector<std::string>{}, 10);
  auto s = std::make_shared<Shared>(kSecret, "Box.Local:8080", Labels::or_english({}),
                                    default_look(), std::make_shared<std::atomic<bool>>(false),
                                    std::move(t), base::real_clock());
  return s;
}

Request req(std::string method, std::string target, std::string host = "Box.Local:8080") {
  Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.host = std::move(host);
  r.peer = lan::IpAddress::v4(*lan::Ipv4::parse("10.0.0.9"));
  return r;
}

Request from(Request r, const std::string& ip) {
  r.peer = lan::IpAddress::v4(*lan::Ipv4::parse(ip));
  return r;
}

std::string status(Shared& s, const Request& r, bool over_rate = false) {
  return respond(s, r, over_rate).status;
}

TEST(Respond, SecretHostAndRoutesOfTheViewingMode) {
  auto s = make_state(false);
  const std::string base = "/" + kSecret + "/";
  struct Case {
    std::string method, target, host, want;
  } cases[] = {
      {"GET", base, "Box.Local:8080", "200 OK"},
      {"GET", "/" + kSecret, "Box.Local:8080", "200 OK"},
      {"GET", base + "?x=1", "box.local:8080", "200 OK"},  // Host case does not matter
      {"GET", base + "/", "Box.Local:8080", "404 Not Found"},
      {"GET", base, "", "404 Not Found"},
      {"GET", base, "other:8080", "404 Not Found"},
      {"GET", "/" + kSecret.substr(0, 31) + "X/", "Box.Local:8080", "404 Not Found"},
      {"GET", "/" + kSecret.substr(1) + "/", "Box.Local:8080", "404 Not Found"},
      {"GET", "/" + kSecret + "0/", "Box.Local:8080", "404 Not Found"},
      {"GET", "/x/" + kSecret + "/", "Box.Local:8080", "404 Not Found"},
      {"GET", "/?" + kSecret, "Box.Local:8080", "404 Not Found"},
      {"GET", kSecret + "/", "Box.Local:8080", "404 Not Found"},
      {"GET", base + "captions?v=a", "Box.Local:8080", "200 OK"},
      {"HEAD", base + "captions", "Box.Local:8080", "405 Method Not Allowed"},
      {"POST", base + "captions", "Box.Local:8080", "405 Method Not Allowed"},
      {"get", base, "Box.Local:8080", "405 Method Not Allowed"},
      {"GET", base + "viewer.js", "Box.Local:8080", "200 OK"},
      {"GET", base + "viewer.css", "Box.Local:8080", "200 OK"},
      {"GET", base + "tokens.css", "Box.Local:8080", "200 OK"},
      {"GET", base + "confirmation-viewer.js", "Box.Local:8080", "200 OK"},
      {"GET", base + "listener.js", "Box.Local:8080", "404 Not Found"},
      {"GET", base + "hand", "Box.Local:8080", "404 Not Found"},
      {"GET", base + "fonts/", "Box.Local:8080", "404 Not Found"},
      {"GET", base + "fonts/Nope.woff2", "Box.Local:8080", "404 Not Found"},
      {"GET", base + "fonts/NunitoVariable.woff2", "Box.Local:8080", "200 OK"},
      {"GET", base + "fonts/../fonts/NunitoVariable.woff2", "Box.Local:8080", "404 Not Found"},
      {"GET", base + "confirmation/poll", "Box.Local:8080", "409 Conflict"},  // paused
      {"GET", base + "confirmation", "Box.Local:8080", "404 Not Found"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status(*s, req(c.method, c.target, c.host)), c.want) << c.method << " " << c.target;
  }
  EXPECT_EQ(status(*s, req("GET", base), true), "429 Too Many Requests");
  s->open.store(false);
  EXPECT_EQ(status(*s, req("GET", base)), "404 Not Found");
}

// A viewer's name of letters and digits in either case counts; anything else does not.
TEST(Respond, ViewersAreCountedByPlainNamesOfEitherCase) {
  auto s = make_state(false);
  const std::string base = "/" + kSecret + "/";
  for (const char* v :
       {"A1", "Anna", "zZ9", "A1", "a-b", "a_b", "", "%41", "123456789012345678901234567890123"})
    EXPECT_EQ(status(*s, req("GET", base + "captions?v=" + std::string(v))), "200 OK") << v;
  EXPECT_EQ(s->watching().listeners, 3u);
}

TEST(Respond, RoutesOfTheTalkMode) {
  auto s = make_state(true);
  const std::string base = "/" + kSecret + "/";
  struct Case {
    std::string method, route, want;
  } cases[] = {
      {"GET", "", "200 OK"},
      {"GET", "listener.js", "200 OK"},
      {"GET", "listener.css", "200 OK"},
      {"GET", "tokens.css", "200 OK"},
      {"GET", "viewer.js", "404 Not Found"},
      {"GET", "confirmation-viewer.js", "404 Not Found"},
      {"GET", "confirmation/poll", "404 Not Found"},
      {"GET", "captions?v=p1&lang=ko", "200 OK"},
      {"GET", "captions?v=p-1&lang=ko", "400 Bad Request"},
      {"GET", "captions?v=p1&lang=fr", "400 Bad Request"},
      {"GET", "hand?v=p1&up=1", "405 Method Not Allowed"},
      {"POST", "hand?v=p1&up=1", "200 OK"},
      {"POST", "hand?v=stranger&up=1", "400 Bad Request"},
      {"GET", "audio?v=p1&lang=ko&line=1", "404 Not Found"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status(*s, req(c.method, base + c.route)), c.want) << c.method << " " << c.route;
  }
  Answer captions = respond(*s, req("GET", base + "captions?v=p1&lang=ko&rev=0"), false);
  EXPECT_EQ(captions.type, "application/json; charset=utf-8");
  EXPECT_EQ(captions.body,
            R"({"hand":"raised","look":{"contrast":"auto","font":"default","spacing":"normal",)"
            R"("theme":"system"},"rev":0,"server":false})");
  // Ids made up on one address get a few places; the talk is full only when ten are there.
  for (const char* id : {"x1", "x2"})
    EXPECT_EQ(status(*s, req("GET", base + "captions?lang=ja&v=" + id)), "200 OK") << id;
  EXPECT_EQ(respond(*s, req("GET", base + "captions?v=x3&lang=ja"), false).body,
            R"({"full":true,"max":10})");
  for (int i = 2; i <= 8; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(status(*s, from(req("GET", base + "captions?lang=ja&v=p" + n), "10.0.1." + n)),
              "200 OK");
  }
  EXPECT_EQ(respond(*s, from(req("GET", base + "captions?v=p11&lang=ja"), "10.0.1.11"), false).body,
            R"({"full":true,"max":10})");
}

// Every font a page's style sheet asks for is one the server answers, and all six are asked for.
TEST(Respond, TheStyleSheetsAskForTheServedFonts) {
  for (bool talk : {false, true}) {
    auto s = make_state(talk);
    const std::string sheet =
        respond(*s, req("GET", "/" + kSecret + (talk ? "/listener.css" : "/viewer.css")), false)
            .body;
    std::set<std::string> asked;
    const std::regex font(R"re(url\("fonts/([^"]+)"\))re");
    for (std::sregex_iterator it(sheet.begin(), sheet.end(), font), end; it != end; ++it) {
      asked.insert((*it)[1]);
      EXPECT_EQ(status(*s, req("GET", "/" + kSecret + "/fonts/" + (*it)[1].str())), "200 OK");
    }
    EXPECT_EQ(asked.size(), 6u) << (talk ? "listener.css" : "viewer.css");
  }
}

TEST(Frame, FixedHeadersAndOnlyFontsCached) {
  const std::string page = frame(Answer{"<p>", "200 OK", "text/html; charset=utf-8"});
  EXPECT_EQ(page,
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 3\r\n"
            "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
            "X-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n"
            "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; "
            "connect-src 'self'; img-src 'self'; font-src 'self'; media-src blob:; base-uri "
            "'none'; form-action 'none'; frame-ancestors 'none'\r\nConnection: close\r\n\r\n<p>");
  Reply font = parse_reply(frame(Answer{"x", "200 OK", "font/woff2"}));
  EXPECT_EQ(font.headers["Cache-Control"], "private, max-age=86400");
}

TEST(Query, FirstValueUndecodedAndStrictNumbers) {
  EXPECT_EQ(query_value("rev=1&rev=2", "rev"), "1");
  EXPECT_EQ(query_value("v=a%20b", "v"), "a%20b");
  EXPECT_EQ(query_value("flag&v=x", "v"), "x");
  EXPECT_EQ(query_value("vv=1&v=", "v"), "");
  EXPECT_EQ(query_value("", "v"), "");
  EXPECT_EQ(query_value("v=a=b", "v"), "a=b");
  struct Case {
    const char* q;
    std::optional<std::uint64_t> want;
  } numbers[] = {{"rev=+7", 7},
                 {"rev=18446744073709551615", 18446744073709551615ull},
                 {"rev=18446744073709551616", std::nullopt},
                 {"rev=-1", std::nullopt},
                 {"rev=7a", std::nullopt},
                 {"rev=+", std::nullopt},
                 {"rev=", std::nullopt},
                 {"rev= 7", std::nullopt},
                 {"x=1", std::nullopt}};
  for (const auto& n : numbers) EXPECT_EQ(query_number(n.q, "rev"), n.want) << n.q;
}

// One request through a socket pair: what the reader makes of these bytes.
std::optional<Request> read_bytes(const std::string& bytes, bool close_after = true) {
  int sv[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::jthread writer([&] {
    test::send_all(sv[1], bytes);
    if (close_after) ::shutdown(sv[1], SHUT_WR);
  });
  auto r = read_request(sv[0], lan::IpAddress{});
  writer.join();
  ::close(sv[0]);
  ::close(sv[1]);
  return r;
}

std::string head_of(std::size_t size) {
  std::string head = "GET / HTTP/1.1\r\nX-Pad: ";
  head += std::string(size - head.size() - 4, 'a');
  return head + "\r\n\r\n";
}

TEST(ReadRequest, HeadAndBodyLimits) {
  ASSERT_EQ(head_of(4096).size(), 4096u);
  EXPECT_TRUE(read_bytes(head_of(4096)));
  EXPECT_FALSE(read_bytes(head_of(4097)));
  auto r =
      read_bytes("POST /s/x?q=1 HTTP/1.0\r\nHost:  a:1 \r\nContent-Length: 4\r\nX-A:b\r\n\r\nbody");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "POST");
  EXPECT_EQ(r->target, "/s/x?q=1");
  EXPECT_EQ(r->host, "a:1");
  EXPECT_EQ(r->headers.at("x-a"), "b");
  EXPECT_EQ(r->body, "body");
  EXPECT_TRUE(
      read_bytes("POST / HTTP/1.1\r\nContent-Length: 1024\r\n\r\n" + std::string(1024, 'b')));
  const char* refused[] = {
      "POST / HTTP/1.1\r\nContent-Length: 1025\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: +1\r\n\r\nx",
      "POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nabc",
      "POST / HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n",
      "GET / HTTP/1.1\r\nNo colon here\r\n\r\n",
      "GET / HTTP/1.1\r\nBad Name: x\r\n\r\n",
      "GET / HTTP/1.1\r\n: empty name\r\n\r\n",
      "GET /  HTTP/1.1\r\n\r\n",
      "GET / HTTP/1.1 \r\n\r\n",
      "GET / HTTP/2.0\r\n\r\n",
      "GET /\r\n\r\n",
      " GET / HTTP/1.1\r\n\r\n",
      "GET / HTTP/1.1\r\nX: \xff\xfe\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: a\r\n",
  };
  for (const char* bytes : refused) EXPECT_FALSE(read_bytes(bytes)) << bytes;
}

TEST(ReadRequest, GarbageNeverCrashesTheReader) {
  std::mt19937 gen(59);
  const std::string alphabet = "GET POST/ HTTP/1.1\r\n:Host-Content-Length 0123456789\xff";
  for (int round = 0; round < 300; ++round) {
    std::string bytes;
    const int n = std::uniform_int_distribution<int>(0, 300)(gen);
    for (int i = 0; i < n; ++i) bytes += alphabet[gen() % alphabet.size()];
    (void)read_bytes(bytes + "\r\n\r\n");
  }
  EXPECT_FALSE(read_bytes(std::string(100 * 1024, 'A')));
}

TEST(ReadRequest, ABodyThatTricklesPastTheDeadlineIsDropped) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  test::send_all(sv[1], "POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\n");
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_FALSE(read_request(sv[0], lan::IpAddress{}));
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 2900ms);
  ::close(sv[0]);
  ::close(sv[1]);
}

class Served : public test::InRoom {
 protected:
  base::ManualClock clock;  // admission's buckets refill only when the test says
  void SetUp() override {
    test::InRoom::SetUp();
    if (!sharing) return;
    sharing->clock = &clock;
  }
  testing::NetRoom::Options options() override { return {70, true}; }
};

TEST_F(Served, ThePageOverTcpWithItsHeadersAndCachedFonts) {
  ASSERT_TRUE(sharing->start());
  Reply page = sharing->get("");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers["Content-Type"], "text/html; charset=utf-8");
  EXPECT_EQ(page.headers["Cache-Control"], "no-store");
  EXPECT_EQ(page.headers["Connection"], "close");
  EXPECT_EQ(page.headers["Content-Length"], std::to_string(page.body.size()));
  EXPECT_NE(page.body.find("data-base=\"/" + sharing->secret + "/\""), std::string::npos);
  Reply font = sharing->get("fonts/PretendardVariable.woff2", room->client_ips()[1]);
  EXPECT_EQ(font.status, 200);
  EXPECT_EQ(font.headers["Cache-Control"], "private, max-age=86400");
  EXPECT_EQ(font.body, *lan::font_bytes("PretendardVariable.woff2"));
}

TEST_F(Served, HeadsOfTheLimitAndOneByteMoreOverTcp) {
  ASSERT_TRUE(sharing->start());
  std::string head = sharing->request("GET", "captions?v=a");
  head.insert(head.size() - 2, "X-Pad: " + std::string(4096 - head.size() - 9, 'p') + "\r\n");
  ASSERT_EQ(head.size(), 4096u);
  EXPECT_EQ(parse_reply(sharing->raw(head)).status, 200);
  head.insert(head.size() - 4, "p");
  EXPECT_EQ(sharing->raw(head), "");
}

TEST_F(Served, RefusalsCarryTheirStatus) {
  ASSERT_TRUE(sharing->start());
  const auto& ips = room->client_ips();
  EXPECT_EQ(sharing->get("nothing-here", ips[2]).status, 404);
  EXPECT_EQ(sharing->post("captions", "", "", ips[2]).status, 405);
  Reply wrong_host = parse_reply(
      sharing->raw("GET /" + sharing->secret + "/ HTTP/1.1\r\nHost: 10.77.0.1:1\r\n\r\n", ips[2]));
  EXPECT_EQ(wrong_host.status, 404);
  EXPECT_EQ(wrong_host.body, "Not found");
  // The secret anywhere but the first segment.
  EXPECT_EQ(parse_reply(sharing->raw("GET /?s=" + sharing->secret +
                                         " HTTP/1.1\r\nHost: " + sharing->host_text() + "\r\n\r\n",
                                     ips[3]))
                .status,
            404);
  EXPECT_EQ(parse_reply(sharing->raw("GET /x/" + sharing->secret +
                                         "/ HTTP/1.1\r\nHost: " + sharing->host_text() + "\r\n\r\n",
                                     ips[3]))
                .status,
            404);
  EXPECT_EQ(sharing->raw(sharing->request("POST", "", "Content-Length: 1025\r\n"), ips[3]), "");
  EXPECT_EQ(sharing->raw(sharing->request("POST", "", "Transfer-Encoding: chunked\r\n"), ips[4]),
            "");
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(sharing->raw(sharing->request("POST", "", "Content-Length: 1\r\n"), ips[4]), "");
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 2900ms);
}

TEST_F(Served, TenAtOnceThenTooManyRequests) {
  ASSERT_TRUE(sharing->start());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(sharing->get("captions?v=a").status, 200) << i;
  Reply over = sharing->get("captions?v=a");
  EXPECT_EQ(over.status, 429);
  EXPECT_EQ(over.body, "Too many requests");
  EXPECT_EQ(sharing->get("captions?v=a", room->client_ips()[1]).status, 200);
  clock.advance(400ms);  // one token back
  EXPECT_EQ(sharing->get("captions?v=a").status, 200);
}

TEST_F(Served, TwentyFourConnectionsAtOnceAndThe25thIsClosed) {
  ASSERT_TRUE(sharing->start());
  // 24 connections that say nothing, four from each of six addresses.
  std::vector<int> held;
  for (int i = 0; i < 24; ++i) {
    int fd = testing::connect_in(room->client_ns(), sharing->ip, sharing->port,
                                 room->client_ips()[i / 4]);
    ASSERT_GE(fd, 0);
    held.push_back(fd);
  }
  // The system hands connections over in the order they came, so this one is looked at
  // while the 24 still wait for their requests (3 s each).
  EXPECT_EQ(sharing->raw(sharing->request("GET", ""), room->client_ips()[10]), "");
  for (int fd : held) ::close(fd);
  std::size_t next = 11;  // a fresh address for each try: the clock stands still
  EXPECT_TRUE(testing::eventually([&] {
    if (next >= room->client_ips().size()) return false;
    return sharing->get("", room->client_ips()[next++]).status == 200;
  }));
}

TEST_F(Served, The65thAddressIsRefusedWhileTheOthersAreRemembered) {
  ASSERT_TRUE(sharing->start());
  const auto& ips = room->client_ips();
  for (int i = 0; i < 64; ++i) ASSERT_EQ(sharing->get("viewer.css", ips[i]).status, 200) << i;
  EXPECT_EQ(sharing->raw(sharing->request("GET", "viewer.css"), ips[64]), "");
  EXPECT_EQ(sharing->get("viewer.css", ips[0]).status, 200);  // a known address is served
  clock.advance(3400ms);  // every idle bucket full again: they may be forgotten
  EXPECT_EQ(sharing->get("viewer.css", ips[64]).status, 200);
}

TEST_F(Served, AConnectionWhoseThreadCannotStartIsDroppedAndSharingServesOn) {
  std::atomic<int> calls{0};
  base::Crew crew;
  sharing->start_connection = [&](std::function<void()> work) -> std::expected<void, base::Error> {
    if (calls.fetch_add(1) == 0)
      return std::unexpected(base::Error("Resource temporarily unavailable"));
    return crew.start("test-conn", "test connection", [work](std::stop_token) { work(); });
  };
  ASSERT_TRUE(sharing->start());
  EXPECT_EQ(sharing->get("").status, 0);
  EXPECT_EQ(sharing->get("").status, 200);
  EXPECT_TRUE(sharing->nearby->serving());
  EXPECT_EQ(calls.load(), 2);
}

TEST_F(Served, AfterTheStopAnAdmittedRequestSeesNotFound) {
  std::atomic<int> started{0};
  base::Crew crew;
  sharing->start_connection = [&](std::function<void()> work) {
    ++started;
    return crew.start("test-conn", "test connection", [work](std::stop_token) { work(); });
  };
  ASSERT_TRUE(sharing->start());
  int fd = testing::connect_in(room->client_ns(), sharing->ip, sharing->port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(testing::eventually([&] { return started.load() == 1; }));
  sharing->nearby->stop_sharing();
  test::send_all(fd, sharing->request("GET", ""));
  Reply r = parse_reply(test::read_to_end(fd));
  ::close(fd);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "Not found");
}

}  // namespace
}  // namespace lumra::nearby
