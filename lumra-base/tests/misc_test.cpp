#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <expected>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lumra/base/error.hpp"
#include "lumra/base/memory.hpp"
#include "lumra/base/random.hpp"
#include "lumra/base/saturating.hpp"
#include "lumra/base/version.hpp"

namespace lumra::base {
namespace {

TEST(Saturating, StopsAtTheEnds) {
  EXPECT_EQ(sat_sub<std::uint32_t>(3, 5), 0u);
  EXPECT_EQ(sat_add<std::uint8_t>(250, 10), 255);
  EXPECT_EQ(sat_add<std::int32_t>(std::numeric_limits<std::int32_t>::min(), -1),
            std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(sat_sub<std::int64_t>(std::numeric_limits<std::int64_t>::max(), -1),
            std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(sat_mul<std::int32_t>(-70000, 70000), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(sat_mul<std::uint64_t>(1ull << 40, 1ull << 40),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ((sat_cast<std::uint8_t>(300.7)), 255);
  EXPECT_EQ((sat_cast<std::int32_t>(std::numeric_limits<double>::quiet_NaN())), 0);
  EXPECT_EQ((sat_cast<std::uint16_t>(-5)), 0);
  EXPECT_EQ((sat_cast<std::int8_t>(100)), 100);
}

TEST(RandomHex, LowercaseDigitsOfTheAskedLength) {
  std::set<std::string> seen;
  for (std::size_t n : {0u, 1u, 7u, 32u}) {
    std::string id = random_hex(n);
    EXPECT_EQ(id.size(), n);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    if (n == 32) {
      EXPECT_TRUE(seen.insert(id).second);
    }
  }
  EXPECT_NE(random_hex(32), random_hex(32));
}

[[nodiscard]] std::expected<int, Error> half(int n) {
  if (n % 2 != 0) return std::unexpected(Error("odd"));
  return n / 2;
}

[[nodiscard]] std::expected<int, Error> quarter(int n) {
  LUMRA_TRY(h, half(n));
  LUMRA_TRY(q, half(*h));
  return *q;
}

[[nodiscard]] std::expected<int, std::string> quarter_as_text(int n) {
  LUMRA_TRY(q, quarter(n), [](const Error& e) { return "quarter: " + e.message(); });
  return *q;
}

TEST(Try, PassesTheFirstFailureOnAndTheValueThrough) {
  EXPECT_EQ(quarter(12), 3);
  EXPECT_EQ(quarter(6), std::unexpected(Error("odd")));
  EXPECT_EQ(quarter(5), std::unexpected(Error("odd")));
  EXPECT_EQ(quarter_as_text(8), 2);
  EXPECT_EQ(quarter_as_text(2), std::unexpected(std::string("quarter: odd")));
}

// Two pool threads can finish large work at once, first thing in a process: giving the
// memory back from both must not crash, whichever allocator the build runs on.
TEST(GiveBackMemory, FromManyThreadsAtOnceFirstThingInTheProcess) {
  std::atomic<bool> go{false};
  std::vector<std::jthread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&go] {
      while (!go.load()) std::this_thread::yield();
      give_back_memory();
    });
  go = true;
  threads.clear();
}

TEST(Version, IsTheProjectVersion) { EXPECT_EQ(kVersion, "0.1.6"); }

}  // namespace
}  // namespace lumra::base
