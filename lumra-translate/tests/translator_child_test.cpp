#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "lumra/testing/eventually.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "translator/child.hpp"

namespace lumra::translate::translator {
namespace {

using namespace std::chrono_literals;

TEST(Child, PassesInputAndOutputWhole) {
  const std::string big(1 << 20, 'x');
  auto r = child::run({"cat"}, big, 10s);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out, big);

  auto err = child::run({"sh", "-c", "echo oops >&2; exit 3"}, "", 10s);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->exit_code, 3);
  EXPECT_EQ(err->err, "oops\n");
}

TEST(Child, ArgumentsReachTheProgramAsTheyAre) {
  auto r = child::run({"printf", "%s|", "a b", "$(echo no)", ";", "*"}, "", 10s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "a b|$(echo no)|;|*|");
}

TEST(Child, AChildThatStopsReadingDoesNotHurtTheCaller) {
  const std::string big(4 << 20, 'y');
  auto r = child::run({"true"}, big, 10s);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->exit_code, 0);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

// Running and not a zombie.
bool alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(Child, TimeLimitKillsTheWholeGroup) {
  lumra::testing::TempDir dir;
  const auto pid_file = dir / "sleeper";
  // The shell's own child holds the output open as well. A run that waited for it
  // hangs past the test's time-out; one that killed only the shell leaves it running.
  auto r = child::run({"sh", "-c", "sleep 600 & echo $! > \"$0\"; sleep 600", pid_file.string()},
                      "", 1s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().failure, child::Failure::Timeout);
  std::ifstream in(pid_file);
  pid_t sleeper = 0;
  // Without the file the shell was stopped before it started the child: nothing to check.
  if (!(in >> sleeper)) return;
  EXPECT_TRUE(lumra::testing::eventually([&] { return !alive(sleeper); }))
      << "the shell's child outlived the time limit";
  if (alive(sleeper)) ::kill(-::getpgid(sleeper), SIGKILL);
}

TEST(Child, MissingProgramFailsToStart) {
  auto r = child::run({"/nonexistent/program"}, "x", 1s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().failure, child::Failure::Start);
  EXPECT_FALSE(child::run({}, "", 1s));
}

}  // namespace
}  // namespace lumra::translate::translator
