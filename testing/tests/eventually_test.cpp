#include "lumra/testing/eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace lumra::testing {
namespace {

using namespace std::chrono_literals;

TEST(Eventually, HoldsOnceAnotherThreadMakesItTrueAndGivesUpAtItsLimit) {
  EXPECT_TRUE(eventually([] { return true; }, 0ms));
  std::atomic<bool> set{false};
  int asked = 0;
  std::jthread setter([&] {
    std::this_thread::sleep_for(20ms);
    set = true;
  });
  EXPECT_TRUE(eventually([&] {
    ++asked;
    return set.load();
  }));
  EXPECT_GT(asked, 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(eventually([] { return false; }, 30ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

}  // namespace
}  // namespace lumra::testing
