#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "lumra/engine/orchestrate/pace.hpp"

namespace lumra::engine::orchestrate {
namespace {

using namespace std::chrono_literals;

TEST(Pace, ObserveReportsBehindOnceAndSwitchesDraftsOff) {
  struct Case {
    const char* name;
    std::size_t queued;
    base::Duration head_lag;
    std::optional<base::Duration> done_lag;
    bool drafts_on;
    std::uint8_t answer;
  };
  for (const auto& c : {
           Case{"calm", 1, 1s, std::nullopt, true, 2},
           Case{"three waiting, head 5 s late", 3, 5s, std::nullopt, true, 1},
           Case{"two waiting only warn", 2, 6s, std::nullopt, true, 2},
           Case{"translated line 11 s late", 0, 0s, 11s, true, 1},
           Case{"translated line 10 s late is not behind", 0, 0s, 10s, true, 2},
           Case{"behind with drafts already off", 3, 5s, std::nullopt, false, 0},
       }) {
    SCOPED_TRACE(c.name);
    Pace p;
    p.drafts_on = c.drafts_on;
    base::Instant now = base::Instant{} + 1000s;
    std::optional<PaceLine> head;
    if (c.queued) head = PaceLine{5, now - c.head_lag};
    std::optional<PaceLine> done;
    if (c.done_lag) done = PaceLine{4, now - *c.done_lag};
    EXPECT_EQ(p.observe(now, c.queued, head, done), c.answer);
    if (c.answer != 2) {
      EXPECT_TRUE(p.slow);
      EXPECT_FALSE(p.slides_on);
      EXPECT_FALSE(p.drafts_on);
      EXPECT_TRUE(p.caught_up_owed);
      // Reported once: the next observation of the same lag tells nothing new.
      EXPECT_EQ(p.observe(now, c.queued, head, done), 2);
    }
  }
}

TEST(Pace, ExemptLinesAndTheObservedMoment) {
  Pace p;
  base::Instant now = base::Instant{} + 1000s;
  p.exempt_through = 5;
  EXPECT_EQ(p.observe(now, 4, PaceLine{5, now - 60s}, std::nullopt), 2);
  p.exempt_through.reset();
  p.observed_since = now - 1s;
  EXPECT_EQ(p.lag(now, now - 60s), 1s);
  EXPECT_EQ(p.observe(now, 4, PaceLine{6, now - 60s}, std::nullopt), 2);
}

}  // namespace
}  // namespace lumra::engine::orchestrate
