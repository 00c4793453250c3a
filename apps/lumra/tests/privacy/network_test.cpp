#include "privacy/network.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <thread>

#include <fmt/format.h>

#include "lumra/testing/env.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/fixtures.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::privacy::network {
namespace {

using base::Json;
using namespace std::chrono_literals;

std::vector<Row> rows_of(std::string_view lsof, std::vector<std::pair<std::uint32_t, std::string>> own = {
                                                    {7, "lumra"}, {8, "WebKitNetworkProcess"}}) {
  return rows(lsof_sockets(lsof), own);
}

TEST(Network, ParsesAddresses) {
  struct Case {
    const char* text;
    const char* shown;  // nullptr: invalid
  };
  for (const Case& c : {
           Case{"127.0.0.1:8080", "127.0.0.1:8080"},
           Case{"*:443", "0.0.0.0:443"},
           Case{"[::1]:+53", "[::1]:53"},
           Case{"[fe80::0001]:1", "[fe80::1]:1"},
           Case{"[::ffff:10.0.0.1]:9", "[::ffff:10.0.0.1]:9"},
           Case{"10.0.0.1", nullptr},
           Case{"10.0.0.1:", nullptr},
           Case{"10.0.0.1:65536", nullptr},
           Case{"host.example:80", nullptr},
           Case{"10.0.0.1:8x", nullptr},
       }) {
    auto a = parse_lsof(c.text);
    if (!c.shown) {
      EXPECT_FALSE(a) << c.text;
      continue;
    }
    ASSERT_TRUE(a) << c.text;
    EXPECT_EQ(a->text(), c.shown);
  }
}

TEST(Network, TellsHowFarEachPeerIs) {
  auto r = rows_of(
      "p7\n"
      "n*:5000\n"
      "n127.0.0.1:5001->127.0.0.1:6000\n"
      "n10.0.0.5:5002->192.168.1.9:443\n"
      "n10.0.0.5:5003->100.64.0.1:443\n"
      "n10.0.0.5:5004->93.184.216.34:443\n"
      "n[::1]:5005\n"
      "n[::]:5006\n"
      "n10.0.0.5:5007->not-an-address\n"
      "x ignored\n"
      "p8\r\n"
      "n10.0.0.5:5004->93.184.216.34:443\r\n"
      "n10.0.0.5:5004->93.184.216.34:443\n"
      "p9\n"
      "n10.0.0.5:5008->8.8.8.8:53\n");
  std::vector<std::string> got;
  for (const auto& row : r)
    got.push_back(fmt::format("{} {} {} {} {}", row.process, row.local, row.remote, row.listening,
                              reach_name(row.reach)));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "lumra 10.0.0.5:5004 93.184.216.34:443 false internet",
                     "WebKitNetworkProcess 10.0.0.5:5004 93.184.216.34:443 false internet",
                     "lumra 10.0.0.5:5003 100.64.0.1:443 false local-network",
                     "lumra 10.0.0.5:5002 192.168.1.9:443 false local-network",
                     "lumra 0.0.0.0:5000  true local-network",
                     "lumra [::]:5006  true local-network",
                     "lumra 127.0.0.1:5001 127.0.0.1:6000 false device",
                     "lumra [::1]:5005  true device",
                 }));
  // A socket before any process line belongs to process 0.
  EXPECT_TRUE(rows_of("n*:1\n").empty());
  EXPECT_EQ(rows_of("n*:1\n", {{0, "x"}}).size(), 1u);
  EXPECT_TRUE(rows_of("").empty());
}

TEST(Network, PrivateRanges) {
  for (const char* p : {"10.1.2.3:1", "100.127.255.255:1", "169.254.0.1:1", "172.31.0.1:1",
                        "192.168.0.1:1", "[fd00::1]:1", "[fe80::1]:1", "[::ffff:192.168.1.1]:1"})
    EXPECT_TRUE(is_private(*parse_lsof(p))) << p;
  for (const char* p : {"127.0.0.1:1", "100.128.0.1:1", "172.32.0.1:1", "8.8.8.8:1", "[::1]:1",
                        "[2001:db8::1]:1", "[::ffff:8.8.8.8]:1"})
    EXPECT_FALSE(is_private(*parse_lsof(p))) << p;
  EXPECT_TRUE(is_loopback(*parse_lsof("[::ffff:127.0.0.2]:1")));
}

TEST(Network, OwnProcessTree) {
  std::vector<Process> ps = {{1, 0, "init", 0},  {50, 1, "lumra", 100},
                             {51, 50, "WebKitWebProcess", 101}, {52, 51, "helper.exe", 102},
                             {60, 1, "WebKitWebProcess", 90}};
  auto own = ours(50, ps);
  std::sort(own.begin(), own.end());
  EXPECT_EQ(own, (std::vector<std::pair<std::uint32_t, std::string>>{
                     {50, "lumra"}, {51, "WebKitWebProcess"}, {52, "helper"}}));
  EXPECT_EQ(ours(50, std::nullopt),
            (std::vector<std::pair<std::uint32_t, std::string>>{{50, "lumra"}}));
  // The real table holds this very process.
  auto snap = snapshot();
  ASSERT_TRUE(snap);
  auto me = ours(static_cast<std::uint32_t>(::getpid()), snap);
  ASSERT_FALSE(me.empty());
  EXPECT_NE(me.front().second, "");
}

TEST(Network, SnapshotSkipsStatLinesItCannotRead) {
  // The 20 fields after the name, ppid second and starttime last.
  const std::string tail = " S 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 4242";
  struct Entry {
    const char* dir;
    std::string stat;  // empty: no stat file
  } entries[] = {
      {"100", "100 (lumra)" + tail},   {"101", "101 (no end" + tail},
      {"102", "102 no start)" + tail}, {"103", "103 )odd(" + tail},
      {"104", "104 (a) (b)" + tail},   {"105", "105 (short) S 1 0"},
      {"106", "(nopid)" + tail},       {"107", ""},
      {"self", "108 (self)" + tail},
  };
  testing::TempDir proc;
  for (const Entry& e : entries) {
    std::filesystem::create_directory(proc / e.dir);
    if (!e.stat.empty()) testing::write_file(proc / e.dir / "stat", e.stat + "\n");
  }
  auto snap = snapshot(proc.path());
  ASSERT_TRUE(snap);
  std::sort(snap->begin(), snap->end(),
            [](const Process& a, const Process& b) { return a.pid < b.pid; });
  ASSERT_EQ(snap->size(), 2u);
  EXPECT_EQ((*snap)[0].pid, 100u);
  EXPECT_EQ((*snap)[0].name, "lumra");
  EXPECT_EQ((*snap)[0].parent, 1u);
  EXPECT_EQ((*snap)[0].started, 4242u);
  EXPECT_EQ((*snap)[1].pid, 104u);
  EXPECT_EQ((*snap)[1].name, "a) (b") << "the name runs to the last parenthesis";
  EXPECT_FALSE(snapshot(proc / "missing"));
}

TEST(Network, ListsTheSocketsOfAChild) {
  if (lsof_program() == "/usr/sbin/lsof" && ::access("/usr/sbin/lsof", X_OK) != 0)
    GTEST_SKIP() << "no lsof";
  testing::TempDir dir;
  auto ready = dir / "ready";
  // A child that listens on loopback and connects to itself, then waits.
  auto child = testing::Child::start(
      {testing::python3().string(), "-c",
       "import socket,sys,time\n"
       "s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen()\n"
       "c=socket.create_connection(s.getsockname()); a,_=s.accept()\n"
       "open(sys.argv[1],'w').write(str(s.getsockname()[1]))\n"
       "time.sleep(120)\n",
       ready.string()});
  for (int i = 0; i < 3000 && !std::filesystem::exists(ready); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(std::filesystem::exists(ready));
  std::string port;
  for (int i = 0; i < 100 && port.empty(); ++i) {
    port = testing::read_file(ready);
    if (port.empty()) std::this_thread::sleep_for(20ms);
  }
  auto r = check();
  ASSERT_TRUE(r) << r.error().message();
  const std::string listening = "127.0.0.1:" + port;
  bool listens = false;
  int connected = 0;
  for (const auto& row : *r) {
    if (row.local == listening && row.listening) listens = true;
    if (row.remote == listening || (row.local == listening && !row.listening)) ++connected;
    if (row.local == listening || row.remote == listening) {
      EXPECT_EQ(row.reach, Reach::Device);
      EXPECT_FALSE(row.process.empty());
    }
  }
  EXPECT_TRUE(listens);
  EXPECT_EQ(connected, 2);
  child.stop();
}

TEST(Network, MissingLsofIsReported) {
  auto r = check("/nonexistent/lsof");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("No such file"), std::string::npos) << r.error().message();
  testing::ScopedEnv server("LUMRA_SERVICE_SERVER", "https://svc.example.test");
  testing::ScopedEnv policy("LUMRA_POLICY", nullptr);
  settings::Settings s;
  Json answer = privacy_check(s, Policy{}, Features{true, false, false}, r);
  EXPECT_EQ(answer["connections"], Json::array());
  EXPECT_EQ(answer["error"], r.error().message());
  EXPECT_EQ(answer["listening"], true);
  EXPECT_EQ(answer["policy"]["offline"], false);
}

TEST(Network, FeaturesThatSendDataAway) {
  testing::ScopedEnv server("LUMRA_SERVICE_SERVER", "https://svc.example.test");
  testing::ScopedEnv pol("LUMRA_POLICY", nullptr);
  settings::Settings s;
  std::expected<std::vector<Row>, privacy::Error> none = std::vector<Row>{};
  auto features = [&](const Policy& p) { return privacy_check(s, p, Features{}, none)["features"]; };
  EXPECT_EQ(features(Policy{})["cloud_voices"], false);
  s.whisper = true;
  s.whisper_cloud = true;
  EXPECT_EQ(features(Policy{})["cloud_voices"], true);  // a live data flow is shown
  Policy cloud;
  cloud.disable_cloud = true;
  EXPECT_EQ(features(cloud)["cloud_voices"], false);
  {
    testing::ScopedEnv http("LUMRA_SERVICE_SERVER", "http://svc.example.test");
    EXPECT_EQ(features(Policy{})["cloud_voices"], false);
    EXPECT_EQ(features(Policy{})["usage_counts"], nullptr);
  }
  s.translation = "cloud";
  s.caption_language = "same";
  EXPECT_EQ(features(Policy{})["cloud_translation"], false);
  s.profile = "talk";
  EXPECT_EQ(features(Policy{})["cloud_translation"], true);
  s.boost_recognition = true;
  s.boost_recognition_consent = 1;
  EXPECT_EQ(features(Policy{})["boost_recognition"], true);
  EXPECT_EQ(features(cloud)["boost_recognition"], false);
  EXPECT_EQ(features(Policy{})["usage_counts"], false);
}

TEST(Network, RandomAndLargeOutputsNeverCrash) {
  std::mt19937 rng(104);
  const std::string pieces[] = {"p", "n", "1", ":", "->", "[", "]", "*", "\n", "127.0.0.1", "+",
                                "\r", "::", "\xff", "f"};
  for (int i = 0; i < 3000; ++i) {
    std::string out;
    int n = static_cast<int>(rng() % 20);
    for (int k = 0; k < n; ++k) out += pieces[rng() % std::size(pieces)];
    (void)rows_of(out, {{1, "a"}, {0, "b"}});
  }
  std::string big = "p7\n";
  for (int i = 0; i < 5000; ++i) big += fmt::format("n10.0.0.1:{}->8.8.8.8:443\n", i % 65536);
  ASSERT_GT(big.size(), 100000u);
  EXPECT_EQ(rows_of(big).size(), 5000u);
}

}  // namespace
}  // namespace lumra::privacy::network
