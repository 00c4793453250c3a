// The computer link's client: reading a link, reading answers, and a running link against a
// computer of the test's own making that answers what each case needs, faults included.

#include "phones/link.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <thread>

#include "fake_computer.hpp"
#include "lumra/testing/eventually.hpp"

namespace lumra::phones::link {
namespace {

using namespace std::chrono_literals;
using namespace testing_pc;

constexpr std::string_view kSecret = "0123456789abcdef0123456789ABCDEF";
// 32 bytes in URL-safe base64 without padding.
const std::string kPin43 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

TEST(LinkTarget, ReadsOnlyUsableLinks) {
  const std::string base = "https://192.168.1.20:8443/" + std::string(kSecret);
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {base + "#k=" + kPin43, true},
      {"  " + base + "/#k=" + kPin43 + " \n", true},
      {base + "///#k=" + kPin43, true},
      {base, false},                                 // an address needs a pin
      {base + "#k=" + kPin43 + "=", false},          // padding does not decode
      {base + "#k=" + kPin43.substr(0, 42), false},  // another length
      {base + "#k=" + kPin43 + "AAAA", false},       // 35 bytes
      {base + "#k=**&k=" + kPin43, true},            // the first that decodes counts
      {base + "#k=AAAA&k=" + kPin43, false},         // a decoding one ends the search
      {base + "#x=1&k=" + kPin43, true},
      {"HTTPS://192.168.1.20:8443/" + std::string(kSecret) + "#k=" + kPin43, false},
      {"http://192.168.1.20:8443/" + std::string(kSecret) + "#k=" + kPin43, false},
      {"https://127.0.0.1:8443/" + std::string(kSecret) + "#k=" + kPin43, false},
      {"https://8.8.8.8:8443/" + std::string(kSecret) + "#k=" + kPin43, false},
      {"https://[::1]:8443/" + std::string(kSecret) + "#k=" + kPin43, false},
      {"https://10.0.0.2:8443/" + std::string(kSecret) + "#k=" + kPin43, true},
      {"https://172.31.0.2:8443/" + std::string(kSecret) + "#k=" + kPin43, true},
      {"https://172.32.0.2:8443/" + std::string(kSecret) + "#k=" + kPin43, false},
      {"https://192.168.1.20/" + std::string(kSecret) + "#k=" + kPin43, false},   // no port
      {"https://192.168.1.20:/" + std::string(kSecret) + "#k=" + kPin43, false},  // empty port
      {"https://192.168.1.20:65536/" + std::string(kSecret) + "#k=" + kPin43, false},
      {"https://192.168.1.20:8443", false},  // no path
      {"https://192.168.1.20:8443/" + std::string(kSecret) + "/x#k=" + kPin43, false},
      {"https://192.168.1.20:8443/" + std::string(kSecret) + "?a=1#k=" + kPin43, false},
      {"https://192.168.1.20:8443/" + std::string(kSecret).substr(1) + "#k=" + kPin43, false},
      {"https://192.168.1.20:8443/0123456789abcdef0123456789abcdeg#k=" + kPin43, false},
      {"https://Room7.lan.lumra.app:443/" + std::string(kSecret), true},
      {"https://room7.lan.lumra.app:443/" + std::string(kSecret) + "#k=" + kPin43, true},
      {"https://room-7.lan.lumra.app:443/" + std::string(kSecret), false},
      {"https://a.b.lan.lumra.app:443/" + std::string(kSecret), false},
      {"https://.lan.lumra.app:443/" + std::string(kSecret), false},
      {"https://room7.lan.example.com:443/" + std::string(kSecret), false},
      {"https://localhost:443/" + std::string(kSecret), false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto t = Target::parse(c.text);
    EXPECT_EQ(t.has_value(), c.ok) << c.text;
  }

  auto t = Target::parse(base + "/#k=" + kPin43);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->address, "192.168.1.20:8443");
  EXPECT_EQ(t->host, "192.168.1.20");
  EXPECT_EQ(t->secret, "0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(t->pin);
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ((*t->pin)[i], i);

  auto named =
      Target::parse("https://Room7.LAN.lumra.app:0443/" + std::string(kSecret) + "#k=" + kPin43);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->address, "room7.lan.lumra.app:0443");
  EXPECT_FALSE(named->pin) << "a trusted name is checked against the web's roots, not a pin";
}

TEST(LinkText, QueryValuesAndSamples) {
  EXPECT_EQ(query_value("en-US"), "en-US");
  EXPECT_EQ(query_value("a&b=c d/é"), "abcd");
  EXPECT_EQ(query_value(std::string(100, 'x')), std::string(64, 'x'));
  EXPECT_EQ(query_value(std::string(70, '&') + "ab"), "ab");

  EXPECT_EQ(base64_url_decode(""), std::vector<std::uint8_t>{});
  EXPECT_EQ(base64_url_decode("-_8"), (std::vector<std::uint8_t>{0xfb, 0xff}));
  EXPECT_FALSE(base64_url_decode("+/8"));   // the standard alphabet
  EXPECT_FALSE(base64_url_decode("AAA="));  // padding
  EXPECT_FALSE(base64_url_decode("A"));     // no whole byte
  EXPECT_FALSE(base64_url_decode("AB"));    // left-over bits set

  const float in[] = {0.0f,  1.0f, -1.0f, 2.0f,
                      -3.0f, 0.5f, -0.5f, std::numeric_limits<float>::quiet_NaN()};
  std::string pcm = pcm16(in);
  ASSERT_EQ(pcm.size(), 16u);
  auto at = [&](int i) {
    return static_cast<std::int16_t>(static_cast<std::uint8_t>(pcm[2 * i]) |
                                     (static_cast<std::uint8_t>(pcm[2 * i + 1]) << 8));
  };
  const std::int16_t want[] = {0, 32767, -32767, 32767, -32767, 16384, -16384, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(at(i), want[i]) << i;
}

TEST(LinkAnswer, ReadsWhatTheComputerSent) {
  using K = LinkError::Kind;
  const ReadFailure eof{"reading: unexpected eof", true};
  const ReadFailure reset{"reading: connection reset", false};
  struct Case {
    std::string received;
    std::optional<ReadFailure> failure;
    std::optional<Json> value;
    LinkError error{K::Failed, ""};
  } cases[] = {
      {http(200, R"({"seq":3})"), {}, Json{{"seq", 3}}},
      {http(200, R"({"seq":3}garbage)", 9), {}, Json{{"seq", 3}}},
      {"HTTP/1.1 200 OK\r\n\r\n{\"a\":1}", {}, Json{{"a", 1}}},  // no length: up to the end
      {"HTTP/1.1 200 OK\r\ncontent-length :  7 \r\n\r\n{\"a\":1}", {}, Json{{"a", 1}}},
      {http(200, R"({"seq":3})", 20), {}, {}, {K::Failed, "answer cut off"}},
      {http(200, R"({"seq":3})"), eof, Json{{"seq", 3}}},  // no TLS close, all there
      {http(200, R"({"seq":3})", 20), eof, {}, {K::Failed, eof.text}},
      {http(200, R"({"seq":3})"), reset, {}, {K::Failed, reset.text}},
      {"HTTP/1.1 200 OK\r\n\r\n{}", eof, {}, {K::Failed, eof.text}},  // no length to trust
      {"HTTP/1.1 200 OK\r\n", {}, {}, {K::Failed, "no answer"}},
      {"", eof, {}, {K::Failed, eof.text}},
      {http(200, "not json"), {}, {}, {K::BadAnswer, ""}},
      {http(403, "no"), {}, {}, {K::Refused, ""}},
      {http(404, "no"), {}, {}, {K::NotFound, ""}},
      {http(500, "no"), {}, {}, {K::Failed, "answered 500"}},
      {"HTTP/1.1 2x0 OK\r\n\r\n{}", {}, {}, {K::BadAnswer, ""}},
      {"HTTP/1\r\n\r\n", {}, {}, {K::BadAnswer, ""}},
  };
  for (const auto& c : cases) {
    auto got = read_answer(c.received, c.failure);
    if (c.value) {
      ASSERT_TRUE(got) << c.received;
      EXPECT_EQ(*got, *c.value) << c.received;
    } else {
      ASSERT_FALSE(got) << c.received;
      EXPECT_EQ(got.error(), c.error) << c.received;
    }
  }
}

TEST(LinkAnswer, BoundedRandomRunAndALargeAnswer) {
  std::mt19937 rng(61);
  const std::string pieces[] = {"HTTP/1.1 ",
                                "200",
                                "403",
                                " OK",
                                "\r\n",
                                "\r\n\r\n",
                                "Content-Length: ",
                                "12",
                                "999999999999999999999",
                                "{",
                                "}",
                                "\"seq\":",
                                "\xff",
                                ":",
                                "[",
                                "\0"};
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    int n = static_cast<int>(rng() % 12);
    for (int j = 0; j < n; ++j) {
      if (rng() % 4 == 0) {
        text += static_cast<char>(rng() % 256);
      } else {
        text += pieces[rng() % std::size(pieces)];
      }
    }
    std::optional<ReadFailure> failure;
    if (rng() % 3 == 0) failure = ReadFailure{"x", rng() % 2 == 0};
    (void)read_answer(text, failure);  // must not crash, hang or throw
  }
  std::string events = "[";
  for (int i = 0; events.size() < 100'000; ++i)
    events += (i ? "," : "") + Json{{"kind", "line"}, {"id", i}, {"source", "a line"}}.dump();
  events += "]";
  auto got = read_answer(http(200, R"({"seq":1,"events":)" + events + "}"), std::nullopt);
  ASSERT_TRUE(got);
  EXPECT_GT((*got)["events"].size(), 1000u);
}

TEST(LinkClient, AnswersOfAFaultyComputer) {
  using K = LinkError::Kind;
  const std::string big(kMostAnswerBytes + 1, ' ');
  struct Case {
    const char* what;
    Reply reply;
    bool right_pin;
    std::optional<Json> value;
    LinkError error{K::Failed, ""};
  } cases[] = {
      {"a whole answer", json_reply({{"ok", true}}), true, Json{{"ok", true}}},
      {"no close_notify after a whole answer", Reply{http(200, "{\"ok\":1}"), false}, true,
       Json{{"ok", 1}}},
      {"a truncated body",
       Reply{http(200, "{\"ok\":1}", 40)},
       true,
       {},
       {K::Failed, "answer cut off"}},
      {"403", Reply{http(403, "Not a phone")}, true, {}, {K::Refused, ""}},
      {"404", Reply{http(404, "Not found")}, true, {}, {K::NotFound, ""}},
      {"not JSON", Reply{http(200, "<html>")}, true, {}, {K::BadAnswer, ""}},
      {"4 MiB + 1", Reply{http(200, big)}, true, {}, {K::Failed, "answer cut off"}},
  };
  for (const auto& c : cases) {
    Computer pc([&](const Seen&) { return c.reply; });
    auto client = Client::make(pc.target(c.right_pin));
    ASSERT_TRUE(client);
    auto got = client->json("GET", "hello", "", "");
    if (c.value) {
      ASSERT_TRUE(got) << c.what << ": " << got.error().text;
      EXPECT_EQ(*got, *c.value) << c.what;
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error(), c.error) << c.what;
    }
  }
}

TEST(LinkClient, ACertificateThatIsNotThePinnedOneIsRefused) {
  Computer pc([](const Seen&) { return json_reply({{"ok", true}}); });
  auto client = Client::make(pc.target(false));
  ASSERT_TRUE(client);
  auto got = client->json("GET", "hello", "", "");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, LinkError::Kind::Failed);
  EXPECT_TRUE(pc.seen().empty()) << "nothing is sent to a computer that is not the pinned one";
}

TEST(LinkClient, SendsTheRequestAsTheComputerReadsIt) {
  Computer pc([](const Seen&) { return json_reply({{"ok", true}}); });
  auto client = Client::make(pc.target());
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->json("POST", "join", "lang=ko", "Mina"));
  ASSERT_TRUE(client->json("GET", "hello", "", ""));
  auto seen = pc.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].route, "join");
  EXPECT_EQ(seen[0].query, "lang=ko");
  EXPECT_EQ(seen[0].body, "Mina");
  EXPECT_EQ(seen[0].host, pc.target().address);
  EXPECT_EQ(seen[1].query, "");
}

// A name is resolved and connected to like an address; only where it leads decides.
TEST(LinkClient, OnlyLocalAddressesAreConnectedTo) {
  const std::string secret(32, 'a');
  struct Case {
    Target target;
    LinkError::Kind kind;
  } cases[] = {
      {{"8.8.8.8:443", "8.8.8.8", secret, Pin{}}, LinkError::Kind::NotLocal},
      // Nothing answers on port 1: the connection's own failure, to be tried again.
      {{"localhost:1", "localhost", secret, std::nullopt}, LinkError::Kind::Failed},
  };
  for (const auto& c : cases) {
    auto client = Client::make(c.target);
    ASSERT_TRUE(client) << c.target.address;
    auto got = client->json("GET", "hello", "", "");
    ASSERT_FALSE(got) << c.target.address;
    EXPECT_EQ(got.error().kind, c.kind) << c.target.address << ": " << got.error().text;
  }
}

// --- a running link --------------------------------------------------------------------

struct Updates {
  std::mutex mutex;
  std::vector<Update> list;
  OnUpdate sink() {
    return [this](Update u) {
      std::lock_guard lock(mutex);
      list.push_back(std::move(u));
    };
  }
  template <class U>
  std::size_t count() {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(
        std::ranges::count_if(list, [](const Update& u) { return std::holds_alternative<U>(u); }));
  }
  std::vector<Update> all() {
    std::lock_guard lock(mutex);
    return list;
  }
};

TEST(LinkRun, JoinsFollowsTheEventsAndLeaves) {
  Room room;
  room.events = [](const Seen& s, int) {
    if (s.query.ends_with("after=0"))
      return json_reply(
          {{"seq", 2}, {"events", Json::array({Json{{"kind", "line"}, {"id", 1}}, 7})}});
    return json_reply({{"seq", 2}, {"events", Json::array()}});
  };
  Computer pc([&](const Seen& s) { return room.answer(s); });
  Updates updates;
  auto link = Link::start(pc.target(), "Mina", "ko-KR&x", updates.sink());
  ASSERT_TRUE(link);
  ASSERT_TRUE(testing::eventually([&] { return updates.count<update::Event>() == 2; }));
  ASSERT_TRUE(testing::eventually([&] { return pc.count("events") >= 3; }));
  link->stop();
  auto all = updates.all();
  ASSERT_TRUE(std::holds_alternative<update::Joined>(all.at(0)));
  EXPECT_EQ(std::get<update::Joined>(all[0]).pc, "Desk");
  EXPECT_EQ(std::get<update::Joined>(all[0]).number, 1u);
  EXPECT_EQ(std::get<update::Event>(all[1]).value, (Json{{"kind", "line"}, {"id", 1}}));
  EXPECT_EQ(std::get<update::Event>(all[2]).value, 7);
  auto seen = pc.seen();
  EXPECT_EQ(seen.front().query, "lang=ko-KRx");
  EXPECT_EQ(seen.front().body, "Mina");
  EXPECT_EQ(seen.back().route, "leave");
  EXPECT_EQ(seen.back().query, "d=t1");
  bool later = false;
  for (const Seen& s : seen)
    if (s.route == "events" && s.query == "d=t1&after=2") later = true;
  EXPECT_TRUE(later) << "the cursor follows seq";
}

TEST(LinkRun, FatalAnswersEndTheLinkOnce) {
  struct Case {
    const char* what;
    Json join;
    Json events;
  } cases[] = {
      {"a full room", Json{{"full", true}, {"max", 8}}, nullptr},
      {"a join without a token", Json{{"number", 1}}, nullptr},
      {"a number too large", Json{{"number", 1ull << 32}, {"token", "t"}}, nullptr},
      {"events without seq", nullptr, Json{{"events", Json::array()}}},
  };
  for (const auto& c : cases) {
    Room room;
    room.join = c.join;
    if (!c.events.is_null()) room.events = [&](const Seen&, int) { return json_reply(c.events); };
    Computer pc([&](const Seen& s) { return room.answer(s); });
    Updates updates;
    auto link = Link::start(pc.target(), "", "en", updates.sink());
    ASSERT_TRUE(link);
    ASSERT_TRUE(testing::eventually([&] { return updates.count<update::Ended>() == 1; })) << c.what;
    std::this_thread::sleep_for(700ms);  // a retry would have come by now
    EXPECT_EQ(updates.count<update::Ended>(), 1u) << c.what;
    EXPECT_EQ(std::get<update::Ended>(updates.all().back()).error.kind,
              c.join.contains("full") ? LinkError::Kind::Full : LinkError::Kind::BadAnswer)
        << c.what;
    link->stop();
  }
}

TEST(LinkRun, ARefusedTokenJoinsAgainFromTheStart) {
  Room room;
  room.events = [](const Seen& s, int token) {
    if (token == 1 && s.query.ends_with("after=5")) return Reply{http(403, "Not a phone")};
    return json_reply({{"seq", 5}, {"reset", true}, {"events", Json::array()}});
  };
  Computer pc([&](const Seen& s) { return room.answer(s); });
  Updates updates;
  auto link = Link::start(pc.target(), "", "en", updates.sink());
  ASSERT_TRUE(link);
  ASSERT_TRUE(testing::eventually([&] {
    for (const Seen& s : pc.seen())
      if (s.query == "d=t2&after=0") return true;
    return false;
  }));
  link->stop();
  EXPECT_EQ(updates.count<update::Joined>(), 2u);
  EXPECT_EQ(updates.count<update::Reset>(), 0u) << "a reset counts only after something was read";
  EXPECT_EQ(updates.count<update::Lost>(), 0u) << "a refusal is no lost contact";
}

TEST(LinkRun, AComputerOutOfReachIsLostOnceAndBackOnce) {
  std::atomic<bool> down{true};
  Room room;
  Computer pc([&](const Seen& s) {
    if (down.load()) return Reply{http(503, "busy")};
    return room.answer(s);
  });
  Updates updates;
  auto started = std::chrono::steady_clock::now();
  auto link = Link::start(pc.target(), "", "en", updates.sink());
  ASSERT_TRUE(link);
  ASSERT_TRUE(testing::eventually([&] { return updates.count<update::Lost>() == 1; }));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 3s);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(updates.count<update::Lost>(), 1u);
  EXPECT_GE(pc.count("join"), 2u) << "the join is retried";
  down.store(false);
  ASSERT_TRUE(testing::eventually([&] { return updates.count<update::Joined>() == 1; }));
  link->stop();
  EXPECT_EQ(updates.count<update::Back>(), 1u);
  EXPECT_EQ(updates.count<update::Lost>(), 1u);
}

TEST(LinkRun, AudioGoesInPiecesOnlyWhileJoined) {
  Room room;
  std::atomic<bool> joinable{false};
  Computer pc([&](const Seen& s) {
    if (s.route == "join" && !joinable.load()) return Reply{http(503, "busy")};
    return room.answer(s);
  });
  Updates updates;
  auto link = Link::start(pc.target(), "", "en", updates.sink());
  ASSERT_TRUE(link);
  auto audio = link->audio();
  // Not joined yet: dropped, not queued for later.
  ASSERT_TRUE(audio.send(Block(8000, 0.25f)));
  ASSERT_TRUE(testing::eventually([&] { return pc.count("join") >= 1; }));
  std::this_thread::sleep_for(300ms);
  joinable.store(true);
  ASSERT_TRUE(testing::eventually([&] { return updates.count<update::Joined>() == 1; }));
  ASSERT_TRUE(audio.send(Block(40000, 0.25f)));
  ASSERT_TRUE(testing::eventually([&] { return pc.count("audio") == 3; }));
  std::this_thread::sleep_for(300ms);
  link->stop();
  std::vector<std::size_t> sizes;
  for (const Seen& s : pc.seen())
    if (s.route == "audio") {
      sizes.push_back(s.body.size());
      EXPECT_EQ(s.query, "d=t1&free=1");
    }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{32000, 32000, 16000}));
}

}  // namespace
}  // namespace lumra::phones::link
