#include "lumra/cloud/routes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "lumra/testing/eventually.hpp"
#include "lumra/testing/loopback_server.hpp"
#include "lumra/testing/procstat.hpp"

namespace lumra::cloud::routes {
namespace {

using namespace std::chrono_literals;
using testing::HttpExchange;
using testing::LoopbackServer;

TEST(Routes, ParsesRoutesAndPairKeys) {
  EXPECT_EQ(parse_route(" Cloud "), Route::Cloud);
  EXPECT_EQ(parse_route("DEVICE"), Route::Device);
  EXPECT_EQ(parse_route("pace\n"), Route::Pace);
  EXPECT_EQ(parse_route("paced"), std::nullopt);
  EXPECT_EQ(parse_route(""), std::nullopt);

  EXPECT_EQ(languages(" en-es "), (std::pair<std::string, std::string>{"en", "es"}));
  for (const char* bad : {"en-es-x", "enes", "-es", "en-", "", "-"})
    EXPECT_EQ(languages(bad), std::nullopt) << bad;
}

TEST(Routes, LooksPairsUpInEitherOrder) {
  Routes r = Routes::from_pairs(built_in());
  EXPECT_EQ(r.entries().size(), 4u);
  EXPECT_EQ(r.route("en-ko"), Route::Cloud);
  EXPECT_EQ(r.route("ko-en"), Route::Cloud);
  EXPECT_EQ(r.route("es-en"), Route::Device);
  EXPECT_EQ(r.route(" en-es "), Route::Device);
  EXPECT_EQ(r.route("ja-en"), Route::Pace);
  EXPECT_EQ(r.route("fr-de"), Route::Cloud);
  for (const char* bad : {"en-es-x", "enes", "en-"}) EXPECT_EQ(r.route(bad), Route::Cloud) << bad;
  EXPECT_EQ(Routes().route("en-es"), Route::Cloud);
  // Keys that do not split are left out.
  EXPECT_EQ(Routes::from_pairs({{"bad", Route::Device}, {"a-b", Route::Device}}).entries().size(),
            1u);
}

TEST(Routes, PaceFollowsTheDevice) {
  RouteTable t(Routes::from_pairs(built_in()));
  RouteTable copy = t;
  EXPECT_TRUE(t.sends("en-ja"));
  EXPECT_FALSE(t.sends("en-es"));
  EXPECT_TRUE(t.sends("en-ko"));
  copy.set_device_keeps_up(true);
  EXPECT_FALSE(t.sends("en-ja"));
  EXPECT_FALSE(t.sends("zh-en"));
  t.device_fell_behind();
  EXPECT_TRUE(copy.sends("en-ja"));
  copy.set_device_keeps_up(true);
  EXPECT_TRUE(copy.sends("en-ja"));
}

// A route service on loopback that answers every fetch with one document.
struct RouteService {
  explicit RouteService(std::string body, unsigned status = 200,
                        std::chrono::milliseconds stall = {})
      : server({.tls = true,
                .http =
                    [=, this](HttpExchange& ex) {
                      ++fetches;
                      path = std::string(ex.request().target());
                      if (stall.count() && !ex.wait(stall)) return;
                      ex.respond(status, body);
                    },
                .ws = nullptr}) {}
  std::atomic<int> fetches{0};
  std::string path;
  LoopbackServer server;
};

// Waits until the served table has replaced the built-in one (or gives up).
bool wait_for(const RouteTable& t, std::string_view pair, Route want) {
  for (int i = 0; i < 500; ++i) {
    if (t.route(pair) == want) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(Routes, ServedTableReplacesTheBuiltInOne) {
  RouteService svc(R"({"routes": {"EN-KO": "cloud", "en-es": "cloud", "ja-en": "DEVICE",
                      "x": "device", "fr-de": 3, "de-it": "sometimes"}})");
  RouteTable t = RouteTable::from_server(" " + svc.server.http_url() + "// ", svc.server.ca_pem());
  ASSERT_TRUE(wait_for(t, "en-es", Route::Cloud));
  EXPECT_EQ(svc.path, "/v2/cloud/routes");
  EXPECT_EQ(t.route("en-ja"), Route::Device);
  // Built-in entries went with the old list; capital codes match nothing.
  EXPECT_EQ(t.route("en-zh"), Route::Cloud);
  EXPECT_EQ(t.route("en-ko"), Route::Cloud);
  auto served = fetch(svc.server.http_url() + "/v2/cloud/routes", svc.server.ca_pem());
  ASSERT_TRUE(served);
  EXPECT_EQ(served->entries(), (std::vector<Entry>{{"EN", "KO", Route::Cloud},
                                                   {"en", "es", Route::Cloud},
                                                   {"ja", "en", Route::Device}}));
}

TEST(Routes, EmptyServedTableSendsEverythingToTheCloud) {
  RouteService svc(R"({"routes": {}})");
  RouteTable t = RouteTable::from_server(svc.server.http_url(), svc.server.ca_pem());
  ASSERT_TRUE(wait_for(t, "en-es", Route::Cloud));
  EXPECT_TRUE(t.sends("en-ja"));
}

TEST(Routes, FailedFetchesKeepTheBuiltInRoutes) {
  struct Case {
    const char* body;
    unsigned status;
  };
  for (Case c : {Case{R"({"routes": {}})", 503}, Case{"not json", 200},
                 Case{R"({"routes": ["en-es"]})", 200}, Case{R"({"other": {}})", 200},
                 Case{R"([1])", 200}}) {
    RouteService svc(c.body, c.status);
    EXPECT_EQ(fetch(svc.server.http_url() + "/v2/cloud/routes", svc.server.ca_pem()), std::nullopt)
        << c.body;
  }
  // A certificate the client was not told to trust.
  RouteService svc(R"({"routes": {}})");
  EXPECT_EQ(fetch(svc.server.http_url() + "/v2/cloud/routes"), std::nullopt);
  EXPECT_EQ(svc.fetches.load(), 0);
}

TEST(Routes, StalledServiceIsGivenUpAfterFiveSeconds) {
  // The service answers only when it stops, so a fetch without its limit hangs here.
  RouteService svc(R"({"routes": {}})", 200, 600s);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch(svc.server.http_url() + "/v2/cloud/routes", svc.server.ca_pem()), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4900ms);
  EXPECT_EQ(svc.fetches.load(), 1);
}

TEST(Routes, TheTablesEndStopsAndJoinsAFetchStillWaiting) {
  // The service answers only when it stops: the fetch is still waiting when the table goes.
  RouteService svc(R"({"routes": {}})", 200, 600s);
  {
    RouteTable t = RouteTable::from_server(svc.server.http_url(), svc.server.ca_pem());
    RouteTable copy = t;
    ASSERT_TRUE(lumra::testing::eventually([&] { return svc.fetches.load() == 1; }));
    EXPECT_EQ(lumra::testing::own_threads_named("lumra-boost-routes"), 1u);
    { RouteTable gone = std::move(copy); }
    // Another copy still holds the table, so its fetch goes on.
    EXPECT_EQ(lumra::testing::own_threads_named("lumra-boost-routes"), 1u);
    EXPECT_FALSE(t.sends("en-es"));
  }
  // The last copy's end waited for the thread: none is left, not even one in its last steps.
  EXPECT_EQ(lumra::testing::own_threads_named("lumra-boost-routes"), 0u);
  EXPECT_EQ(svc.fetches.load(), 1);
}

}  // namespace
}  // namespace lumra::cloud::routes
