#include "os/crash.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <fmt/format.h>

#include <random>
#include <thread>

#include "lumra/testing/files.hpp"
#include "lumra/testing/hostile.hpp"
#include "lumra/testing/loopback_server.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "privacy/usage.hpp"

namespace lumra::os::crash {
namespace {

using base::Json;
using namespace std::chrono_literals;
using testing::TempDir;

TEST(Crash, EventLinesThatSurvive) {
  struct Case {
    const char* line;
    bool kept;
  };
  for (const Case& c : {
           Case{"-3m05s state listening", true},
           Case{"-3m05s state Listening", false},
           Case{"3m05s state listening", false},
           Case{"-3m05s event listening", false},
           Case{"-1s notice audio-dropped name=x", false},
           Case{"-1s notice cloud-fallback why=no network", false},
           Case{"-1s notice recognition-on-cpu why=(no gpu)", true},
           Case{"-1s notice recognition-slow model=parakeet-v3 took_ms=1850", true},
           Case{"-1s state failed code=mic-denied", true},
           Case{"-1s  state listening", false},
           Case{"-1s state", false},
           Case{"- state x", false},
           Case{"-1s state x (y)", false},
           Case{"-1s state x code=", false},
           Case{"-1s state x code=a/b", false},
           Case{"-1s notice x why=(a b) took_ms=3", true},
           Case{"-1s notice x why=(a b c) took_ms=3", false},
           Case{"", false},
       }) {
    EXPECT_EQ(safe_line(c.line), c.kept) << c.line;
  }
  std::string long_line = "-1s notice x why=" + std::string(140, 'a');
  EXPECT_FALSE(safe_line(long_line));
}

TEST(Crash, LocationsScrubTheUser) {
  struct Case {
    const char* file;
    const char* want;
  };
  for (const Case& c : {
           Case{"/Users/u1/dev/app/libs/core/src/parser", "core/src/parser:12:5"},
           Case{"/Users/core/dev/app/libs/core/src/parser", "parser:12:5"},
           Case{"/home/ann/code/thing.cpp", "thing.cpp:12:5"},
           Case{"C:\\Documents and Settings\\bo\\lumra\\src\\os\\crash.cpp", "lumra/src/os/crash.cpp:12:5"},
           Case{"src/main.cpp", "main.cpp:12:5"},
           Case{"/x/has space/src/a.cpp", "(unknown):12:5"},
           Case{"/home/ann/ann/src/a.cpp", "a.cpp:12:5"},
           Case{"", "(unknown):12:5"},
       }) {
    EXPECT_EQ(location(c.file, 12, 5), c.want) << c.file;
  }
  std::string piece(65, 'p');
  EXPECT_EQ(location("/a/" + piece + "/src/x.cpp", 12, 5), "(unknown):12:5");
}

TEST(Crash, RecordsAreCheckedAndReadStrictly) {
  Crash c{Kind::Panic, "1.0.0-beta+2", "core/src/parser:12:5", {}};
  for (int i = 0; i < 45; ++i) c.events.push_back(fmt::format("-{}s state running", i));
  c.events.insert(c.events.begin(), "-1s state Bad");
  Crash k = checked(c);
  EXPECT_EQ(k.events.size(), 40u);
  EXPECT_EQ(k.events.front(), "-0s state running");
  EXPECT_EQ(k.version, "1.0.0-beta+2");
  EXPECT_EQ(checked(Crash{Kind::Panic, std::string(33, 'v'), "a b", {}}).version, "(unknown)");
  EXPECT_EQ(checked(Crash{Kind::Panic, "1", "a b", {}}).location, std::nullopt);
  EXPECT_EQ(checked(Crash{Kind::Panic, "1", "", {}}).location, "");

  EXPECT_EQ(k.to_text().substr(0, 60), R"({"kind":"panic","version":"1.0.0-beta+2","location":"core/sr)");
  EXPECT_EQ(Crash::from_text(k.to_text()), k);
  auto read = Crash::from_text(R"({"kind":"unexpected-exit","version":"0.1.5","extra":1})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->location, std::nullopt);
  EXPECT_TRUE(read->events.empty());
  for (const char* bad : {R"({"kind":"panic"})", R"({"version":"1"})", R"({"kind":"oops","version":"1"})",
                          R"({"kind":"panic","version":"1","kind":"panic"})", "[]", "",
                          R"({"kind":"panic","version":"1","events":[1]})"})
    EXPECT_EQ(Crash::from_text(bad), std::nullopt) << bad;
  EXPECT_EQ(crash::Run::from_text(R"({"version":"0.1.6"})"), (crash::Run{"0.1.6", {}}));
  EXPECT_EQ(crash::Run::from_text(R"({"events":[]})"), std::nullopt);

  std::mt19937 rng(101);
  std::string text = k.to_text();
  for (int i = 0; i < 2000; ++i) {
    std::string t = text;
    for (int n = 0; n < 3; ++n) t[rng() % t.size()] = static_cast<char>(rng() % 128);
    if (auto c2 = Crash::from_text(t)) (void)checked(*c2);
    (void)safe_line(t.substr(0, rng() % 170));
  }
  Crash big{Kind::Panic, "1", std::string(100000, 'l'), std::vector<std::string>(2000, "-1s state x")};
  auto again = Crash::from_text(big.to_text());
  ASSERT_TRUE(again);
  EXPECT_EQ(checked(*again).location, std::nullopt);
}

TEST(Crash, RenderedReport) {
  report::Facts f;
  f.version = "0.1.6";
  f.system = "Debian";
  f.arch = "x86_64";
  f.accelerator = "CPU";
  f.memory_gb = 16;
  EXPECT_EQ(render(Crash{Kind::Panic, "0.1.6", "core/src/parser:12:5", {}}, f),
            "Lumra crash report\n"
            "No captions, transcripts, names, paths or audio.\n"
            "\n"
            "App: Lumra 0.1.6\n"
            "System: Debian (x86_64), 16 GB memory\n"
            "GPU: none found\n"
            "Accelerator (this build's choice): CPU\n"
            "\n"
            "What happened: the app stopped on an internal error (panic)\n"
            "Where: core/src/parser:12:5\n"
            "\n"
            "Recent events of that run:\n"
            "  none\n");
  std::string t = render(Crash{Kind::UnexpectedExit, "0.1.5", std::nullopt, {"-1s state running"}}, f);
  EXPECT_NE(t.find("App: Lumra 0.1.5 (now 0.1.6)\n"), std::string::npos);
  EXPECT_NE(t.find("Where: not known\n"), std::string::npos);
  EXPECT_NE(t.find("What happened: the app ended without being quit\n"), std::string::npos);
  EXPECT_NE(t.find("  -1s state running\n"), std::string::npos);
  EXPECT_NE(render(Crash{Kind::Panic, "1", {}, {}}, report::Facts{}).find("App: Lumra 1 (now )"),
            std::string::npos);
}

TEST(Crash, WithoutInstallNothingHappens) {
  EXPECT_FALSE(begin(true));
  EXPECT_EQ(crash_report({}), nullptr);
  EXPECT_EQ(crash_report_send().error(), "no-report");
  EXPECT_FALSE(crash_wanted());
  crash_report_discard();
  end();
}

TEST(Crash, AliveIsThisApplicationRunning) {
  EXPECT_TRUE(alive(static_cast<std::uint32_t>(::getpid())));  // lumra_os_tests
  EXPECT_FALSE(alive(1u << 30));
  TempDir fake;
  EXPECT_TRUE(alive(12345, fake.path()));  // no process table: left alone
}

// --- across processes ---------------------------------------------------------------------

testing::ChildOptions child_options(const std::filesystem::path& out) {
  testing::ChildOptions o;
  o.stdout_path = out;
  return o;
}

struct Starts {
  testing::RunResult run(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), {LUMRA_OS_CRASHER, dir.path().string()});
    testing::RunOptions o;
    o.env = std::move(env);
    o.timeout = std::chrono::minutes(2);
    return testing::run(args, o);
  }
  // The next start's waiting record (or "none") and its crash count.
  std::pair<std::string, std::string> start(bool marker = false) {
    std::vector<std::string> args = {"start"};
    if (marker) args.push_back("marker");
    auto r = run(args);
    EXPECT_TRUE(r.ok()) << r.err;
    auto nl = r.out.find('\n');
    return {r.out.substr(0, nl), r.out.substr(nl + 1, r.out.find('\n', nl + 1) - nl - 1)};
  }
  void killed_while_listening() {
    testing::TempDir out;
    auto child = testing::Child::start({LUMRA_OS_CRASHER, dir.path().string(), "live", "hang"},
                                       child_options(out / "out"));
    for (int i = 0; i < 3000; ++i) {
      if (testing::read_file(out / "out").find("ready") != std::string::npos) break;
      std::this_thread::sleep_for(20ms);
    }
    child.signal(SIGKILL);
    (void)child.wait_for(std::chrono::minutes(1));
  }
  std::size_t run_records() {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir / "runs", ec);
         !ec && it != std::filesystem::directory_iterator(); ++it)
      ++n;
    return n;
  }
  TempDir dir;
};

constexpr const char* kEvents =
    R"x("events":["-0s state listening","-0s notice recognition-on-cpu why=(no gpu)"])x";

TEST(CrashRuns, AQuitRunLeavesNothing) {
  Starts s;
  ASSERT_TRUE(s.run({"live", "quit"}).ok());
  EXPECT_EQ(s.run_records(), 0u);
  EXPECT_EQ(s.start(), (std::pair<std::string, std::string>{"none", "crashes=0"}));
}

TEST(CrashRuns, AKilledRunIsFoundAtTheNextStart) {
  Starts s;
  s.killed_while_listening();
  EXPECT_EQ(s.run_records(), 1u);
  auto [record, crashes] = s.start();
  EXPECT_EQ(record, std::string(R"({"kind":"unexpected-exit","version":"0.1.6","location":null,)") +
                        kEvents + "}");
  EXPECT_EQ(crashes, "crashes=1");
  EXPECT_EQ(s.run_records(), 0u);
  // It waits across starts and is counted once.
  EXPECT_EQ(s.start(), (std::pair<std::string, std::string>{record, "crashes=1"}));
}

TEST(CrashRuns, PanicsInWorkersAreRecordedOnce) {
  Starts s;
  auto r = s.run({"live", "panic"});
  ASSERT_TRUE(r.ok()) << r.err;
  EXPECT_NE(r.err.find("internal error in worker: the parser gave up"), std::string::npos);
  auto [record, crashes] = s.start();
  auto c = Crash::from_text(record);
  ASSERT_TRUE(c) << record;
  EXPECT_EQ(c->kind, Kind::Panic);
  ASSERT_TRUE(c->location);
  EXPECT_TRUE(c->location->starts_with("crasher.cpp:")) << *c->location;
  EXPECT_EQ(c->events.size(), 2u);
  EXPECT_EQ(crashes, "crashes=1");
}

TEST(CrashRuns, AnUncaughtFailureEndsTheRunWithAPanicRecord) {
  Starts s;
  auto r = s.run({"live", "terminate"});
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_EQ(s.run_records(), 1u);
  auto [record, crashes] = s.start();
  auto c = Crash::from_text(record);
  ASSERT_TRUE(c) << record;
  EXPECT_EQ(c->kind, Kind::Panic);  // the run record finds a waiting panic and adds nothing
  EXPECT_EQ(c->location, "(unknown):0:0");
  EXPECT_EQ(crashes, "crashes=1");
  EXPECT_EQ(s.run_records(), 0u);
}

TEST(CrashRuns, TheInProcessModelAndTheTranslationServer) {
  Starts s;
  ASSERT_TRUE(s.run({"live", "restarting"}).ok());
  auto [record, crashes] = s.start();
  EXPECT_TRUE(record.starts_with(R"({"kind":"translation-server")")) << record;
  EXPECT_EQ(crashes, "crashes=2");  // the second notice only counts
  // A crash inside the in-process model replaces a waiting record, with that run's events.
  s.killed_while_listening();
  auto [model, counted] = s.start(true);
  EXPECT_EQ(model, std::string(R"({"kind":"in-app-translation","version":"0.1.6","location":null,)") +
                       kEvents + "}");
  EXPECT_EQ(counted, "crashes=3");
}

TEST(CrashRuns, LeavesRunningCopiesAndOtherFilesAlone) {
  Starts s;
  std::filesystem::create_directories(s.dir / "runs");
  for (const char* name : {"run-abc.json", "run-.json", "other.txt", "run-99999999999.json"})
    testing::write_file(s.dir / "runs" / name, R"({"version":"9"})");
  testing::TempDir out;
  auto running = testing::Child::start({LUMRA_OS_CRASHER, s.dir.path().string(), "live", "hang"},
                                       child_options(out / "out"));
  for (int i = 0; i < 3000; ++i) {
    if (testing::read_file(out / "out").find("ready") != std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(s.start().first, "none");
  EXPECT_TRUE(std::filesystem::exists(run_file(s.dir.path(), static_cast<std::uint32_t>(running.pid()))));
  EXPECT_EQ(s.run_records(), 5u);
  running.stop();
}

TEST(CrashRuns, TheNewerOfTwoDeadRunsAndItsVersion) {
  Starts s;
  write_run(s.dir.path(), 1u << 30, crash::Run{"0.1.4", {"-1s state old"}});
  std::this_thread::sleep_for(20ms);
  write_run(s.dir.path(), (1u << 30) + 1, crash::Run{"0.1.5", {"-1s state newer"}});
  auto [record, crashes] = s.start();
  EXPECT_EQ(record,
            R"({"kind":"unexpected-exit","version":"0.1.5","location":null,"events":["-1s state newer"]})");
  EXPECT_EQ(s.run_records(), 0u);
}

TEST(CrashRuns, RecordsThatCannotBeReadWholeNeitherHoldUpTheStartNorCostMemory) {
  for (testing::Hostile kind : testing::kHostile) {
    Starts s;
    const std::filesystem::path dead_run = run_file(s.dir.path(), 1u << 30);
    for (const auto& p : {s.dir / kRecordFile, dead_run, s.dir / "usage" / privacy::usage::kFile})
      testing::plant(kind, p);
    auto r = s.run({"start"});
    ASSERT_TRUE(r.ok()) << testing::name_of(kind) << ": "
                        << (r.timed_out ? "the start waited" : r.err);
    const auto peak = r.out.find("peak_kb=");
    ASSERT_NE(peak, std::string::npos) << r.out;
    EXPECT_LT(std::stol(r.out.substr(peak + 8)), testing::kBoundedRiseKb) << testing::name_of(kind);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dead_run)))
        << "the dead run was not taken: " << testing::name_of(kind);
  }
}

TEST(CrashRuns, TheSheetSendsExactlyWhatItShowed) {
  Starts s;
  s.killed_while_listening();
  std::mutex mu;
  std::vector<std::string> bodies;
  testing::LoopbackServer::Options o;
  o.http = [&](testing::HttpExchange& ex) {
    std::lock_guard lk(mu);
    bodies.push_back(ex.request().body());
    ex.respond(bodies.size() == 1 ? 503 : 200, bodies.size() == 1 ? "<html>" : "{}");
  };
  testing::LoopbackServer server(std::move(o));
  testing::TempDir ca;
  testing::write_file(ca / "ca.pem", server.ca_pem());
  // The first send fails: the record and the text stay.
  auto r = s.run({"report", server.http_url(), (ca / "ca.pem").string()}, {"LUMRA_POLICY="});
  ASSERT_TRUE(r.ok()) << r.err;
  EXPECT_NE(r.out.find("\"send\":true"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("sent=network\nafter=waiting"), std::string::npos) << r.out;
  r = s.run({"report", server.http_url(), (ca / "ca.pem").string()}, {"LUMRA_POLICY="});
  EXPECT_NE(r.out.find("sent=ok\nafter=gone"), std::string::npos) << r.out;
  std::lock_guard lk(mu);
  ASSERT_EQ(bodies.size(), 2u);
  auto sent = base::parse_json(bodies[1]);
  ASSERT_TRUE(sent);
  auto sheet = base::parse_json(r.out.substr(0, r.out.find('\n')));
  ASSERT_TRUE(sheet);
  EXPECT_EQ((*sent)["report"], (*sheet)["text"]);
  EXPECT_NE((*sheet)["text"].get<std::string>().find("What happened: the app ended without being quit"),
            std::string::npos);
  // Offline: the sheet has no send button and sending refuses.
  s.killed_while_listening();
  testing::write_file(ca / "p.json", R"({"offline": true})");
  r = s.run({"report", server.http_url(), (ca / "ca.pem").string()},
            {"LUMRA_POLICY=" + (ca / "p.json").string()});
  EXPECT_NE(r.out.find("\"send\":false"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("sent=no-server"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace lumra::os::crash
