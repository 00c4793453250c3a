// The lock-screen card's decisions over a fake lock-screen service and a hand-moved clock.

#include "phones/live_activity.hpp"

#include <gtest/gtest.h>

namespace lumra::phones::live_activity {
namespace {

using namespace std::chrono_literals;

struct Screen {
  std::vector<Json> sent;
  Instant now{};
  bool on = true;
  int heat = 0;
  bool behind = false;

  Platform make() {
    return Platform{.send = [this](const Json& m) { sent.push_back(m); },
                    .heat = [this] { return heat; },
                    .now = [this] { return now; },
                    .on = [this] { return on; },
                    .take_behind = [this] { return std::exchange(behind, false); }};
  }
  std::vector<Json> take() { return std::exchange(sent, {}); }
};

Json line(int id, std::string source, std::string target = "") {
  return Json{
      {"kind", "line"}, {"id", id}, {"source", std::move(source)}, {"target", std::move(target)}};
}
Json end_card() { return Json{{"do", "end"}}; }
Json state(const char* s) { return Json{{"kind", "state"}, {"state", s}}; }
Json card(const char* what, std::string target, std::string source = "", bool paused = false,
          std::string status = "Listening") {
  return Json{{"do", what},
              {"paused", paused},
              {"source", std::move(source)},
              {"status", status},
              {"target", std::move(target)},
              {"warm", false}};
}

TEST(LiveActivity, Tail) {
  EXPECT_EQ(tail(std::string(200, 'a')), std::string(200, 'a'));
  std::string long_line = std::string(50, 'x') + std::string(200, 'y');
  EXPECT_EQ(tail(long_line), "\u2026" + std::string(199, 'y'));
  std::string korean;
  for (int i = 0; i < 201; ++i) korean += "가";
  std::string want = "\u2026";
  for (int i = 0; i < 199; ++i) want += "가";
  EXPECT_EQ(tail(korean), want) << "counted in characters, not bytes";
}

TEST(LiveActivity, TheCardFollowsLinesAndStates) {
  Screen screen;
  live_activity::Run run({}, screen.make());
  run.feed(line(1, "hi"), false);
  EXPECT_TRUE(screen.take().empty()) << "no card before listening";
  run.feed(state("listening"), false);
  EXPECT_EQ(screen.take(), std::vector<Json>{card("start", "hi")});

  // Before the first tick, unforced changes go at most every 2 whole seconds.
  screen.now += 2s;
  run.feed(line(2, "Hello", "안녕"), false);
  EXPECT_EQ(screen.take(), std::vector<Json>{card("update", "안녕", "Hello")});
  screen.now += 1900ms;
  run.feed(line(3, "same", "same"), false);
  EXPECT_TRUE(screen.take().empty()) << "1.9 s counts as 1";
  screen.now += 100ms;
  run.feed(line(1, "old"), false);  // an older line is not taken, but the wait is over
  EXPECT_EQ(screen.take(), std::vector<Json>{card("update", "same")});
  run.feed(line(4, "only said"), false);
  screen.now += 2s;
  run.feed(line(5, " ", " "), false);  // nothing to show: changes nothing
  EXPECT_EQ(screen.take(), std::vector<Json>{card("update", "only said")});

  run.feed(state("paused"), false);
  EXPECT_EQ(screen.take(), std::vector<Json>{card("update", "", "", true, "Paused")});
  run.feed(line(6, "while paused"), false);
  run.feed(state("listening"), false);
  EXPECT_EQ(screen.take(), std::vector<Json>{card("update", "")}) << "paused lines are not taken";
  run.feed(state("failed"), false);
  EXPECT_EQ(screen.take(), std::vector<Json>{end_card()});
}

TEST(LiveActivity, TicksTheSwitchHeatAndRefresh) {
  Screen screen;
  live_activity::Run run({}, screen.make());
  run.feed(state("listening"), false);
  screen.take();
  run.tick();
  screen.now += 10s;
  run.feed(line(1, "a"), false);
  EXPECT_TRUE(screen.take().empty()) << "once ticks run, only forced changes go";

  screen.heat = 2;
  run.tick();
  EXPECT_TRUE(screen.take().empty()) << "heat forces nothing by itself";
  run.feed(state("paused"), false);
  auto paused = card("update", "", "", true, "Paused \u00b7 Phone is warm");
  paused["warm"] = true;
  EXPECT_EQ(screen.take(), std::vector<Json>{paused});

  screen.behind = true;
  run.tick();
  EXPECT_EQ(screen.take(), std::vector<Json>{paused}) << "sent again in full when asked";

  screen.on = false;
  run.tick();
  EXPECT_EQ(screen.take(), std::vector<Json>{end_card()});
  screen.on = true;
  run.tick();
  EXPECT_EQ(screen.take(), std::vector<Json>{[&] {
              auto j = paused;
              j["do"] = "start";
              return j;
            }()});
  run.finish();
  EXPECT_EQ(screen.take(), std::vector<Json>{end_card()});
  run.finish();
  EXPECT_TRUE(screen.take().empty());
}

TEST(LiveActivity, MaskedDetailsNeverReachTheCard) {
  Screen screen;
  live_activity::Run run({}, screen.make());
  run.feed(state("listening"), false);
  screen.take();
  run.feed(line(1, "write to mina.kim@example.com"), true);
  run.feed(state("paused"), false);  // forces what the line changed out
  screen.take();
  run.feed(state("listening"), false);
  screen.take();
  screen.now += 5s;
  run.feed(line(2, "mail mina.kim@example.com now"), true);
  auto sent = screen.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["target"].get<std::string>().find("example.com"), std::string::npos)
      << sent[0].dump();
}

}  // namespace
}  // namespace lumra::phones::live_activity
