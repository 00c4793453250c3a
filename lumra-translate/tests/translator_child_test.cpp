#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>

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

TEST(Child, TimeLimitKillsTheWholeGroup) {
  const auto start = std::chrono::steady_clock::now();
  auto r = child::run({"sh", "-c", "sleep 30 & sleep 30"}, "", 300ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().failure, child::Failure::Timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Child, MissingProgramFailsToStart) {
  auto r = child::run({"/nonexistent/program"}, "x", 1s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().failure, child::Failure::Start);
  EXPECT_FALSE(child::run({}, "", 1s));
}

}  // namespace
}  // namespace lumra::translate::translator
