#include <gtest/gtest.h>

#include <thread>

#include "core_support.hpp"
#include "lumra/engine/core/one_whisper.hpp"

namespace lumra::engine::core::one_whisper {
namespace {

using namespace std::chrono_literals;

const Accelerator kGpu = runtime::DirectMl{0};

kept::Key key(std::string language, Accelerator accelerator = kGpu,
              std::filesystem::path folder = "/models/whisper") {
  return kept::Key{std::move(folder), std::move(language), accelerator, std::nullopt};
}

TEST(Pool, OnTheCpuEveryEngineLoadsItsOwn) {
  Pool pool;
  auto answer = pool.take_or_load(key("ko", runtime::Cpu{}), 45s);
  ASSERT_TRUE(std::holds_alternative<Load>(answer));
  EXPECT_FALSE(std::get<Load>(answer).claim);
  auto [recognizer, script] = asr::FakeRecognizer::make();
  auto* raw = recognizer.get();
  EXPECT_EQ(pool.offer(key("ko", runtime::Cpu{}), std::move(recognizer)).get(), raw);
  EXPECT_FALSE(pool.expect(key("ko", runtime::Cpu{})));
}

TEST(Pool, AWaitingTakerGetsTheOfferedModel) {
  Pool pool;
  auto first = pool.take_or_load(key("ko"), 45s);
  auto claim = std::move(std::get<Load>(first).claim);
  ASSERT_TRUE(claim);
  EXPECT_TRUE(pool.has_or_loads(key("ja")));  // the language does not matter

  std::optional<TakeOrLoad> second;
  std::jthread taker([&] { second = pool.take_or_load(key("ja"), 45s); });
  std::this_thread::sleep_for(10ms);
  auto [recognizer, script] = asr::FakeRecognizer::make();
  auto handle = pool.offer(key("ko"), std::move(recognizer));
  claim.reset();
  taker.join();
  ASSERT_TRUE(std::holds_alternative<Taken>(*second));
  EXPECT_NE(std::get<Taken>(*second).handle->debug_text().find("\"ja\""), std::string::npos);
}

TEST(Pool, WhenTheLoaderFailsAWaiterClaimsTheLoad) {
  Pool pool;
  auto claim = std::move(std::get<Load>(pool.take_or_load(key("ko"), 45s)).claim);
  std::optional<TakeOrLoad> second;
  std::jthread taker([&] { second = pool.take_or_load(key("ko"), 45s); });
  std::this_thread::sleep_for(10ms);
  claim.reset();
  taker.join();
  ASSERT_TRUE(std::holds_alternative<Load>(*second));
  EXPECT_TRUE(std::get<Load>(*second).claim);
}

TEST(Pool, AWaiterLoadsItsOwnAfterTheWait) {
  auto clock = std::make_shared<base::ManualClock>();
  Pool pool(clock);
  auto claim = std::move(std::get<Load>(pool.take_or_load(key("ko"), 45s)).claim);
  std::optional<TakeOrLoad> second;
  std::jthread taker([&] { second = pool.take_or_load(key("ko"), 45s); });
  EXPECT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(44s);
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(second);
  clock->advance(1s);
  taker.join();
  ASSERT_TRUE(std::holds_alternative<Load>(*second));
  EXPECT_FALSE(std::get<Load>(*second).claim);
}

TEST(Pool, ConcurrentTakersShareOneLoad) {
  Pool pool;
  std::atomic<int> loads{0};
  std::vector<RecognizerBox> handles(6);
  std::vector<std::thread> takers;
  for (std::size_t i = 0; i < handles.size(); ++i) {
    takers.emplace_back([&, i] {
      auto answer = pool.take_or_load(key("ko"), 45s);
      if (auto* taken = std::get_if<Taken>(&answer)) {
        handles[i] = std::move(taken->handle);
        return;
      }
      auto& load = std::get<Load>(answer);
      ASSERT_TRUE(load.claim);
      ++loads;
      std::this_thread::sleep_for(5ms);
      handles[i] = pool.offer(key("ko"), asr::FakeRecognizer::make().first);
    });
  }
  for (auto& t : takers) t.join();
  EXPECT_EQ(loads, 1);
  for (auto& h : handles) EXPECT_TRUE(h);
}

TEST(Pool, OfferBesideALiveModelIsRefusedAndAFreedModelCountsAsGone) {
  Pool pool;
  auto handle = pool.offer(key("ko"), asr::FakeRecognizer::make().first);
  auto [other, script] = asr::FakeRecognizer::make();
  auto* raw = other.get();
  EXPECT_EQ(pool.offer(key("ko", kGpu, "/models/other"), std::move(other)).get(), raw);
  EXPECT_TRUE(pool.has_or_loads(key("ko")));
  handle.reset();
  EXPECT_FALSE(pool.has_or_loads(key("ko")));
  auto expected = pool.expect(key("en"));
  ASSERT_TRUE(expected);
  EXPECT_TRUE(pool.has_or_loads(key("en")));
  pool.unexpect(*expected + 1);
  EXPECT_TRUE(pool.has_or_loads(key("en")));
  pool.unexpect(*expected);
  EXPECT_FALSE(pool.has_or_loads(key("en")));
}

TEST(Handle, EachUseRunsWithItsOwnLanguageHintsAndContext) {
  Pool pool;
  auto [recognizer, script] = asr::FakeRecognizer::make();
  script->switches_language(true);
  auto korean = pool.offer(key("ko"), std::move(recognizer));
  auto japanese = std::get<Taken>(pool.take_or_load(key("ja"), 1s)).handle;
  std::vector<std::string> hints = {"김"};
  korean->set_hints(hints);
  korean->set_context("ko", "안녕");
  ASSERT_TRUE(japanese->recognize(std::vector<float>(10)));
  EXPECT_EQ(script->language(), "ja");
  EXPECT_TRUE(script->hints().empty());
  ASSERT_TRUE(korean->recognize(std::vector<float>(10)));
  EXPECT_EQ(script->language(), "ko");
  EXPECT_EQ(script->hints(), hints);
  EXPECT_EQ(script->context(), (std::pair<std::string, std::string>{"ko", "안녕"}));

  // forget makes the next use of any handle switch in again.
  script->clear_calls();
  korean->forget();
  ASSERT_TRUE(korean->recognize(std::vector<float>(10)));
  EXPECT_EQ(script->count("set_language"), 1u);
}

}  // namespace
}  // namespace lumra::engine::core::one_whisper
