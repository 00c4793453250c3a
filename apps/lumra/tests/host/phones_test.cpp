// Phone sharing in the host's runs: a joined phone reads the run's lines, a new run
// starts the room's lines again, and only a run on the phones' audio names a phone.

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

core::Line spoken(std::uint64_t id, std::uint32_t speaker) {
  core::Line l = line(id);
  l.speaker = {true, speaker};
  return l;
}

// Speaker 1 and 2 of a session on the computer's microphone are its guesses among the
// people there: a phone that took number 1 for the captions, or number 2 after Speaker 2
// spoke, is on none of their lines. A session on the phones' feed speaks with the phones'
// numbers, each phone named on its own lines.
TEST(PhonesInRuns, APhoneIsNamedOnlyOnTheLinesOfItsOwnSound) {
  World w;
  w.phones = std::make_shared<RecPhones>(w.log, std::make_shared<phones::Loopback>());
  ASSERT_TRUE(w.phones->start(Json::object()));
  auto shared = w.phones->server().shared();
  ASSERT_TRUE(shared);
  auto join = [&](const char* name) {
    auto joined = Json::parse(phones::join(*shared, "lang=ko", name, shared->clock->now()).body);
    EXPECT_TRUE(joined.contains("token")) << joined.dump();
    return joined.value("token", "");
  };
  auto captions = [&](const std::string& token) {
    return Json::parse(phones::captions(*shared, "d=" + token, shared->clock->now()).body);
  };
  const std::string mallory = join("Mallory");
  EngineHost host(w.neighbours(), nullptr, std::make_shared<Tracer>());

  EngineConfig microphone = config();
  microphone.speakers = core::SpeakerConfig{};
  host.start_run(std::move(microphone), std::nullopt, false, false, false);
  auto first = w.sessions->engine(0);
  ASSERT_TRUE(first);
  first->send(core::event::Line{spoken(1, 1)});
  first->send(core::event::Line{spoken(2, 2)});
  first->send(core::event::Partial{3, "And then", "", {true, 1}, {"en", "ko"}});
  ASSERT_TRUE(eventually([&] { return w.log->engine("partial").size() == 1; }));
  const std::string bob = join("Bob");
  for (const char* kind : {"line", "partial"}) {
    for (const Json& j : w.log->engine(kind))
      EXPECT_FALSE(j.contains("device")) << "what the windows and the catch-up keep: " << j.dump();
  }
  auto queued =
      Json::parse(phones::events(*shared, "d=" + bob + "&after=0", shared->clock->now()).body);
  ASSERT_EQ(queued["events"].size(), 3u) << queued.dump();
  for (const Json& e : queued["events"]) EXPECT_FALSE(e.contains("device")) << e.dump();
  for (const std::string& token : {mallory, bob}) {
    Json read = captions(token);
    ASSERT_EQ(read["lines"].size(), 2u) << read.dump();
    for (const Json& l : read["lines"]) {
      EXPECT_EQ(l["who"], "") << l.dump();
      EXPECT_EQ(l["mine"], false) << l.dump();
    }
    EXPECT_EQ(read["partial"], nullptr) << "Speaker 1's words are not Mallory's to see";
  }

  EngineConfig phones = config();
  w.phones->server().add_to_config(phones, std::nullopt);
  host.start_run(std::move(phones), std::nullopt, false, false, false);
  auto second = w.sessions->engine(1);
  ASSERT_TRUE(second);
  const std::size_t before = w.log->engine("line").size();
  second->send(core::event::Line{spoken(1, 1)});
  second->send(core::event::Line{spoken(2, 2)});
  second->send(core::event::Partial{3, "Mine", "", {true, 1}, {"en", "ko"}});
  ASSERT_TRUE(eventually([&] { return w.log->engine("partial").size() == 2; }));
  auto lines = w.log->engine("line");
  ASSERT_EQ(lines.size(), before + 2);
  EXPECT_EQ(lines[before]["device"], "Mallory");
  EXPECT_EQ(lines[before + 1]["device"], "Bob");
  Json read = captions(mallory);
  ASSERT_EQ(read["lines"].size(), 2u) << read.dump();
  EXPECT_EQ(read["lines"][0]["who"], "Mallory");
  EXPECT_EQ(read["lines"][0]["mine"], true);
  EXPECT_EQ(read["lines"][1]["who"], "Bob");
  EXPECT_EQ(read["lines"][1]["mine"], false);
  EXPECT_EQ(read["partial"]["text"], "Mine");
  EXPECT_EQ(captions(bob)["partial"], nullptr);
  host.stop();
  w.phones->stop();
}

}  // namespace
}  // namespace lumra::host
