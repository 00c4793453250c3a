// The real program (carrying the test pages) under a private X display with a window
// manager and a session bus: it opens its first window on its own scheme under its
// policy, answers the page, hands a second start over, and quits from the tray with
// nothing left behind.

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "lumra/testing/desktop.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/hostile.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/procstat.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "lumra/testing/tray.hpp"
#include "lumra/testing/xvfb.hpp"

namespace lumra::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the first window's page shows once the program answered it.
constexpr const char* kAnswered = "answered true; eval blocked; inline blocked; lumra: Lumra";

template <class P>
bool eventually(P done, std::chrono::milliseconds limit = 90s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// The titles of the windows the window manager holds.
std::vector<std::string> titles() {
  std::vector<std::string> out;
  for (const auto& w : testing::top_windows()) out.push_back(w.title);
  return out;
}

std::size_t answered_windows() {
  auto t = titles();
  return static_cast<std::size_t>(std::count(t.begin(), t.end(), kAnswered));
}

// Clicks the tray menu's "Quit Lumra" of the process `pid` as the desktop's tray would.
bool quit_from_tray(pid_t pid) { return testing::click_tray_item(pid, "Quit Lumra"); }

using testing::group_gone;

class Program : public ::testing::Test {
 protected:
  testing::Child start(std::vector<std::string> env = {}, const std::string& log = "lumra") {
    testing::ChildOptions o;
    o.env = std::move(env);
    o.env.push_back("LUMRA_PREVIEW=");
    o.stdout_path = o.stderr_path = logs_ / (log + ".log");
    return testing::Child::start({LUMRA_APP_FIXTURE}, o);
  }
  std::string log(const std::string& name = "lumra") {
    return fs::exists(logs_ / (name + ".log")) ? testing::read_file(logs_ / (name + ".log")) : "";
  }
  fs::path runtime() const { return std::getenv("XDG_RUNTIME_DIR"); }

  testing::XDisplay display_;
  testing::TempDir logs_{"lumra-program"};
};

TEST_F(Program, OpensItsFirstWindowAnswersItsPageAndQuitsFromTheTrayLeavingNothing) {
  testing::Child lumra = start();
  ASSERT_TRUE(eventually([&] { return answered_windows() == 1 || !lumra.running(); }))
      << "titles: " << ::testing::PrintToString(titles()) << "\n"
      << log();
  ASSERT_TRUE(lumra.running()) << log();
  ASSERT_TRUE(eventually([&] { return quit_from_tray(lumra.pid()); }, 30s)) << log();
  auto code = lumra.wait_for(60s);
  ASSERT_TRUE(code) << "the tray's quit did not end the program\n" << log();
  EXPECT_EQ(*code, 0) << log();
  EXPECT_TRUE(eventually([&] { return group_gone(lumra.pid()); }, 30s))
      << "a child of the program outlived it";
  for (const auto& e : fs::recursive_directory_iterator(runtime())) {
    std::string f = e.path().filename().string();
    EXPECT_FALSE(f.starts_with("lumra-run-") || f.ends_with(".sock")) << e.path();
  }
}

// Each file the start reads, in place of the ordinary one something that cannot be read
// whole: the start neither waits for it nor takes its size in memory.
TEST_F(Program, StartsWhateverLiesWhereItReadsItsFiles) {
  const fs::path config = std::getenv("XDG_CONFIG_HOME"), data = std::getenv("XDG_DATA_HOME");
  using testing::Hostile;
  const std::pair<fs::path, Hostile> planted[] = {
      {config / "lumra/config.json", Hostile::Fifo},
      {config / "app.lumra.desktop/config.json", Hostile::Sparse},  // the migration's
      {data / "lumra/crash-report.json", Hostile::Fifo},
      {data / "lumra/runs/run-1073741824.json", Hostile::Sparse},  // a run that died
      {data / "lumra/usage.json", Hostile::EndlessDevice},
      {logs_ / "policy.json", Hostile::Fifo},
  };
  for (const auto& [path, kind] : planted) testing::plant(kind, path);
  testing::Child lumra = start({"LUMRA_POLICY=" + (logs_ / "policy.json").string()});
  // Its page is answered (what it answers follows from the unreadable settings).
  const auto answered = [] {
    auto t = titles();
    return std::any_of(t.begin(), t.end(), [](const std::string& s) {
      return s.starts_with("answered ") &&
             s.ends_with("; eval blocked; inline blocked; lumra: Lumra");
    });
  };
  ASSERT_TRUE(eventually([&] { return answered() || !lumra.running(); }))
      << "titles: " << ::testing::PrintToString(titles()) << "\n"
      << log();
  ASSERT_TRUE(lumra.running()) << log();
  EXPECT_LT(testing::peak_rss_kb(lumra.pid()), 1024 * 1024) << "the start read a 2 GB file";
  ASSERT_TRUE(eventually([&] { return quit_from_tray(lumra.pid()); }, 30s)) << log();
  auto code = lumra.wait_for(60s);
  ASSERT_TRUE(code) << log();
  EXPECT_EQ(*code, 0) << log();
}

TEST_F(Program, TheSystemsRequestToQuitRunsTheOrderedShutdown) {
  testing::Child lumra = start();
  ASSERT_TRUE(eventually([&] { return answered_windows() == 1 || !lumra.running(); })) << log();
  ASSERT_TRUE(fs::exists(runtime() / "lumra-instance/instance.sock"));
  ::kill(lumra.pid(), SIGTERM);  // the program alone, as a session's end would
  auto code = lumra.wait_for(60s);
  ASSERT_TRUE(code) << log();
  EXPECT_EQ(*code, 0) << log();
  EXPECT_FALSE(fs::exists(runtime() / "lumra-instance/instance.sock"))
      << "the shutdown did not run";
}

TEST_F(Program, ASecondStartHandsOverAndEndsUnlessANamedSettingsFileIsUsed) {
  testing::Child first = start();
  ASSERT_TRUE(eventually([&] { return answered_windows() == 1 || !first.running(); })) << log();
  testing::Child second = start({}, "second");
  auto code = second.wait_for(60s);
  ASSERT_TRUE(code) << "the second start did not end";
  // Handing over is the second start's whole job: it succeeded.
  EXPECT_EQ(*code, 0) << log("second");
  EXPECT_NE(log("second").find("already running"), std::string::npos) << log("second");
  EXPECT_TRUE(first.running());

  // With its own settings file a second instance runs beside the first.
  fs::path other = logs_ / "other/config.json";
  fs::create_directories(other.parent_path());
  testing::Child beside = start({"LUMRA_CONFIG=" + other.string()}, "beside");
  ASSERT_TRUE(eventually([&] { return answered_windows() == 2 || !beside.running(); }))
      << log("beside");
  EXPECT_TRUE(beside.running()) << log("beside");
  for (testing::Child* c : {&beside, &first}) {
    ASSERT_TRUE(eventually([&] { return quit_from_tray(c->pid()); }, 30s));
    auto ended = c->wait_for(60s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, 0);
  }
}

}  // namespace
}  // namespace lumra::app
