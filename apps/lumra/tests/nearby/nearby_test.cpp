#include "nearby/nearby.hpp"

#include <gtest/gtest.h>

#include "lumra/testing/eventually.hpp"
#include "privacy/entropy.hpp"
#include "served.hpp"

namespace lumra::nearby {
namespace {

using namespace std::chrono_literals;

using test::parse_reply;
using test::Reply;

class Service : public test::InRoom {
 protected:
  base::ManualClock clock;
  void SetUp() override {
    test::InRoom::SetUp();
    if (sharing) sharing->clock = &clock;
  }
  void profile(const char* p) {
    std::lock_guard lk(sharing->mu);
    sharing->settings.profile = p;
  }
  void policy(privacy::Policy p) {
    std::lock_guard lk(sharing->mu);
    sharing->policy = p;
  }
  testing::NetRoom::Options options() override { return {70, true}; }
  // Lets the accept loop take its next summary.
  void tick() { clock.advance(600ms); }
  // One summary later: the event that it brought (or an earlier one) passes `test`.
  bool event_where(const std::function<bool(const Json&)>& test) {
    tick();
    return testing::eventually([&] {
      for (const Json& e : sharing->events_now()) {
        if (test(e)) return true;
      }
      return false;
    });
  }
  Reply viewer_poll(const std::string& name, const std::string& source = "") {
    return sharing->get("captions?v=" + name, source);
  }
};

TEST_F(Service, ModeAndPolicyRefusals) {
  const auto before = Nearby::session();
  privacy::Policy offline;
  offline.offline = true;
  policy(offline);
  profile("viewing");
  EXPECT_EQ(sharing->start().error().message(), "viewing");
  profile("talk");
  EXPECT_EQ(sharing->start().error().message(), "policy");
  profile("meeting");
  EXPECT_EQ(sharing->start().error().message(), "policy");
  EXPECT_EQ(Nearby::session(), before);

  privacy::Policy screens;
  screens.disable_screen_nearby = true;
  policy(screens);
  EXPECT_EQ(sharing->start().error().message(), "policy");
  profile("talk");
  auto talk = sharing->start();
  ASSERT_TRUE(talk) << talk.error().message();
  EXPECT_EQ((*talk)["talk"], true);
  EXPECT_EQ(Nearby::session(), before + 1);
}

TEST_F(Service, NoNetworkAndNotPrivate) {
  testing::NetRoom::ip(room->server_ns(), {"addr", "flush", "dev", room->server_interface()});
  const auto before = Nearby::session();
  EXPECT_EQ(sharing->start().error().message(), "no-network");
  EXPECT_EQ(Nearby::session(), before + 1);  // counted: it passed the mode checks
  testing::NetRoom::ip(room->server_ns(),
                       {"addr", "add", "100.64.0.5/10", "dev", room->server_interface()});
  testing::NetRoom::ip(room->server_ns(), {"route", "add", "default", "via", "100.64.0.6"});
  EXPECT_EQ(sharing->start().error().message(), "not-private");
  EXPECT_TRUE(sharing->events_now().empty());
}

TEST_F(Service, StartStatusRestartAndStop) {
  const Json labels = {{"lang", "ko"}, {"title", "회의 자막"}};
  auto a = sharing->start(labels);
  ASSERT_TRUE(a) << a.error().message();
  const auto session = Nearby::session();
  EXPECT_EQ((*a)["viewers"], 0);
  EXPECT_EQ((*a)["talk"], false);
  EXPECT_EQ((*a)["max"], 10);
  EXPECT_EQ((*a)["languages"], Json::array());
  EXPECT_EQ((*a)["hands"], Json::array());
  EXPECT_EQ((*a)["url"],
            "http://10.77.0.1:" + std::to_string(sharing->port) + "/" + sharing->secret + "/");
  EXPECT_TRUE((*a)["qr"].get<std::string>().starts_with("<svg"));
  ASSERT_EQ(sharing->events_now().size(), 1u);
  EXPECT_EQ(sharing->events_now()[0]["on"], true);
  EXPECT_EQ(sharing->events_now()[0]["session"], session);
  const Json status = sharing->nearby->status_json();
  EXPECT_EQ(status["on"], true);
  EXPECT_EQ(status["url"], (*a)["url"]);
  EXPECT_NE(sharing->get("").body.find("<title>회의 자막</title>"), std::string::npos);

  const std::string old_secret = sharing->secret;
  const int old_port = sharing->port;
  auto again = sharing->start(labels);
  ASSERT_TRUE(again);
  EXPECT_NE(sharing->secret, old_secret);
  EXPECT_NE(sharing->port, old_port);
  EXPECT_EQ(Nearby::session(), session + 1);
  EXPECT_EQ(sharing->events_now().size(), 2u);  // no "off" for the replaced one
  EXPECT_LT(testing::connect_in(room->client_ns(), sharing->ip, old_port), 0);

  sharing->nearby->stop_sharing();
  auto events = sharing->events_now();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2]["on"], false);
  EXPECT_EQ(events[2]["session"], session + 1);
  EXPECT_EQ(events[2]["talk"], false);
  EXPECT_EQ(sharing->nearby->status_json().dump(), R"({"on":false})");
  EXPECT_EQ(sharing->audiences.back()[0].name, "en-ja");  // the phone room's languages
  sharing->nearby->stop_sharing();
  EXPECT_EQ(sharing->events_now().size(), 3u);
  EXPECT_EQ(sharing->audiences.size(), 2u);
}

TEST_F(Service, AFailingSecretAfterAnEarlierSharingLeavesItOff) {
  ASSERT_TRUE(sharing->start());
  privacy::set_entropy_source([](std::span<std::uint8_t>) -> std::expected<void, privacy::Error> {
    return std::unexpected(privacy::Error("entropy is gone"));
  });
  auto failed = sharing->start();
  privacy::set_entropy_source(nullptr);
  EXPECT_EQ(failed.error().message(), "unavailable: entropy is gone");
  EXPECT_FALSE(sharing->nearby->serving());
  EXPECT_EQ(sharing->events_now().size(), 1u);
}

class TwoNetworks : public Service {
 protected:
  void SetUp() override {
    Service::SetUp();
    if (!room) return;
    // A second private address on the server side, and the outward route through it.
    testing::NetRoom::ip(room->server_ns(),
                         {"addr", "add", "192.168.77.1/24", "dev", room->server_interface()});
    testing::NetRoom::ip(room->client_ns(),
                         {"addr", "add", "192.168.77.2/24", "dev", room->client_interface()});
    testing::NetRoom::ip(room->server_ns(), {"route", "replace", "default", "via", "192.168.77.2"});
  }
  Json networks() {
    testing::InNamespace in(room->server_ns());
    return sharing->nearby->networks();
  }
};

TEST_F(TwoNetworks, TheRoutedAddressFirstUntilTheHostPicksAnother) {
  sharing->nearby = std::make_unique<Nearby>(sharing->host());
  EXPECT_EQ(networks(), Json::parse(R"([{"chosen":true,"interface":")" + room->server_interface() +
                                    R"(","ip":"192.168.77.1"},{"chosen":false,"interface":")" +
                                    room->server_interface() + R"(","ip":"10.77.0.1"}])"));
  ASSERT_TRUE(sharing->start(Json::object(), "10.9.9.9"));  // not ours: ignored
  EXPECT_EQ(sharing->ip, "192.168.77.1");
  EXPECT_FALSE(sharing->nearby->picked());
  ASSERT_TRUE(sharing->start(Json::object(), "10.77.0.1"));
  EXPECT_EQ(sharing->ip, "10.77.0.1");
  EXPECT_EQ(sharing->nearby->picked()->text(), "10.77.0.1");
  EXPECT_EQ(networks()[0]["ip"], "10.77.0.1");
  EXPECT_EQ(networks()[0]["chosen"], true);
  ASSERT_TRUE(sharing->start());  // a start without an address does not read the pick
  EXPECT_EQ(sharing->ip, "192.168.77.1");
}

TEST_F(Service, ViewersSeeTheBoardAndAreCounted) {
  ASSERT_TRUE(sharing->start());
  sharing->nearby->feed(Json{{"kind", "line"},
                             {"id", 1},
                             {"source", "Hello"},
                             {"target", "안녕하세요"},
                             {"lang", {{"source", "en"}, {"target", "ko"}}}});
  Reply r = viewer_poll("screen1");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["Content-Type"], "application/json; charset=utf-8");
  EXPECT_EQ(Json::parse(r.body)["lines"][0]["text"], "안녕하세요");
  EXPECT_TRUE(event_where([](const Json& e) { return e["viewers"] == 1; }));

  const auto& ips = room->client_ips();
  EXPECT_EQ(viewer_poll(std::string(33, 'a'), ips[1]).status, 200);  // served, not counted
  EXPECT_EQ(viewer_poll("a-b", ips[1]).status, 200);
  EXPECT_EQ(viewer_poll("a_b", ips[1]).status, 200);
  for (int i = 2; i <= 64; ++i) viewer_poll("s" + std::to_string(i), ips[i % 60 + 2]);
  EXPECT_EQ(viewer_poll("s65", ips[5]).status, 200);  // the 65th is served but not counted
  EXPECT_EQ(sharing->nearby->status()->summary.listeners, 64u);
  clock.advance(5900ms);
  viewer_poll("screen1", ips[6]);
  clock.advance(200ms);  // six seconds since the others last asked
  EXPECT_EQ(sharing->nearby->status()->summary.listeners, 1u);
  EXPECT_TRUE(event_where([](const Json& e) { return e["viewers"] == 1 && e["on"] == true; }));
}

TEST_F(Service, ALookChangeReachesTheNextAnswer) {
  ASSERT_TRUE(sharing->start());
  sharing->nearby->set_look({"dyslexic", "wider", "yellow", "light"});
  EXPECT_EQ(Json::parse(viewer_poll("tv").body)["look"]["font"], "dyslexic");
  sharing->nearby->set_on_server(true);
  EXPECT_EQ(Json::parse(viewer_poll("tv").body)["server"], true);
  EXPECT_NE(sharing->get("").body.find("data-contrast=\"yellow\""), std::string::npos);
}

class Confirming : public Service {
 protected:
  std::string origin() { return "Origin: http://" + sharing->host_text() + "\r\n"; }
  Reply join(const std::string& source = "") {
    return sharing->post("confirmation/join", "{}", origin() + "Content-Type: application/json\r\n",
                         source);
  }
  Reply poll(const std::string& capability, const std::string& extra = "") {
    return parse_reply(sharing->raw(sharing->request(
        "GET", "confirmation/poll", "X-Lumra-Confirmation: " + capability + "\r\n" + extra)));
  }
  Json line(std::uint64_t id, const char* target) {
    return Json{{"kind", "line"},
                {"id", id},
                {"source", "Ship it Friday"},
                {"target", target},
                {"lang", {{"source", "en"}, {"target", "ko"}}}};
  }
};

TEST_F(Confirming, ACardGoesRoundFromTheHostToABrowserAndBack) {
  sharing->nearby = std::make_unique<Nearby>(sharing->host());
  EXPECT_EQ(sharing->nearby->confirmation_status().error().message(), "sharing-off");
  ASSERT_TRUE(sharing->start());
  EXPECT_EQ(sharing->nearby->confirmation_status().error().message(), "unavailable");
  Reply paused = join();
  EXPECT_EQ(paused.status, 409);
  EXPECT_EQ(paused.body, R"({"error":"confirmations-paused"})");

  sharing->nearby->set_confirmation_input(false);  // a live run from a device
  Reply joined = join();
  ASSERT_EQ(joined.status, 200) << joined.body;
  const Json j = Json::parse(joined.body);
  const std::string capability = j["capability"], code = j["recipient"];
  EXPECT_EQ(j["words"]["title"], "Confirm this translation");

  sharing->nearby->feed(line(7, "금요일에 출시"));
  auto snapshot = sharing->nearby->confirmation_review(7);
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  const std::string revision = (*snapshot)["revision"];
  EXPECT_EQ(sharing->nearby->confirmation_send(7, revision, "nobody").error().message(),
            "recipient-disconnected");
  auto view = sharing->nearby->confirmation_send(7, revision, code);
  ASSERT_TRUE(view);
  const std::string card = (*view)["card"]["id"];

  Reply polled = poll(capability);
  ASSERT_EQ(polled.status, 200);
  EXPECT_EQ(Json::parse(polled.body)["card"]["caption"]["target"], "금요일에 출시");
  const std::string answer =
      Json{{"card", card}, {"revision", revision}, {"choice", "correct"}}.dump();
  const std::string headers =
      origin() + "Content-Type: application/json\r\nX-Lumra-Confirmation: " + capability + "\r\n";
  Reply answered = sharing->post("confirmation/answer", answer, headers);
  ASSERT_EQ(answered.status, 200);
  EXPECT_EQ(Json::parse(answered.body)["accepted"], true);
  EXPECT_EQ((*sharing->nearby->confirmation_status())["card"]["response"], "correct");
  Reply twice = sharing->post("confirmation/answer", answer, headers);
  EXPECT_EQ(twice.status, 409);
  EXPECT_EQ(twice.body, R"({"error":"already-answered"})");
}

TEST_F(Confirming, ForeignOrMalformedRequestsAreBadRequests) {
  sharing->nearby = std::make_unique<Nearby>(sharing->host());
  sharing->nearby->set_confirmation_input(false);
  ASSERT_TRUE(sharing->start());
  const auto& ips = room->client_ips();
  const std::string json = "Content-Type: application/json\r\n";
  EXPECT_EQ(sharing->post("confirmation/join", "{}", json, ips[1]).status, 400);  // no origin
  EXPECT_EQ(
      sharing->post("confirmation/join", "{}", "Origin: http://evil.example\r\n" + json, ips[1])
          .status,
      400);
  EXPECT_EQ(sharing
                ->post("confirmation/join", "{}",
                       origin() + "Content-Type: application/json; charset=utf-8\r\n", ips[1])
                .status,
            400);
  EXPECT_EQ(sharing->post("confirmation/join", "[]", origin() + json, ips[2]).status, 400);
  EXPECT_EQ(sharing->get("confirmation/join", ips[2]).status, 400);
  EXPECT_EQ(sharing->post("confirmation/other", "{}", origin() + json, ips[2]).status, 400);
  EXPECT_EQ(poll("none", "Sec-Fetch-Site: cross-site\r\n").status, 400);
  Reply same = poll("none", "Sec-Fetch-Site: same-origin\r\n");
  EXPECT_EQ(same.status, 409);
  EXPECT_EQ(same.body, R"({"error":"unauthorized"})");

  sharing->nearby->feed(Json{{"kind", "state"}, {"state", "failed"}});
  EXPECT_EQ(poll("none").body, R"({"error":"confirmations-paused"})");
  EXPECT_EQ(sharing->nearby->confirmation_status().error().message(), "unavailable");
  {
    std::lock_guard lk(sharing->mu);
    sharing->settings.recording = "/tmp/talk.wav";
  }
  EXPECT_EQ(sharing->nearby->confirmation_status().error().message(), "live-meeting-only");
}

// Speaks Korean only: half a second of a tone at 24 kHz for any text.
class KoreanVoice final : public Renderer {
 public:
  bool speaks(std::string_view lang) const override { return lang == "ko"; }
  std::expected<std::optional<Speech>, std::string> render(std::string_view,
                                                           std::string_view lang) override {
    if (lang != "ko") return std::optional<Speech>();
    return std::optional<Speech>(Speech{std::vector<float>(12000, 0.2f), 24000});
  }
};

class Talking : public Service {
 protected:
  void SetUp() override {
    Service::SetUp();
    if (!sharing) return;
    profile("talk");
    sharing->settings.talk_language = "en";
  }
  Json captions(const std::string& query, const std::string& source = "") {
    Reply r = sharing->get("captions?" + query, source);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? Json::parse(r.body) : Json();
  }
};

TEST_F(Talking, ListenersHandsAndTheAudience) {
  auto a = sharing->start();
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ((*a)["talk"], true);
  const std::string page = sharing->get("").body;
  EXPECT_NE(page.find("data-lang=\"ko\""), std::string::npos);
  EXPECT_EQ(page.find("data-speech"), std::string::npos);  // no voices on this computer

  const auto& ips = room->client_ips();
  captions("v=phone1&lang=ja", ips[1]);
  captions("v=phone2&lang=ko", ips[2]);
  EXPECT_EQ(sharing->post("hand?v=phone1&up=1", "", "", ips[1]).body, R"({"hand":"raised"})");
  EXPECT_TRUE(event_where([](const Json& e) {
    return e["viewers"] == 2 && e["hands"].size() == 1 && e["hands"][0]["lang"] == "ja";
  }));
  bool ja_heard = false;
  {
    std::lock_guard lk(sharing->mu);
    for (const auto& packs : sharing->audiences) {
      if (packs.size() == 1 && packs[0].name == "en-ja") ja_heard = true;
    }
  }
  EXPECT_TRUE(ja_heard);
  const std::uint32_t n = sharing->events_now().back()["hands"][0]["n"];
  EXPECT_TRUE(sharing->nearby->talk_hand(n, true));
  EXPECT_FALSE(sharing->nearby->talk_hand(n + 5, true));
  EXPECT_EQ(captions("v=phone1&lang=ja", ips[1])["hand"], "taken");

  // Without a voice thread the jobs go nowhere and captions flow on.
  captions("v=phone2&lang=ko&audio=1", ips[2]);
  sharing->nearby->feed(Json{{"kind", "line"},
                             {"id", 3},
                             {"source", "Hi"},
                             {"target", "안녕"},
                             {"lang", {{"source", "en"}, {"target", "ko"}}}});
  EXPECT_EQ(captions("v=phone2&lang=ko", ips[2])["lines"][0]["text"], "안녕");
  for (int i = 3; i <= 12; ++i) captions("v=p" + std::to_string(i) + "&lang=es", ips[i]);
  Reply full = sharing->get("captions?v=p13&lang=es", ips[13]);
  EXPECT_EQ(full.body, R"({"full":true,"max":10})");
}

TEST_F(Talking, ListenersHearTheirLanguageAsSixteenKilohertzClips) {
  sharing->renderer = [](const settings::WhisperConfig&) {
    return std::make_unique<KoreanVoice>();
  };
  ASSERT_TRUE(sharing->start());
  const std::string page = sharing->get("").body;
  EXPECT_NE(page.find("data-lang=\"ko\" lang=\"ko\" data-speech=\"1\""), std::string::npos);
  EXPECT_NE(page.find("data-lang=\"ja\" lang=\"ja\">"), std::string::npos);
  captions("v=phone&lang=ko&audio=1");
  sharing->nearby->feed(Json{{"kind", "line"},
                             {"id", 4},
                             {"source", "Thanks"},
                             {"target", "감사합니다"},
                             {"lang", {{"source", "en"}, {"target", "ko"}}}});
  Json with_audio;
  ASSERT_TRUE(testing::eventually([&] {
    with_audio = captions("v=phone&lang=ko&audio=1", room->client_ips()[1]);
    clock.advance(400ms);  // the client's bucket refills
    return with_audio["lines"][0].contains("audio");
  }));
  Reply clip = sharing->get("audio?v=phone&lang=ko&line=4", room->client_ips()[2]);
  ASSERT_EQ(clip.status, 200);
  EXPECT_EQ(clip.headers["Content-Type"], "audio/wav");
  EXPECT_EQ(clip.body.size(), 44u + 2 * 8000);  // 0.5 s at 16 kHz
  EXPECT_EQ(sharing->get("audio?v=phone&lang=ja&line=4", room->client_ips()[3]).status, 404);
}

}  // namespace
}  // namespace lumra::nearby
