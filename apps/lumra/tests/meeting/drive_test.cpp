// Scripted sessions: reading LUMRA_DRIVE and handing the steps over in time.

#include "meeting/drive.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <random>

#include "lumra/testing/eventually.hpp"

namespace lumra::meeting::drive {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

Timed at(double seconds, Step step) {
  return {nanoseconds(static_cast<std::int64_t>(seconds * 1e9)), step};
}

TEST(DriveSteps, ReadsTolerantlyAndSortsByTime) {
  struct Case {
    const char* text;
    std::vector<Timed> want;
  };
  const Case cases[] = {
      {"start@0;pause@30;resume@45;end@120;quit@125",
       {at(0, Step::Start), at(30, Step::Pause), at(45, Step::Resume), at(120, Step::End),
        at(125, Step::Quit)}},
      // Out of order by time; equal times keep their written order.
      {"quit@9;end@2;start@2;restart@1",
       {at(1, Step::Restart), at(2, Step::End), at(2, Step::Start), at(9, Step::Quit)}},
      {"  start @ 1 ;; ;\tpause@ 2\t; ", {at(1, Step::Start), at(2, Step::Pause)}},
      // A capital, an unknown word, no "@", a word for a number: all skipped.
      {"Start@1;stop@2;pause 3;resume@soon;end@4", {at(4, Step::End)}},
      {"start@1e1;pause@0.5;resume@2.25",
       {at(0.5, Step::Pause), at(2.25, Step::Resume), at(10, Step::Start)}},
      {"start@-1;pause@inf;resume@nan;end@-0;quit@1e400", {at(0, Step::End)}},
      {"start@0x10;pause@1.5.2;end@@3;quit@2@3", {}},
      {"start@0.0000000015", {{nanoseconds(2), Step::Start}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(steps(c.text), c.want) << c.text;
}

TEST(DriveSteps, ArbitraryTextNeverBreaksTheReading) {
  std::mt19937 random(57);
  const std::string alphabet = "startpauseendquit@;.e-+0123456789 \t";
  for (int i = 0; i < 2000; ++i) {
    std::string text(random() % 60, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    auto got = steps(text);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end(),
                               [](const Timed& a, const Timed& b) { return a.at < b.at; }));
    for (const auto& s : got) EXPECT_GE(s.at.count(), 0) << text;
  }
  std::string large;
  for (int i = 0; i < 10000; ++i) large += "pause@" + std::to_string(10000 - i) + ";x@1;";
  auto got = steps(large);
  ASSERT_EQ(got.size(), 10000u);
  EXPECT_EQ(got.front().at, 1s);
  EXPECT_EQ(got.back().at, 10000s);
}

struct Handed {
  std::mutex mu;
  std::vector<Step> steps;
  std::function<void(Step)> hand() {
    return [this](Step s) {
      std::lock_guard lock(mu);
      steps.push_back(s);
    };
  }
  std::vector<Step> seen() {
    std::lock_guard lock(mu);
    return steps;
  }
};

TEST(DriveRun, HandsStepsOverInOrderAndLateOnesAtOnce) {
  Handed handed;
  base::Crew crew;
  // Start-up read the variable long ago: the first two steps are already due.
  const auto since = std::chrono::steady_clock::now() - 10s;
  ASSERT_TRUE(run(crew, steps("pause@5;start@1;resume@10.2;quit@10.3"), since, handed.hand()));
  const std::vector<Step> want{Step::Start, Step::Pause, Step::Resume, Step::Quit};
  EXPECT_TRUE(testing::eventually([&] { return handed.seen().size() == want.size(); }));
  EXPECT_EQ(handed.seen(), want);
  EXPECT_TRUE(testing::eventually([&] { return crew.running() == 0; }))
      << "the thread outlived its last step";
}

TEST(DriveRun, AWaitingThreadEndsWithItsOwner) {
  Handed handed;
  {
    base::Crew crew;
    ASSERT_TRUE(
        run(crew, steps("start@0;quit@100000"), std::chrono::steady_clock::now(), handed.hand()));
    EXPECT_TRUE(testing::eventually([&] { return handed.seen().size() == 1; }));
  }
  EXPECT_EQ(handed.seen(), std::vector<Step>{Step::Start});
}

}  // namespace
}  // namespace lumra::meeting::drive
