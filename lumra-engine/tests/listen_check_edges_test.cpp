#include <gtest/gtest.h>

#include <atomic>

#include "lumra/engine/listen/check.hpp"

namespace lumra::engine::listen::check {
namespace {

using namespace std::chrono_literals;

// Always hears Korean; each identification costs `cost` on the manual clock, and
// `explode` makes every call fail the way a crashing model does.
class Korean final : public asr::Recognizer {
 public:
  Korean(std::shared_ptr<base::ManualClock> clock, Duration cost, bool explode)
      : clock_(std::move(clock)), cost_(cost), explode_(explode) {}
  std::string debug_text() const override { return "always Korean"; }
  std::expected<asr::Transcript, asr::Error> recognize(std::span<const float>) override {
    if (explode_) throw std::runtime_error("the check model crashed");
    return asr::Transcript{{{" 네", -0.1f, 0.0f}}, -0.1f};
  }
  std::expected<std::optional<asr::LanguageGuess>, asr::Error> identify(
      std::span<const float>) override {
    if (explode_) throw std::runtime_error("the check model crashed");
    clock_->advance(cost_);
    ++identified;
    return std::optional<asr::LanguageGuess>{{"ko", 0.95f}};
  }
  bool repeats() const override { return true; }

  std::atomic<int> identified = 0;

 private:
  std::shared_ptr<base::ManualClock> clock_;
  Duration cost_;
  bool explode_;
};

struct Check {
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  Korean* heard = nullptr;
  std::unique_ptr<Reverse> reverse;

  explicit Check(Duration cost = {}, bool explode = false) {
    auto recognizer = std::make_unique<Korean>(clock, cost, explode);
    heard = recognizer.get();
    reverse = std::make_unique<Reverse>(std::move(recognizer), *core::pack("ko-en"), RunsOn::Gpu,
                                        clock);
    reverse->kind = CheckKind::Pair;
  }
};

std::vector<float> audio(std::size_t n, float mark) {
  std::vector<float> a(n, 0.1f);
  a[0] = mark;
  return a;
}

TEST(OtherSideEdges, ASlowForeignCheckPausesFromWhenItBegan) {
  Check c(1600ms);
  const auto began = c.clock->now();
  EXPECT_EQ(c.reverse->hears_foreign(audio(16000, 0.2f)), "ko");
  ASSERT_TRUE(c.reverse->paused_until());
  EXPECT_EQ(*c.reverse->paused_until(), began + 1600ms + 20s);
}

TEST(OtherSideEdges, FinishingAfterTheWorkerDiedStillAnswersEveryQueuedLine) {
  Check c({}, true);
  const auto asked = c.reverse->defer(audio(32000, 0.1f), 0.9f);
  const auto queued = c.reverse->defer(audio(32000, 0.2f), 0.9f);
  const auto cloud = c.reverse->defer_over_cloud(
      "ko", audio(16000, 0.3f), asr::Transcript{{{" 구름", std::nullopt, 0.0f}}, std::nullopt});
  auto results = c.reverse->deferred(true);
  EXPECT_TRUE(c.reverse->checker_died());
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].first, asked);
  EXPECT_EQ(results[1].first, queued);
  EXPECT_TRUE(std::holds_alternative<deferred::NotHeard>(results[1].second));
  EXPECT_EQ(results[2].first, cloud);
  auto* heard = std::get_if<deferred::Heard>(&results[2].second);
  ASSERT_TRUE(heard && heard->result && *heard->result);
  EXPECT_EQ((*heard->result)->text(), "구름") << "the cloud's words";
  EXPECT_EQ(c.reverse->queued(), 0u);
}

TEST(OtherSideEdges, AnOpenUtteranceWhoseAnswerWasForgottenIsAskedAgain) {
  Check c;
  ASSERT_EQ(c.reverse->hears(audio(16000, 0.9f)), Hearing::other("ko"));
  EXPECT_TRUE(c.reverse->hears_open(audio(20000, 0.5f), 7));
  c.clock->advance(121s);
  EXPECT_FALSE(c.reverse->hears_open(audio(21000, 0.5f), 7)) << "not heard lately";
  ASSERT_EQ(c.reverse->hears(audio(16000, 0.8f)), Hearing::other("ko"));
  const int before = c.heard->identified;
  EXPECT_TRUE(c.reverse->hears_open(audio(22000, 0.5f), 7));
  EXPECT_GT(c.heard->identified, before);
}

}  // namespace
}  // namespace lumra::engine::listen::check
