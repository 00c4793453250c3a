#include "typing/run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "lumra/base/text.hpp"
#include "lumra/engine/orchestrate/session.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/testing/llama_server.hpp"
#include "lumra/testing/tiny_gguf.hpp"
#include "lumra/testing/translate/fake_chat.hpp"

namespace lumra::typing {
namespace {

using namespace std::chrono_literals;

struct RunsTest : ::testing::Test {
  base::ManualClock clock;
  std::shared_ptr<tr::FakeChat> chat = std::make_shared<tr::FakeChat>();
  std::string model = "model-a.gguf";
  std::expected<void, Error> room;
  bool session = false;
  int loadings = 0;
  std::vector<std::string> joined;  // the model of each join
  std::unique_ptr<Runs> runs;

  void SetUp() override {
    chat->set_responder([](const tr::Call&) { return tr::Reply::text("We can meet on Friday."); });
    runs = std::make_unique<Runs>(std::make_shared<Around>(*this));
  }

  struct Around final : Runs::Surroundings {
    explicit Around(RunsTest& t) : test(t) {}
    std::expected<engine::core::EngineConfig, Error> config() override {
      if (test.model.empty()) return std::unexpected(Error("models-missing"));
      auto c = engine::core::EngineConfig::make("asr", "llama-server", test.model);
      c.pack = *engine::core::pack("en-ko");
      return c;
    }
    bool session_exists() override { return test.session; }
    std::expected<void, Error> room(const engine::core::EngineConfig&) override {
      return test.room;
    }
    void loading() override { ++test.loadings; }
    std::expected<ChatPtr, Error> join(const llama::ServerConfig& c,
                                       const std::atomic<bool>&) override {
      test.joined.push_back(c.model.string());
      return test.chat;
    }
    bool running(const llama::ServerConfig&) override { return false; }
    const base::Clock& clock() override { return test.clock; }
    RunsTest& test;
  };
};

TEST_F(RunsTest, TheModelIsKeptBetweenRunsAndJoinedAgainWhenItChanges) {
  auto first = runs->run(false, "금요일에 만나요.", std::nullopt);
  ASSERT_TRUE(first) << first.error().message();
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
  EXPECT_EQ(runs->run(false, "Hello.", std::nullopt).error().message(), "models-missing");
  model = "model-a.gguf";
  session = true;
  room = std::unexpected(Error("no-room: NoRoomAlongside { free_mb: Some(100), needed_mb: 900 }"));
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

TEST_F(RunsTest, AReleaseDueWhileARunWorksLeavesTheModelToThatRunsOwnTime) {
  ASSERT_TRUE(runs->run(false, "Hello.", std::nullopt));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  const std::size_t asked = chat->calls().size();
  std::promise<void> go;
  chat->set_responder([gate = go.get_future().share()](const tr::Call&) {
    gate.wait();
    return tr::Reply::text("Hello again.");
  });
  auto second = std::async(std::launch::async,
                           [&] { return runs->run(false, "Hello again.", std::nullopt); });
  // Opened on every way out, before the second run is waited for.
  struct LetGo {
    std::promise<void>& go;
    bool done = false;
    void now() {
      if (!std::exchange(done, true)) go.set_value();
    }
    ~LetGo() { now(); }
  } let_go{go};
  ASSERT_TRUE(testing::eventually([&] { return chat->calls().size() > asked; }));
  clock.advance(180s);  // the first run's release comes due while the second works
  ASSERT_TRUE(clock.wait_until_woken());
  std::this_thread::sleep_for(200ms);  // time for it to reach the model's lock
  let_go.now();
  ASSERT_TRUE(second.get());
  ASSERT_TRUE(clock.wait_for_sleepers(1));  // the second run's own release waits
  EXPECT_TRUE(runs->holds_model());
  EXPECT_EQ(loadings, 1);
  clock.advance(180s);
  EXPECT_TRUE(testing::eventually([&] { return !runs->holds_model(); }));
}

// The tiny model's words are random: what is checked is that each request reaches the
// real server and comes back as a result of the right shape, and that the server goes
// once the model is let go.
TEST(RealRuns, TranslateAndPolishThroughTheRealServerWhichGoesWhenReleased) {
  const auto model = testing::tiny_gguf(LUMRA_GGUF_PY, LUMRA_LLAMA_VOCAB_DIR);
  const auto program = testing::llama_server_with_threads(LUMRA_LLAMA_SERVER, 1);
  auto config = engine::core::EngineConfig::make({}, program, model.model);
  config.pack = *engine::core::pack("en-ko");
  const llama::ServerConfig server = engine::orchestrate::llama_config(config.server);
  int loadings = 0;
  // The real shared server, joined and let go by the runs themselves.
  struct Around final : Runs::Surroundings {
    Around(const engine::core::EngineConfig& c, int& l) : config_(c), loadings(l) {}
    std::expected<engine::core::EngineConfig, Error> config() override { return config_; }
    bool session_exists() override { return false; }
    std::expected<void, Error> room(const engine::core::EngineConfig&) override { return {}; }
    void loading() override { ++loadings; }
    std::chrono::seconds keep() override { return 3s; }
    const engine::core::EngineConfig& config_;
    int& loadings;
  };
  Runs runs(std::make_shared<Around>(config, loadings));
  auto shaped = [](const std::expected<Done, Error>& done, const char* language) {
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(done->language, language);
    EXPECT_EQ(done->text, std::string(base::text::trim(done->text)));
    EXPECT_TRUE(base::text::is_valid_utf8(done->text));
    EXPECT_TRUE(std::is_sorted(done->check.begin(), done->check.end()));
    for (const auto& c : done->check)
      EXPECT_TRUE(c == "negation" || c == "numbers" || c == "untranslated") << c;
    const base::Json json = done->json();
    EXPECT_TRUE(json["text"].is_string() && json["check"].is_array()) << json.dump();
  };
  shaped(runs.run(false, "Good morning. We meet at 3 pm.\nSee you then.", std::nullopt), "ko");
  EXPECT_TRUE(llama::SharedServer::running(server));
  shaped(runs.run(false, "내일 회의에서 봬요.", tr::Tone::Polite), "en");
  shaped(runs.run(true, "can we move the call to friday?", tr::Tone::Casual), "en");
  EXPECT_EQ(loadings, 1);  // one server for all three

  EXPECT_TRUE(testing::eventually([&] { return !runs.holds_model(); }, 60s));
  EXPECT_TRUE(testing::eventually([&] { return !llama::SharedServer::running(server); }, 60s));
}

}  // namespace
}  // namespace lumra::typing
