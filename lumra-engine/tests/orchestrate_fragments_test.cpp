#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "lumra/engine/orchestrate/fragments.hpp"
#include "orchestrate_support.hpp"

namespace lumra::engine::orchestrate::test {
namespace {

TEST(Fragments, WhatIsAFragment) {
  struct Case {
    const char* text;
    const char* language;
    bool fragment;
  };
  const std::string korean16 = "우리는 " + std::string() +
                               "내일 아침 일찍 회의실에서 다시 만나서 그 문제를 함께 자세히 "
                               "논의하고 결정을 내리기로 했는데";
  for (const auto& c : {
           Case{"because we", "en", true},
           Case{"we will go tomorrow.", "en", false},
           Case{"...!?", "en", false},
           Case{"uh-huh", "en", false},
           Case{"one two three four five six seven eight nine", "en", false},
           Case{"明日の会議は、", "ja", true},
           Case{"明日の会議です。", "ja", false},
           Case{"내일 회의하고", "ko", true},
           Case{"내일 회의는 좋았는데", "ko", true},
           Case{"내일 회의 좋아요,", "ko", true},
           Case{"내일 회의 좋아요", "ko", false},
           Case{"我们明天...", "zh-Hans", true},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fragments::is_fragment(c.text, c.language), c.fragment);
  }
  // Sixteen Korean words ending in a clause that goes on is still a fragment; seventeen not.
  std::string words16;
  for (int i = 0; i < 15; ++i) words16 += "회의 ";
  words16 += "했는데";
  EXPECT_TRUE(fragments::is_fragment(words16, "ko"));
  EXPECT_FALSE(fragments::is_fragment("회의 " + words16, "ko"));
}

core::HeardLine line_at(std::string text, base::Instant at) {
  core::HeardLine l;
  l.text = std::move(text);
  l.heard_at = l.sent_at = at;
  return l;
}

TEST(Fragments, JoinsWithinTenSecondsAndByTheSameSpeaker) {
  base::Instant t{};
  auto a = line_at("we went to the", t);
  EXPECT_TRUE(fragments::joins(a, line_at("store", t + 10s), "en"));
  EXPECT_FALSE(fragments::joins(a, line_at("store", t + 10001ms), "en"));
  EXPECT_FALSE(fragments::joins(a, line_at("uh-huh", t + 1s), "en"));
  auto b = line_at("store", t + 1s);
  a.speaker = {true, 1};
  b.speaker = {true, 2};
  EXPECT_FALSE(fragments::joins(a, b, "en"));
  b.speaker = {true, 1};
  b.pair = "es-ko";
  EXPECT_FALSE(fragments::joins(a, b, "en"));
}

TEST(Fragments, TheJoinedLine) {
  base::Instant t{};
  auto a = line_at("we went to the ", t);
  a.id = 3;
  a.unsure = {"went"};
  a.span = {1.0, 2.0};
  auto b = line_at(" store", t + 2s);
  b.id = 4;
  b.unsure = {"went", "store"};
  b.span = {2.5, 3.0};
  b.speaker = {true, 7};
  b.overlapping = true;
  auto j = fragments::join(a, b, "en");
  EXPECT_EQ(j.text, "we went to the store");
  EXPECT_EQ(j.id, 3u);
  EXPECT_EQ(j.heard_at, b.heard_at);
  EXPECT_EQ(j.unsure, (std::vector<std::string>{"went", "store"}));
  EXPECT_EQ(j.span, (std::pair<double, double>{1.0, 3.0}));
  EXPECT_EQ(j.speaker, (core::Speaker{true, 7}));
  EXPECT_TRUE(j.overlapping);
  EXPECT_EQ(fragments::join(line_at("明日の", t), line_at("会議", t), "ja").text, "明日の会議");
  EXPECT_EQ(fragments::join(line_at("내일 회의는...", t), line_at("좋아요", t), "ko").text,
            "내일 회의는 좋아요");
  EXPECT_EQ(fragments::join(line_at("회의는...", t), line_at("좋아요", t), "ko").text,
            "회의는... 좋아요");
}

Running::Body thread_body(FakeChat chat) {
  return [chat](base::Receiver<core::ToTranslator> in, core::EventSender events, core::Flag stop,
                core::ClockRef clock) {
    auto args = thread_args(std::move(in), events, stop, clock);
    translate(std::move(args));
  };
}

TEST(Fragments, TheThreadJoinsAFragmentWithTheLineThatGoesOn) {
  for (bool same_speaker : {true, false}) {
    SCOPED_TRACE(same_speaker);
    auto chat = table_chat({{"so we need more time", "así que necesitamos más tiempo"}});
    Running run(thread_body(chat));
    auto first = heard(1, "so", run.now());
    auto second = heard(2, "we need more time.", run.now());
    std::get<msg::Line>(first).line.speaker = {true, 1};
    std::get<msg::Line>(second).line.speaker = {true, same_speaker ? 1u : 2u};
    run.send(std::move(first));
    run.send(std::move(second));
    run.send(translator_message(std::make_shared<FakeServer>(chat)));
    if (same_speaker) {
      auto discard = run.next_of<core::event::Discard>();
      ASSERT_TRUE(discard);
      EXPECT_EQ(discard->id, 2u);
      auto line = run.next_of<core::event::Line>();
      ASSERT_TRUE(line);
      EXPECT_EQ(line->line.id, 1u);
      EXPECT_EQ(line->line.source, "so we need more time.");
    } else {
      run.ticking(true);
      auto one = run.next_of<core::event::Line>();
      auto two = run.next_of<core::event::Line>();
      ASSERT_TRUE(one && two);
      EXPECT_EQ(one->line.source, "so");
      EXPECT_EQ(two->line.source, "we need more time.");
    }
  }
}

// A trailing fragment, with a draft after it when `partial`, taken in by the thread.
void send_fragment(Running& run, bool partial) {
  run.send(heard(1, "because we", run.now()));
  if (partial) {
    msg::Draft d;
    d.id = 2;
    d.text = "x";
    run.send(d);
  }
  run.settle();
}

TEST(Fragments, ATrailingFragmentIsHeldBeforeItIsTranslatedAlone) {
  for (bool partial : {false, true}) {
    SCOPED_TRACE(partial);
    auto chat = table_chat({});
    Running run(thread_body(chat));
    run.send(translator_message(std::make_shared<FakeServer>(chat)));
    ASSERT_TRUE(run.next_notice<core::notice::TranslationReady>());
    send_fragment(run, partial);
    run.clock().advance(1100ms);
    EXPECT_FALSE(run.next_of<core::event::Line>(150ms));
    run.settle();
    run.clock().advance(partial ? 2800ms : 200ms);
    if (partial) {
      EXPECT_FALSE(run.next_of<core::event::Line>(150ms));
      run.settle();
      run.clock().advance(200ms);
    }
    run.ticking(true);
    auto line = run.next_of<core::event::Line>();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->line.source, "because we");
  }
}

// Counts the timed waits made on the test's clock.
class CountingClock final : public base::Clock {
 public:
  CountingClock(core::ClockRef inner, std::shared_ptr<std::atomic<int>> waits)
      : inner_(std::move(inner)), waits_(std::move(waits)) {}
  base::Instant now() const override { return inner_->now(); }
  base::WallTime wall_now() const override { return inner_->wall_now(); }
  void sleep_for(base::Duration d) const override { inner_->sleep_for(d); }
  bool sleep_for(base::Duration d, std::stop_token stop) const override {
    return inner_->sleep_for(d, std::move(stop));
  }
  bool wait_until(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                  base::Instant deadline, const std::function<bool()>& ready) const override {
    waits_->fetch_add(1);
    return inner_->wait_until(lk, cv, deadline, ready);
  }

 private:
  core::ClockRef inner_;
  std::shared_ptr<std::atomic<int>> waits_;
};

TEST(Fragments, AHeldFragmentSleepsUntilItsTimeInsteadOfSpinning) {
  for (bool partial : {false, true}) {
    SCOPED_TRACE(partial);
    auto chat = table_chat({});
    auto waits = std::make_shared<std::atomic<int>>(0);
    Running run([chat, waits](base::Receiver<core::ToTranslator> in, core::EventSender events,
                              core::Flag stop, core::ClockRef clock) {
      auto counted = std::make_shared<CountingClock>(std::move(clock), waits);
      translate(thread_args(std::move(in), events, stop, std::move(counted)));
    });
    run.send(translator_message(std::make_shared<FakeServer>(chat)));
    ASSERT_TRUE(run.next_notice<core::notice::TranslationReady>());
    // A draft long past its interval: the thread would make one now, were it not holding.
    run.clock().advance(10s);
    run.settle();
    send_fragment(run, partial);
    // The clock stands still, so a thread that sleeps until the fragment's time makes no
    // more than the turns the two messages woke it for.
    const int before = waits->load();
    std::this_thread::sleep_for(200ms);
    EXPECT_LE(waits->load() - before, 3);
    run.ticking(true);
    auto line = run.next_of<core::event::Line>();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->line.source, "because we");
  }
}

}  // namespace
}  // namespace lumra::engine::orchestrate::test
