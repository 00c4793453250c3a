// Phone sharing in the host's runs: a joined phone reads the run's lines, and a new run
// starts the room's lines again.

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "phones/loopback.hpp"
#include "phones/server.hpp"

namespace lumra::host {
namespace {

using namespace test;
using nearby::lan::Ipv4;

TEST(PhonesInRuns, AJoinedPhoneReadsTheLinesAndANewRunClearsTheRoom) {
  World w;
  w.phones = std::make_shared<RecPhones>(w.log, std::make_shared<phones::Loopback>());
  ASSERT_TRUE(w.phones->start(Json::object())) << "the server starts on the loopback address";
  auto shared = w.phones->server().shared();
  ASSERT_TRUE(shared);
  auto joined = Json::parse(phones::join(*shared, "lang=ko", "Mina", shared->clock->now()).body);
  ASSERT_TRUE(joined.contains("token")) << joined.dump();
  const std::string query = "d=" + joined["token"].get<std::string>() + "&after=0";

  EngineHost host(w.neighbours(), nullptr, std::make_shared<Tracer>());
  host.start_run(config(), std::nullopt, false, false, false);
  auto first = w.sessions->engine(0);
  ASSERT_TRUE(first);
  first->send(line_event(1));
  ASSERT_TRUE(eventually([&] { return !w.log->engine("line").empty(); }));
  auto read = Json::parse(phones::events(*shared, query, shared->clock->now()).body);
  ASSERT_EQ(read["events"].size(), 1u) << read.dump();
  EXPECT_EQ(read["events"][0]["kind"], "line");
  EXPECT_EQ(read["events"][0]["id"], 1);
  {
    auto room = shared->room.lock();
    ASSERT_TRUE(room);
    EXPECT_EQ((*room)->entries().size(), 1u);
  }

  // The next run's ids start again: the old line must not stay to be refined.
  host.start_run(config(), std::nullopt, false, false, false);
  ASSERT_TRUE(eventually([&] { return w.sessions->engine(1) != nullptr; }));
  {
    auto room = shared->room.lock();
    ASSERT_TRUE(room);
    EXPECT_TRUE((*room)->entries().empty());
    EXPECT_FALSE((*room)->partial());
  }
  host.stop();
  w.phones->stop();
}

}  // namespace
}  // namespace lumra::host
