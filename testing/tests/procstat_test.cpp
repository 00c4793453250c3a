#include "lumra/testing/procstat.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "lumra/testing/eventually.hpp"
#include "lumra/testing/process.hpp"

namespace lumra::testing {
namespace {

using namespace std::chrono_literals;

// A benchmark counts a program with everything it starts: a busy grandchild in a group
// of its own counts, as the servers a program starts in their own groups do. The
// grandchild, out of reach of the group's stop, ends with its parent.
TEST(ProcStat, ATreeCountsEveryDescendantWhateverItsGroup) {
  Child parent = Child::start(
      {"sh", "-c", "setsid sh -c 'while kill -0 $PPID 2>/dev/null; do :; done' & wait"});
  auto before = tree_cpu(parent.pid());
  ASSERT_TRUE(before.contains(parent.pid()));
  EXPECT_EQ(before.at(parent.pid()).name, "sh");
  ASSERT_TRUE(eventually([&] {
    auto now = tree_cpu(parent.pid());
    return now.size() >= 2 && cpu_since(before, now) > 0.05;
  }));
  EXPECT_FALSE(tree_cpu(::getpid()).contains(1)) << "only descendants";
  parent.stop();
}

// Processes come and go on a shared machine while a tree is counted: one reaped between
// the opening of its file and the reading of it is gone, not an error.
TEST(ProcStat, AProcessEndingWhileItIsReadIsGone) {
  Child churn = Child::start(
      {"sh", "-c", "for i in 1 2 3 4 5 6 7 8; do (while :; do /bin/true; done) & done; wait"});
  for (int i = 0; i < 600; ++i) ASSERT_NO_THROW((void)tree_cpu(churn.pid())) << i;
  churn.stop();
}

TEST(ProcStat, TimeSinceCountsNewProcessesWholeAndGoneOnesNoMore) {
  const std::map<pid_t, ProcessCpu> before = {
      {10, {"a", 1.0}}, {11, {"gone", 5.0}}, {12, {"reused", 4.0}}};
  const std::map<pid_t, ProcessCpu> after = {
      {10, {"a", 1.5}}, {12, {"other", 0.25}}, {13, {"new", 2.0}}};
  EXPECT_DOUBLE_EQ(cpu_since(before, after), 0.5 + 0.25 + 2.0);
}

}  // namespace
}  // namespace lumra::testing
