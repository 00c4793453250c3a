#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "lumra/engine/orchestrate/kept.hpp"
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

core::Line line(std::uint64_t id, std::string target = {}) {
  core::Line l;
  l.id = id;
  l.target = std::move(target);
  return l;
}

TEST(Kept, TwoQueuesOfAtMostAHundred) {
  auto [events, events_in] = base::unbounded<core::Event>();
  Kept kept(events);
  for (std::uint64_t id = 0; id < 150; ++id) kept.keep({line(id), {}});
  kept.keep_apart({line(1000), {}});
  EXPECT_EQ(kept.size(), 101u);
  EXPECT_FALSE(kept.find(49));
  EXPECT_TRUE(kept.find(50));
  EXPECT_FALSE(kept.find(1000));
  EXPECT_TRUE(kept.find_any(1000));
}

TEST(Kept, ConcurrentReplacesKeepOneLinePerIdAndSendEach) {
  auto [events, events_in] = base::unbounded<core::Event>();
  Kept kept(events);
  for (std::uint64_t id = 0; id < 100; ++id) kept.keep({line(id), {}});
  std::vector<std::jthread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (std::uint64_t id = 0; id < 100; ++id) {
        EXPECT_TRUE(kept.replace(line(id, "w" + std::to_string(w))));
        kept.keep({line(1000 + w * 100 + id), {}});
      }
    });
  }
  workers.clear();
  EXPECT_EQ(kept.size(), 100u);
  EXPECT_EQ(events_in.len(), 400u);
}

TEST(Kept, ReplacingAfterTheSessionClosedAnswersFalse) {
  auto [events, events_in] = base::unbounded<core::Event>();
  Kept kept(events);
  kept.keep({line(1), {}});
  events_in = {};
  EXPECT_FALSE(kept.replace(line(1, "nuevo")));
  EXPECT_EQ(kept.find(1)->line.target, "nuevo");
}

}  // namespace
}  // namespace lumra::engine::orchestrate
