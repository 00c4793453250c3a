// The team glossary against a stand-in for the online service on the loopback: the cache
// file, the answers the service may give, and the worker's hourly checks.

#include "context/team.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "../privacy/fake_service.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::context::team {
namespace {

namespace fs = std::filesystem;
using privacy::ServiceClient;

base::Json last_body(privacy::FakeService& online) {
  return base::Json::parse(online.last().body, nullptr, false);
}

const base::Json kAccount = {{"account", "acct-1"}};

struct Fixture {
  testing::TempDir dir{"lumra-team"};
  fs::path file = dir / "config" / "team-glossary.json";
  privacy::FakeService online;
  ServiceClient client = online.client();
};

TEST(TeamGlossary, ANewVersionIsCachedAndAskedAbout) {
  Fixture f;
  Service s(f.file, true);
  EXPECT_EQ(s.team_glossary(), std::nullopt);
  f.online.answer(200, R"({"version": "v1", "glossary": "Orvel (오벨)\nKovet", "extra": 1})");
  s.sync_team(&f.client, kAccount);
  EXPECT_EQ(f.online.count(), 1u);
  EXPECT_EQ(f.online.last().target, "/v2/glossary");
  EXPECT_EQ(last_body(f.online), (base::Json{{"account", "acct-1"}, {"version", nullptr}}));
  EXPECT_EQ(s.team_glossary(), "Orvel (오벨)\nKovet");
  EXPECT_EQ(testing::read_file(f.file), R"({"version":"v1","glossary":"Orvel (오벨)\nKovet"})");

  // The next check names the cached version; "still current" changes nothing.
  f.online.answer(200, R"({"version": "v1"})");
  const auto written = fs::last_write_time(f.file);
  s.sync_team(&f.client, kAccount);
  EXPECT_EQ(last_body(f.online)["version"], "v1");
  EXPECT_EQ(s.team_glossary(), "Orvel (오벨)\nKovet");
  EXPECT_EQ(fs::last_write_time(f.file), written);

  // The same version and text again touch nothing either.
  f.online.answer(200, R"({"version": "v1", "glossary": "Orvel (오벨)\nKovet"})");
  s.sync_team(&f.client, kAccount);
  EXPECT_EQ(fs::last_write_time(f.file), written);

  // A restart of a team member reads the record back.
  Service again(f.file, true);
  EXPECT_EQ(again.team_glossary(), "Orvel (오벨)\nKovet");
  EXPECT_EQ(again.version(), "v1");
}

TEST(TeamGlossary, TheCacheFileIsReplacedWholeNotRewritten) {
  Fixture f;
  Service s(f.file, true);
  s.set_team(Team{"v1", "Orvel"});
  // A second name for the old file: a write in place would change what it shows.
  const fs::path before = f.dir / "before.json";
  fs::create_hard_link(f.file, before);
  s.set_team(Team{"v2", "Orvel\nKovet"});
  EXPECT_EQ(testing::read_file(before), R"({"version":"v1","glossary":"Orvel"})");
  EXPECT_EQ(testing::read_file(f.file), R"({"version":"v2","glossary":"Orvel\nKovet"})");
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(f.file.parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);  // no temporary sibling left

  // A failed write keeps the old file and still takes the record.
  ASSERT_EQ(::chmod(f.file.parent_path().c_str(), 0500), 0);
  if (::access(f.file.parent_path().c_str(), W_OK) != 0) {
    s.set_team(Team{"v3", "Nimbus"});
    EXPECT_EQ(s.team_glossary(), "Nimbus");
    EXPECT_EQ(testing::read_file(f.file), R"({"version":"v2","glossary":"Orvel\nKovet"})");
  }
  ASSERT_EQ(::chmod(f.file.parent_path().c_str(), 0700), 0);
}

TEST(TeamGlossary, AnEmptyGlossaryOrNoTeamDropsTheRecord) {
  const char* dropping[] = {R"({"version": "v2", "glossary": ""})",
                            R"({"version": "v2", "glossary": " \n\t\r\n "})",
                            R"({"version": "", "glossary": "Orvel"})"};
  for (const char* answer : dropping) {
    SCOPED_TRACE(answer);
    Fixture f;
    Service s(f.file, true);
    s.set_team(Team{"v1", "Orvel"});
    f.online.answer(200, answer);
    s.sync_team(&f.client, kAccount);
    EXPECT_EQ(s.team_glossary(), std::nullopt);
    EXPECT_FALSE(fs::exists(f.file));
  }
  Fixture f;
  Service s(f.file, true);
  s.set_team(Team{"v1", "Orvel"});
  f.online.answer(403, R"({"error": "not_organization", "message": "not in a team"})");
  s.sync_team(&f.client, kAccount);
  EXPECT_EQ(s.team_glossary(), std::nullopt);
  EXPECT_FALSE(fs::exists(f.file));

  s.set_team(Team{"v1", "Orvel"});
  s.sync_team(&f.client, std::nullopt);  // the user left the team
  EXPECT_FALSE(fs::exists(f.file));
  s.sync_team(nullptr, kAccount);  // no way to the service: nothing happens
  EXPECT_EQ(f.online.count(), 1u);
}

TEST(TeamGlossary, FailuresKeepTheCachedRecord) {
  Fixture f;
  Service s(f.file, true);
  s.set_team(Team{"v1", "Orvel"});
  const char* kept[] = {R"({"error": "rate_limited", "message": "later"})", "not json", R"(["v2"])",
                        R"({"version": 2, "glossary": "x"})",
                        R"({"version": "v2", "glossary": 7})"};
  for (const char* answer : kept) {
    f.online.answer(answer[0] == '{' && answer[2] == 'e' ? 429 : 200, answer);
    s.sync_team(&f.client, kAccount);
    EXPECT_EQ(s.team_glossary(), "Orvel") << answer;
  }
  f.online.server->stop();
  s.sync_team(&f.client, kAccount);
  EXPECT_EQ(s.team_glossary(), "Orvel");
  EXPECT_TRUE(fs::exists(f.file));
}

TEST(TeamGlossary, StartUpReadsOnlyAWholeRecordAndForgetsItForNonMembers) {
  testing::TempDir dir("lumra-team");
  const fs::path file = dir / "team-glossary.json";
  const char* unusable[] = {R"({"glossary": "Orvel"})",
                            R"({"version": "v1"})",
                            R"({"version": 1, "glossary": "Orvel"})",
                            "[]",
                            "",
                            "{"};
  for (const char* text : unusable) {
    testing::write_file(file, text);
    EXPECT_EQ(Service(file, true).team_glossary(), std::nullopt) << text;
  }
  std::mt19937 rng(58);
  for (int i = 0; i < 50; ++i) {
    std::string bytes(rng() % 200, '\0');
    for (char& c : bytes) c = "{}\":,versionglossary \\\xff"[rng() % 23];
    testing::write_file(file, bytes);
    (void)Service(file, true).team_glossary();
  }
  std::string large(100'000, 'x');
  for (std::size_t i = 0; i < large.size(); i += 50) large[i] = '\n';
  {
    Service s(file, true);
    s.set_team(Team{"big", large});
  }
  EXPECT_EQ(Service(file, true).team_glossary(), large);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(Service(file, false).team_glossary(), std::nullopt);
  EXPECT_FALSE(fs::exists(file));
}

TEST(TeamWorker, ChecksAtOnceAndHourlyAndPushesOnChange) {
  Fixture f;
  Service s(f.file, true);
  base::ManualClock clock;
  std::atomic<int> checks{0};
  std::atomic<int> pushes{0};
  f.online.answer(200, R"({"version": "v1", "glossary": "Orvel"})");
  {
    Worker w(
        s,
        [&] {
          s.sync_team(&f.client, kAccount);
          ++checks;
        },
        [&] { ++pushes; }, std::chrono::hours(1), clock);
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(pushes, 1);  // a record appeared

    f.online.answer(200, R"({"version": "v1"})");
    clock.advance(std::chrono::minutes(59));
    ASSERT_TRUE(clock.wait_until_woken());
    EXPECT_EQ(checks, 1);
    clock.advance(std::chrono::minutes(1));
    ASSERT_TRUE(testing::eventually([&] { return checks == 2 && clock.sleepers() == 1; }));
    EXPECT_EQ(pushes, 1);  // unchanged

    f.online.answer(200, R"({"version": "v2", "glossary": "Orvel\nKovet"})");
    clock.advance(std::chrono::hours(1));
    ASSERT_TRUE(testing::eventually([&] { return checks == 3 && clock.sleepers() == 1; }));
    EXPECT_EQ(pushes, 2);
    EXPECT_EQ(s.team_glossary(), "Orvel\nKovet");
  }  // the worker stops without waiting for its hour
  EXPECT_EQ(checks, 3);
}

}  // namespace
}  // namespace lumra::context::team
