#include "typing/run.hpp"

#include <gtest/gtest.h>

#include "lumra/testing/eventually.hpp"
#include "lumra/testing/translate/fake_chat.hpp"

namespace lumra::typing {
namespace {

using namespace std::chrono_literals;

struct RunsTest : ::testing::Test {
  base::ManualClock clock;
  std::shared_ptr<tr::FakeChat> chat = std::make_shared<tr::FakeChat>();
  std::string model = "model-a.gguf";
  std::expected<void, std::string> room;
  bool session = false;
  int loadings = 0;
  std::vector<std::string> joined;  // the model of each join
  std::unique_ptr<Runs> runs;

  void SetUp() override {
    chat->set_responder([](const tr::Call&) { return tr::Reply::text("We can meet on Friday."); });
    runs = std::make_unique<Runs>(Runs::Wiring{
        .config = [this]() -> std::expected<engine::core::EngineConfig, std::string> {
          if (model.empty()) return std::unexpected("models-missing");
          auto c = engine::core::EngineConfig::make("asr", "llama-server", model);
          c.pack = *engine::core::pack("en-ko");
          return c;
        },
        .session_exists = [this] { return session; },
        .room = [this](const engine::core::EngineConfig&) { return room; },
        .loading = [this] { ++loadings; },
        .join = [this](const llama::ServerConfig& c,
                       const std::atomic<bool>&) -> std::expected<ChatPtr, std::string> {
          joined.push_back(c.model.string());
          return chat;
        },
        .running = [](const llama::ServerConfig&) { return false; },
        .clock = &clock,
    });
  }
};

TEST_F(RunsTest, TheModelIsKeptBetweenRunsAndJoinedAgainWhenItChanges) {
  auto first = runs->run(false, "금요일에 만나요.", std::nullopt);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->text, "We can meet on Friday.");
  EXPECT_EQ(first->language, "en");  // the Korean text turned the pair around
  ASSERT_TRUE(runs->run(true, "Can we meet friday?", tr::Tone::Polite));
  EXPECT_EQ(loadings, 1);
  EXPECT_EQ(joined, (std::vector<std::string>{"model-a.gguf"}));

  model = "model-b.gguf";
  ASSERT_TRUE(runs->run(false, "Hello there.", std::nullopt));
  EXPECT_EQ(loadings, 2);
  EXPECT_EQ(joined.back(), "model-b.gguf");
}

TEST_F(RunsTest, RefusalsBeforeAnyModelWork) {
  model.clear();
  EXPECT_EQ(runs->run(false, "Hello.", std::nullopt).error(), "models-missing");
  model = "model-a.gguf";
  session = true;
  room = std::unexpected("no-room: NoRoomAlongside { free_mb: Some(100), needed_mb: 900 }");
  EXPECT_EQ(runs->run(false, "Hello.", std::nullopt).error(), room.error());
  EXPECT_TRUE(joined.empty());
  EXPECT_EQ(loadings, 0);
  EXPECT_EQ(runs->run(true, "日本語です", std::nullopt).error(), room.error());
}

TEST_F(RunsTest, TheModelGoesThreeMinutesAfterTheLatestRun) {
  ASSERT_TRUE(runs->run(false, "Hello.", std::nullopt));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(100s);
  ASSERT_TRUE(runs->run(false, "Hello again.", std::nullopt));
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  clock.advance(80s);  // the first run's release finds a later run: nothing happens
  ASSERT_TRUE(clock.wait_until_woken());
  EXPECT_TRUE(runs->holds_model());
  clock.advance(100s);
  EXPECT_TRUE(testing::eventually([&] { return !runs->holds_model(); }));
  ASSERT_TRUE(runs->run(false, "Hello.", std::nullopt));
  EXPECT_EQ(loadings, 2);
}

}  // namespace
}  // namespace lumra::typing
