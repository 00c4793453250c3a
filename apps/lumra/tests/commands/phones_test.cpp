// Phone sharing's commands answered by the real phone server, on a private network of
// the test's own.

#include <regex>

#include "in_room.hpp"
#include "support.hpp"

namespace lumra::commands {
namespace {

using test::no;
using test::World;
using test::yes;

class PhoneCommands : public test::InRoom {
 protected:
  // Whether a phone on the room's network reaches the port at all.
  bool reaches(int port) const {
    int fd = testing::connect_in(room->client_ns(), room->server_ip(), port);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }
};

TEST_F(PhoneCommands, StartStatusCopyAndStopOnThePrivateAddress) {
  World w;
  w.open("captions");
  EXPECT_EQ(w.call("phones_status"), yes(Json{{"on", false}}));
  EXPECT_EQ(w.call("phones_copy_app_link", {{"byAddress", true}}), yes(false));

  auto started = w.call("phones_start", {{"labels", {{"title", "Room"}}}});
  ASSERT_TRUE(started.ok) << started.value.dump();
  std::smatch m;
  const std::string url = started.value.value("url", "");
  ASSERT_TRUE(std::regex_match(url, m, std::regex(R"(https://([\d.]+):(\d+)/[^/]+/)"))) << url;
  EXPECT_EQ(m[1], room->server_ip());
  const int port = std::stoi(m[2]);
  EXPECT_TRUE(reaches(port));

  auto status = w.call("phones_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value["url"], url);
  EXPECT_EQ(status.value["phones"], Json::array());
  ASSERT_FALSE(w.events("phones", "captions").empty());
  EXPECT_EQ(w.events("phones", "captions").back()["on"], true);

  EXPECT_EQ(w.call("phones_copy_app_link", {{"byAddress", true}}), yes(true));
  auto copied = w.app.read_clipboard();
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, status.value["address_url"].get<std::string>() +
                         "#k=" + status.value["pin"].get<std::string>());

  EXPECT_EQ(w.call("phones_stop"), yes());
  EXPECT_EQ(w.call("phones_status"), yes(Json{{"on", false}}));
  EXPECT_EQ(w.events("phones", "captions").back()["on"], false);
  EXPECT_FALSE(reaches(port));
}

TEST_F(PhoneCommands, NearbysStopAllStopsThePhonesToo) {
  World w;
  w.open("captions");
  ASSERT_TRUE(w.call("phones_start", {{"labels", Json::object()}}).ok);
  EXPECT_EQ(w.call("nearby_stop"), yes());
  EXPECT_EQ(w.call("phones_status"), yes(Json{{"on", false}}));
  EXPECT_EQ(w.events("phones", "captions").back()["on"], false) << "the stop is announced";
}

TEST_F(PhoneCommands, AStartReadsTheProfileOfTheSettings) {
  Settings s;
  s.profile = "viewing";
  World w(s);
  EXPECT_EQ(w.call("phones_start", {{"labels", Json::object()}}), no("viewing"));
}

}  // namespace
}  // namespace lumra::commands

namespace lumra::commands {
namespace {

TEST(MissedLines, AnswersTheCurrentRunsLinesAndNotesTheCatchUp) {
  World w;
  struct Traced final : EngineSession {
    Traced(Handle h, testing::Recorder& rec) : EngineSession(h), rec(rec) {}
    void trace(const Json& record) override { rec.add(record.dump()); }
    testing::Recorder& rec;
  };
  w.parts.session = std::make_shared<Traced>(w.h, w.rec);
  w.use();
  auto& phones = *w.state->features.phones;
  std::uint64_t old_run = phones.missed_begin();
  Json old_line{{"kind", "line"}, {"id", 9}};
  phones.missed_record(old_run, old_line);
  std::uint64_t run = phones.missed_begin();
  Json lines[] = {{{"kind", "line"}, {"id", 2}, {"target", "b"}},
                  {{"kind", "line"}, {"id", 1}, {"target", "a"}},
                  {{"kind", "partial"}, {"id", 3}}};
  for (Json& j : lines) phones.missed_record(run, j);
  phones.missed_record(old_run, old_line);  // a replaced run's late line is not kept
  EXPECT_EQ(lines[0]["run"], run) << "the emitted line carries its run";

  EXPECT_EQ(w.call("missed_lines", {{"had", 4}}),
            yes(Json::array({{{"kind", "line"}, {"id", 1}, {"target", "a"}, {"run", run}},
                             {{"kind", "line"}, {"id", 2}, {"target", "b"}, {"run", run}}})));
  EXPECT_EQ(w.rec.calls(), (std::vector<std::string>{R"({"had":4,"kept":2,"kind":"catch-up"})"}));
}

}  // namespace
}  // namespace lumra::commands
