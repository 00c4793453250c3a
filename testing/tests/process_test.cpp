#include "lumra/testing/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "lumra/testing/files.hpp"
#include "lumra/testing/fixtures.hpp"
#include "lumra/testing/ports.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::testing {
namespace {

using namespace std::chrono_literals;

// A killed process whose parent is gone may stay a zombie until init reaps it.
bool alive(pid_t pid) {
  std::string stat;
  try {
    stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  } catch (const std::runtime_error&) {
    return false;
  }
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(Run, CollectsOutputExitCodeInputEnvironmentAndFolder) {
  TempDir dir;
  RunOptions options;
  options.input = std::string(200000, 'x');  // more than a pipe holds
  options.env = {"LUMRA_TESTING_VALUE=forty two"};
  options.cwd = dir.path();
  RunResult r = run(
      {"sh", "-c", "wc -c; echo \"$LUMRA_TESTING_VALUE\"; pwd; echo oops >&2; exit 3"}, options);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.signal, 0);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "200000\nforty two\n" + dir.path().string() + "\n");
  EXPECT_EQ(r.err, "oops\n");
}

TEST(Run, ExactEnvironmentAndArgumentsNamedApartFromTheProgram) {
  RunOptions options;
  options.env = {"ONLY=this"};
  options.exact_env = true;
  RunResult r = run({"/usr/bin/env"}, options);
  EXPECT_EQ(r.out, "ONLY=this\n");
  options.program = "/bin/sh";
  r = run({"called-so", "-c", "echo \"$0 $ONLY ${HOME-unset}\""}, options);
  EXPECT_EQ(r.out, "called-so this unset\n") << r.err;
}

TEST(Run, TimeLimitKillsTheWholeGroup) {
  TempDir dir;
  const auto pid_file = dir / "grandchild";
  RunOptions options;
  options.timeout = 300ms;
  RunResult r = run({"sh", "-c", "sleep 30 & echo $! > " + pid_file.string() + "; wait"}, options);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.signal, SIGKILL);
  const pid_t grandchild = std::stoi(read_file(pid_file));
  for (int i = 0; i < 100 && alive(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(alive(grandchild));
}

TEST(Run, ProgramThatClosesItsOutputsStillObeysTheLimit) {
  RunOptions options;
  options.timeout = 300ms;
  RunResult r = run({"sh", "-c", "exec >&- 2>&-; sleep 30"}, options);
  EXPECT_TRUE(r.timed_out);
}

TEST(Run, MissingProgramThrows) {
  EXPECT_THROW((void)run({"lumra-no-such-program"}), std::runtime_error);
  EXPECT_THROW((void)run({"/nonexistent/lumra"}), std::runtime_error);
  EXPECT_THROW((void)run({}), std::runtime_error);
}

TEST(Child, DestructorKillsTheGroupAndReaps) {
  TempDir dir;
  const auto pid_file = dir / "grandchild";
  pid_t pid = 0;
  {
    Child child = Child::start(
        {"sh", "-c", "trap '' TERM; sleep 30 & echo $! > " + pid_file.string() + "; wait"});
    pid = child.pid();
    for (int i = 0; i < 200 && !std::filesystem::exists(pid_file); ++i) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(child.running());
  }
  // Reaped: no zombie is left under our pid.
  EXPECT_FALSE(alive(pid));
  const pid_t grandchild = std::stoi(read_file(pid_file));
  for (int i = 0; i < 100 && alive(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(alive(grandchild));
}

TEST(Child, ReportsItsEndAndWritesOutputToFiles) {
  TempDir dir;
  ChildOptions options;
  options.stdout_path = dir / "out.log";
  options.stderr_path = dir / "out.log";
  options.stdin_pipe = true;
  Child child =
      Child::start({"sh", "-c", "read line; echo got $line; echo err >&2; exit 5"}, options);
  EXPECT_TRUE(child.write_stdin("hello\n"));
  EXPECT_EQ(child.wait_for(10s), 5);
  EXPECT_FALSE(child.running());
  EXPECT_EQ(child.exit_code(), 5);
  EXPECT_EQ(read_file(dir / "out.log"), "got hello\nerr\n");

  Child killed = Child::start({"sleep", "30"});
  EXPECT_FALSE(killed.wait_for(20ms));
  killed.signal(SIGKILL);
  EXPECT_EQ(killed.wait_for(10s), -1);
  EXPECT_EQ(killed.term_signal(), SIGKILL);
}

// A port from the ephemeral range can be taken by any connection made before its user
// binds it: under a busy run a program's inspector once found its port in use.
TEST(Ports, FreePortIsNeverOneTheSystemHandsOutItself) {
  const EphemeralPorts e = ephemeral_ports();
  ASSERT_LE(e.low, e.high);
  for (int i = 0; i < 50; ++i) {
    const int port = free_port();
    EXPECT_GE(port, kLowestPort);
    EXPECT_LT(port, 65536);
    EXPECT_TRUE(port < e.low || port > e.high) << port << " is in " << e.low << "-" << e.high;
  }
}

TEST(Fixtures, GeneratorWritesAModel) {
  TempDir dir;
  const auto path = make_model(dir, "add_one.onnx", "add_one");
  EXPECT_FALSE(file_bytes(path).empty());
  EXPECT_THROW((void)make_model(dir, "x.onnx", "no-such-kind"), std::runtime_error);
}

}  // namespace
}  // namespace lumra::testing
