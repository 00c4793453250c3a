// Nearby sharing's commands answered by the real service, on a private network of the
// test's own.

#include <regex>

#include "../nearby/served.hpp"
#include "app/nearby.hpp"
#include "in_room.hpp"
#include "lumra/base/text.hpp"
#include "lumra/testing/netns.hpp"
#include "privacy/personal.hpp"
#include "support.hpp"

namespace lumra::commands {
namespace {

using test::Answered;
using test::no;
using test::World;
using test::yes;

class NearbyCommands : public test::InRoom {
 protected:
  // The link's address, port and secret; empty when it is not one.
  struct Link {
    std::string ip;
    int port = 0;
    std::string secret;
  };
  static Link link_of(const Json& answer) {
    std::smatch m;
    const std::string url = answer.value("url", "");
    if (!std::regex_match(url, m, std::regex(R"(http://([\d.]+):(\d+)/([0-9a-f]{32})/)")))
      return {};
    return {m[1], std::stoi(m[2]), m[3]};
  }
  // One GET from the client side of the room.
  nearby::test::Reply get(const Link& l, const std::string& route) const {
    int fd = testing::connect_in(room->client_ns(), l.ip, l.port);
    if (fd < 0) return {};
    nearby::test::send_all(fd, "GET /" + l.secret + "/" + route + " HTTP/1.1\r\nHost: " + l.ip +
                                   ":" + std::to_string(l.port) + "\r\n\r\n");
    auto reply = nearby::test::parse_reply(nearby::test::read_to_end(fd));
    ::close(fd);
    return reply;
  }
};

TEST_F(NearbyCommands, StartStatusNetworksAndStopFromTheServer) {
  World w;
  w.open("captions");
  EXPECT_EQ(w.call("nearby_networks"), yes(Json::array({{{"chosen", true},
                                                         {"interface", room->server_interface()},
                                                         {"ip", room->server_ip()}}})));
  EXPECT_EQ(w.call("nearby_status"), yes(Json{{"on", false}}));

  auto started = w.call("nearby_start", {{"labels", {{"title", "Room"}}}, {"address", nullptr}});
  ASSERT_TRUE(started.ok) << started.value.dump();
  const Link link = link_of(started.value);
  EXPECT_EQ(link.ip, room->server_ip());
  EXPECT_EQ(started.value["talk"], false);
  EXPECT_TRUE(started.value["qr"].is_string());

  auto status = w.call("nearby_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value["on"], true);
  EXPECT_EQ(status.value["url"], started.value["url"]);
  ASSERT_FALSE(w.events("nearby", "captions").empty());
  EXPECT_EQ(w.events("nearby", "captions").back()["on"], true);

  auto page = get(link, "");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Room"), std::string::npos);
  EXPECT_EQ(get(link, "captions?v=screen1").status, 200);

  EXPECT_EQ(w.call("nearby_stop"), yes());
  EXPECT_EQ(w.call("nearby_status"), yes(Json{{"on", false}}));
  EXPECT_EQ(w.events("nearby", "captions").back()["on"], false);
  EXPECT_NE(get(link, "captions?v=screen1").status, 200);

  // The quitting order's stop ends a sharing without telling the windows.
  ASSERT_TRUE(w.call("nearby_start", {{"labels", Json::object()}}).ok);
  const auto told = w.events("nearby", "captions").size();
  app::Parts().nearby_stop(w.h);
  EXPECT_EQ(w.call("nearby_status"), yes(Json{{"on", false}}));
  EXPECT_EQ(w.events("nearby", "captions").size(), told);
}

TEST_F(NearbyCommands, RefusalsAndConfirmations) {
  struct Case {
    const char* profile;
    const char* command;
    Json args;
    bool start_first;
    Answered want;
  };
  const Json any_labels = {{"labels", Json::object()}};
  const Case cases[] = {
      {"viewing", "nearby_start", any_labels, false, no("viewing")},
      {"talk", "confirmation_status", Json::object(), false, no("live-meeting-only")},
      {"", "confirmation_status", Json::object(), false, no("sharing-off")},
      // No run has opened the confirmations yet.
      {"", "confirmation_status", Json::object(), true, no("unavailable")},
      {"", "confirmation_review", {{"id", 4}}, true, no("unavailable")},
      {"talk", "talk_hand", {{"n", 1}, {"take", true}}, true, yes(false)},
  };
  for (const Case& c : cases) {
    World w;
    w.set_profile(c.profile);
    if (c.start_first) {
      ASSERT_TRUE(w.call("nearby_start", any_labels).ok) << c.command;
    }
    EXPECT_EQ(w.call(c.command, c.args), c.want) << c.profile << " " << c.command;
  }

  World w;
  auto bad = w.call("nearby_start", {{"labels", {{"title", 5}}}});
  ASSERT_FALSE(bad.ok);
  EXPECT_TRUE(bad.value.get<std::string>().starts_with("invalid args `labels`"))
      << bad.value.dump();
  EXPECT_EQ(w.call("nearby_status"), yes(Json{{"on", false}}));

  // A live run opens them: the empty confirmations answer.
  ASSERT_TRUE(w.call("nearby_start", any_labels).ok);
  app::nearby_sharing(w.h).set_confirmation_input(false);
  auto open = w.call("confirmation_status");
  EXPECT_TRUE(open.ok) << open.value.dump();
  EXPECT_EQ(w.call("confirmation_review", {{"id", 99}}).ok, false);
}

TEST_F(NearbyCommands, ThePreviewRunsLinesReachAViewerScreen) {
  Settings masking;
  masking.mask_personal = true;
  World w(masking, false, true);
  testing::ScopedEnv preview("LUMRA_PREVIEW", "1");  // after the world, which clears it
  w.open("captions");
  auto started = w.call("nearby_start", {{"labels", Json::object()}});
  ASSERT_TRUE(started.ok) << started.value.dump();
  const Link link = link_of(started.value);
  EXPECT_EQ(w.call("start"), yes());

  // The lines the captions window was shown reach the screen's board, masked.
  std::string shown;
  EXPECT_TRUE(test::eventually([&] {
    for (const Json& e : w.events("engine", "captions"))
      if (e.value("kind", "") == "line" && e["target"].is_string()) shown = e["target"];
    if (shown.empty()) return false;
    auto board = get(link, "captions?v=screen1");
    if (board.status == 200) {
      const std::string want = privacy::personal::mask(base::text::trim(shown));
      for (const Json& line : Json::parse(board.body).value("lines", Json::array()))
        if (line.value("text", "") == want) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // within the address's rate
    return false;
  })) << "last line shown: "
      << shown;
}

}  // namespace
}  // namespace lumra::commands
