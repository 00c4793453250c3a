// The coach against the stand-in server program through the shared servers, and once
// against the real llama-server with the tiny model.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "lumra/engine/orchestrate/session.hpp"
#include "lumra/llama/hub.hpp"
#include "lumra/testing/env.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/llama_server.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "lumra/testing/tiny_gguf.hpp"
#include "support.hpp"

namespace lumra::meeting::rehearsal::test {
namespace {

using lumra::testing::ScopedEnv;

// One streamed piece of an answer.
std::string piece(std::string_view text) {
  return fmt::format("data: {{\"choices\":[{{\"delta\":{{\"content\":{}}}}}]}}\n\n",
                     base::dump_json(Json(std::string(text))));
}
std::string stream(std::string_view text) { return piece(text) + "data: [DONE]\n\n"; }

// Each test its own server: the stand-in reads its script when it starts.
EngineConfig fake(const std::string& tag) {
  return EngineConfig::make({}, LUMRA_FAKE_LLAMA_SERVER, "/models/rehearsal-" + tag + ".gguf");
}

bool running(const EngineConfig& c) {
  return llama::SharedServer::running(engine::orchestrate::llama_config(c.server));
}

TEST(Server, QuestionsAndFeedbackFromTheStandIn) {
  ScopedEnv script("FAKE_STREAM", stream(kQuestions).c_str());
  const EngineConfig config = fake("answers");
  {
    World w(shared_model(), config);
    auto r = w.start();
    ASSERT_TRUE(r) << r.error().dump();
    EXPECT_EQ((*r)["questions"], Json::array({"Q1?", "Q2?", "Q3?"}));
    EXPECT_TRUE(running(config));
    // The same server answers the questions text again: not feedback, twice.
    EXPECT_EQ(code_of(w.coach->answer(7, "an answer")), "malformed");
    w.coach->stop();
  }
  EXPECT_TRUE(testing::eventually([&] { return !running(config); }, std::chrono::seconds(60)));
}

TEST(Server, AFailingServerAndAnAnswerOneBytePastTheLimit) {
  {
    ScopedEnv status("FAKE_STREAM_STATUS", "500");
    World w(shared_model(), fake("status"));
    EXPECT_EQ(code_of(w.start()), "generation-failed");
  }
  // Valid questions padded to 16,000 bytes are read; one byte more is refused unread,
  // then once more after the corrective request.
  for (std::size_t size : {16000u, 16001u}) {
    SCOPED_TRACE(size);
    const std::string head = R"({"pad":")";
    const std::string tail = R"(","questions":["Q1?","Q2?","Q3?"]})";
    const std::string text = head + std::string(size - head.size() - tail.size(), 'x') + tail;
    std::string body;
    for (std::size_t at = 0; at < text.size(); at += 1000) body += piece(text.substr(at, 1000));
    body += "data: [DONE]\n\n";
    testing::TempDir dir;
    const std::string record = (dir / "record").string();
    ScopedEnv script("FAKE_STREAM", body.c_str());
    ScopedEnv rec("FAKE_RECORD", record.c_str());
    World w(shared_model(), fake("long-" + std::to_string(size)));
    auto r = w.start();
    const std::string seen = testing::read_file(record);
    if (size == 16000) {
      EXPECT_EQ(code_of(r), "ok");
      EXPECT_EQ(seen.find("priorResponse"), std::string::npos);
    } else {
      EXPECT_EQ(code_of(r), "malformed");
      EXPECT_NE(seen.find("priorResponse"), std::string::npos);
      EXPECT_NE(seen.find("did not satisfy the JSON contract"), std::string::npos);
    }
  }
}

TEST(Server, TheRealServerWithTheTinyModel) {
  const auto model = lumra::testing::tiny_gguf(LUMRA_GGUF_PY, LUMRA_LLAMA_VOCAB_DIR);
  const auto program = lumra::testing::llama_server_with_threads(LUMRA_LLAMA_SERVER, 1);
  EngineConfig config = EngineConfig::make({}, program, model.model);
  std::atomic<int> waits{0};
  // The configuration and the waits; no meeting and no engine beside it.
  struct Around final : Rehearsal::Surroundings {
    Around(EngineConfig config, std::atomic<int>& waits) : given(std::move(config)), waits(waits) {}
    std::expected<EngineConfig, Code> config() override { return given; }
    bool meeting_on() override { return false; }
    bool engine_exists() override { return false; }
    bool fits(const EngineConfig&) override { return false; }
    void emit(const std::string&, const Json&) override { ++waits; }
    EngineConfig given;
    std::atomic<int>& waits;
  };
  {
    Rehearsal coach(std::make_shared<Around>(config, waits));
    auto r = coach.start(11, "Asking for a budget", "en");
    // The tiny model's words are random: whatever it says must be judged, not crash.
    const std::string code = code_of(r);
    EXPECT_TRUE(code == "ok" || code == "malformed" || code == "timeout") << code;
    EXPECT_TRUE(running(config));
    coach.stop();
  }
  EXPECT_TRUE(testing::eventually([&] { return !running(config); }, std::chrono::seconds(60)));
}

}  // namespace
}  // namespace lumra::meeting::rehearsal::test
