// Exit and restart: the exit requests, the shutdown's order and bounds, and the whole
// path as a child process (the requested code, the new start, no destructors).

#include "app/exit.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "app/crews.hpp"
#include "app/drive.hpp"
#include "app/engine.hpp"
#include "app/run.hpp"
#include "app/windows.hpp"
#include "lumra/platform/folders.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/procstat.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "noted_features.hpp"
#include "phones/feature.hpp"
#include "phones/loopback.hpp"
#include "support.hpp"

namespace lumra::app {
namespace {

namespace fs = std::filesystem;
using platform::webview::ExitRequest;
using test::World;

TEST(Exit, TheTrayKeepsTheProgramWhenTheLastWindowClosesAndCodesDecideRestarts) {
  World w;
  ExitRequest closed;
  on_exit_request(w.h, closed);
  EXPECT_FALSE(closed.prevented) << "without the tray the program quits";
  ASSERT_TRUE(w.app.create_tray({"lumra", "Lumra", {}, {}}));
  on_exit_request(w.h, closed);
  EXPECT_TRUE(closed.prevented);

  struct Case {
    std::vector<int> codes;
    bool restarting;
    int code;
  };
  for (const Case& c : {Case{{0}, false, 0}, Case{{kRestartCode}, true, 0}, Case{{3}, false, 3},
                        Case{{kRestartCode, 0}, false, 0}, Case{{0, kRestartCode}, true, 0}}) {
    for (int code : c.codes) {
      ExitRequest r{code};
      on_exit_request(w.h, r);
      EXPECT_FALSE(r.prevented) << "a coded exit is never turned down";
    }
    EXPECT_EQ(quitting().restarting.load(), c.restarting);
    EXPECT_EQ(quitting().code.load(), c.code);
    ExitRequest plain;
    on_exit_request(w.h, plain);  // no code: leaves the verdict alone
    EXPECT_EQ(quitting().restarting.load(), c.restarting);
  }
}

TEST(Exit, TheShutdownRunsItsStepsInOrderWithItsBounds) {
  World w;
  test::Recorder& r = w.rec;
  struct NotedSystem final : test::QuietSystem {
    explicit NotedSystem(test::Recorder& r) : r(r) {}
    bool wait_freed(std::chrono::nanoseconds limit) override {
      r.add("wait_freed " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
      return false;
    }
    void crash_end() override { r.add("crash_end"); }
    test::Recorder& r;
  };
  struct NotedParts final : test::QuietParts {
    NotedParts(test::Recorder& r, std::shared_ptr<Host> host) : QuietParts(std::move(host)), r(r) {}
    void nearby_stop(Handle h) override {
      r.add("nearby_stop");
      Parts::nearby_stop(h);
    }
    void restore_ducked() override {
      r.add("restore_ducked");
      Parts::restore_ducked();
    }
    test::Recorder& r;
  };
  w.use(std::make_shared<NotedSystem>(r));
  w.use(std::make_shared<NotedParts>(r, w.host));
  w.state().features = test::noted_features([&r](const std::string& s) { r.add(s); });
  auto share = platform::private_temp_dir("lumra-share");
  ASSERT_TRUE(share);
  ::testing::internal::CaptureStderr();
  shut_down(w.h);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "translation: the model inside the app was still held when Lumra quit\n");
  EXPECT_EQ(r.calls(), (std::vector<std::string>{"nearby_stop", "phones_stop", "auto_listen_halt",
                                                 "warm_release", "stop_within 10", "warm_release",
                                                 "my_speech_stop", "restore_ducked", "wait_freed 5",
                                                 "resume_quit", "crash_end"}));
  EXPECT_FALSE(fs::exists(*share));
  ::testing::internal::CaptureStderr();
  shut_down(w.h);  // nothing left to remove: nothing is said about it
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "translation: the model inside the app was still held when Lumra quit\n");
}

TEST(Exit, QuittingStopsThePhoneServer) {
  World w;
  auto phones = std::make_shared<phones::Feature>(std::make_shared<phones::Loopback>());
  ASSERT_TRUE(phones->start(base::Json::object()));
  w.state().features.phones = phones;
  ::testing::internal::CaptureStderr();
  shut_down(w.h);
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(phones->server().is_on());
  EXPECT_FALSE(phones->server().shared());
}

// The threads that serve the whole process (a scripted session's steps, a window's
// blank-page check, the trusted name's renewal round, a run's errand, the preview's late
// answer) are all still waiting when the exit comes; none is left after it.
TEST(Exit, TheOrderedExitLeavesNoneOfTheProcessLongThreads) {
  World w;
  ::setenv("LUMRA_DRIVE", "quit@600", 1);
  drive_run(w.h);
  ::unsetenv("LUMRA_DRIVE");
  ASSERT_TRUE(open(w.h, "saved"));
  auto phones = std::make_shared<phones::Feature>();
  phones->keep_renewing();
  w.state().features.phones = phones;
  auto errands = host_neighbours(w.h, w.state().features).errands;
  ASSERT_TRUE(errands->start("lumra-heard", "the heard language", [](std::stop_token stop) {
    (void)base::real_clock().sleep_for(std::chrono::hours(1), stop);
  }));
  ASSERT_TRUE(
      crews(w.h).answers.start("lumra-preview", "the preview answer", [](std::stop_token stop) {
        (void)base::real_clock().sleep_for(std::chrono::hours(1), stop);
      }));
  const char* names[] = {"lumra-drive", "lumra-reload", "phone-renewal", "lumra-heard",
                         "lumra-preview"};
  for (const char* name : names) {
    EXPECT_TRUE(testing::eventually([&] { return testing::own_threads_named(name) == 1; })) << name;
  }
  ::testing::internal::CaptureStderr();
  shut_down(w.h);
  (void)::testing::internal::GetCapturedStderr();
  for (const char* name : names) EXPECT_EQ(testing::own_threads_named(name), 0u) << name;
}

testing::RunResult probe(const std::string& exits, const testing::TempDir& dir,
                         std::vector<std::string> more = {}) {
  testing::RunOptions o;
  o.env = {"LUMRA_PROBE_EXITS=" + exits,
           "LUMRA_PROBE_COUNT=" + (dir / "count").string(),
           "XDG_CONFIG_HOME=" + (dir / "config").string(),
           "XDG_DATA_HOME=" + (dir / "data").string(),
           "XDG_RUNTIME_DIR=" + dir.path().string(),
           "DBUS_SESSION_BUS_ADDRESS=",
           "LUMRA_PREVIEW=0"};
  o.env.insert(o.env.end(), more.begin(), more.end());
  return testing::run({LUMRA_APP_PROBE}, o);
}

const char* kSteps =
    "step nearby\nstep phones_stop\nstep auto_listen_halt\nstep my_speech_stop\nstep audio\n"
    "step resume_quit\n"
    "step crash record, unflushed";

TEST(Exit, AsAChildTheRequestedCodeEndsTheProcessWithoutDestructors) {
  for (int code : {0, 7}) {
    testing::TempDir dir("lumra-probe");
    auto r = probe(std::to_string(code), dir);
    EXPECT_EQ(r.exit_code, code) << r.err;
    EXPECT_EQ(r.out, std::string("start 1\n") + kSteps) << r.err;
  }
}

TEST(Exit, AWriteToAClosedPipeFailsAndTheProgramGoesOn) {
  testing::TempDir dir("lumra-probe");
  auto r = probe("5", dir, {"LUMRA_PROBE_PIPE=1"});
  EXPECT_EQ(r.exit_code, 5) << r.err;
  EXPECT_EQ(r.signal, 0);
  EXPECT_NE(r.out.find("pipe: -1 Broken pipe\n"), std::string::npos) << r.out;
}

TEST(Exit, AsAChildARestartRunsTheShutdownAndStartsTheProgramAgain) {
  testing::TempDir dir("lumra-probe");
  auto r = probe("restart,restart,4", dir);
  EXPECT_EQ(r.exit_code, 4) << r.err;
  std::string one = std::string(kSteps);
  EXPECT_EQ(r.out, "start 1\n" + one + "start 2\n" + one + "start 3\n" + one) << r.err;
  // Nothing of the instance's temporary folder is left.
  for (const auto& e : fs::directory_iterator(dir.path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with("lumra-run-")) << e.path();
  }
}

TEST(Exit, AConfigurationThatCannotBeBuiltEndsWithStatus101) {
  EXPECT_EXIT(build_on_config_thread([]() -> std::expected<AppConfig, Error> {
                throw std::runtime_error("broken table");
              }),
              ::testing::ExitedWithCode(101),
              "lumra: the generated configuration panicked during creation: internal error in "
              "the configuration: broken table");
  EXPECT_EXIT(build_on_config_thread([]() -> std::expected<AppConfig, Error> {
                return std::unexpected(Error("bad document"));
              }),
              ::testing::ExitedWithCode(101), "panicked during creation: .*bad document");
  // The thread really has its 8 MiB: a frame of 6 MiB fits.
  AppConfig c = build_on_config_thread([]() -> std::expected<AppConfig, Error> {
    volatile char big[6 * 1024 * 1024];
    big[0] = 1;
    big[sizeof big - 1] = 2;
    AppConfig out;
    out.product_name = std::to_string(big[0] + big[sizeof big - 1]);
    return out;
  });
  EXPECT_EQ(c.product_name, "3");
}

}  // namespace
}  // namespace lumra::app
