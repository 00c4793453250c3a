#include "lumra/asr/nemotron.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "server_fixture.hpp"

namespace lumra::asr {
namespace {

using nlohmann::json;
using server::Word;
using server::testing::NemoFolder;

bool no_children() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

Token token(std::string text, std::optional<float> logprob, float time) {
  return Token{std::move(text), logprob, time};
}

TEST(NemotronText, WordsBecomeTokens) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto t = Nemotron::transcript(
      {{"a", 0.0f, 0.5f}, {"b", 0.5f, 0.0f}, {"c", 1.0f, nan}, {"d", 1.5f, std::nullopt}});
  EXPECT_EQ(t.tokens,
            (std::vector<Token>{token(" a", std::log(0.5f), 0.0f), token(" b", std::nullopt, 0.5f),
                                token(" c", std::nullopt, 1.0f), token(" d", std::nullopt, 1.5f)}));
  EXPECT_FALSE(t.mean_logprob);
  EXPECT_TRUE(Nemotron::transcript({}).tokens.empty());
  // Rewritten Korean numbers keep the confidence of the word they start at.
  const auto korean = Nemotron::transcript(
      {{"삼점", 0.0f, 0.5f}, {"오", 1.0f, 0.25f}, {"퍼센트", 2.0f, 0.8f}, {"이십", 3.0f, 0.1f}});
  EXPECT_EQ(korean.tokens, (std::vector<Token>{token(" 3.5", std::log(0.5f), 0.0f),
                                               token(" 퍼센트", std::log(0.8f), 2.0f),
                                               token(" 20", std::log(0.1f), 3.0f)}));
}

TEST(NemotronText, SpreadOverTheStretch) {
  EXPECT_EQ(Nemotron::spread("a b", 32000).tokens,
            (std::vector<Token>{token(" a", std::nullopt, 0.0f), token(" b", std::nullopt, 1.0f)}));
  EXPECT_EQ(Nemotron::spread("  one\n", 16000).tokens,
            (std::vector<Token>{token(" one", std::nullopt, 0.0f)}));
  EXPECT_TRUE(Nemotron::spread("", 16000).tokens.empty());
  EXPECT_TRUE(Nemotron::spread(" \t ", 16000).tokens.empty());
}

TEST(NemotronFolder, RunsOnAndMemory) {
  lumra::testing::TempDir dir;
  EXPECT_EQ(Nemotron::gpu_memory_needed(dir.path()), 0u);
  EXPECT_FALSE(Nemotron::runs_on(dir.path(), runtime::Cpu{}));
  lumra::testing::write_file(dir / "m.gguf", std::string(1000, 'x'));
  EXPECT_EQ(Nemotron::gpu_memory_needed(dir.path()), 500001000u);
  EXPECT_FALSE(Nemotron::runs_on(dir.path(), runtime::Cpu{}));
  NemoFolder folder;
  EXPECT_TRUE(Nemotron::runs_on(folder.path(), runtime::Cpu{}));
  EXPECT_FALSE(Nemotron::runs_on(folder.path(), runtime::Cuda{0}));
  EXPECT_FALSE(Nemotron::runs_on(folder.path(), runtime::DirectMl{}));
  EXPECT_TRUE(folder.events("start").empty());
}

TEST(NemotronCpu, RecognisesThroughRequests) {
  NemoFolder folder;
  {
    auto loaded = Nemotron::load(folder.path(), "en-GB", runtime::Cpu{});
    ASSERT_TRUE(loaded) << loaded.error().message();
    Nemotron& n = **loaded;
    EXPECT_EQ(n.speed(), Speed::Limited);
    EXPECT_FALSE(n.streams());
    EXPECT_FALSE(n.rough_timing());
    EXPECT_FALSE(n.repeats());
    EXPECT_EQ(n.debug_text(),
              fmt::format("Nemotron {{ url: {}, language: \"en-GB\", streams: false, .. }}",
                          n.server().url));
    const auto short_one = n.recognize(std::vector<float>(319));
    ASSERT_TRUE(short_one);
    EXPECT_TRUE(short_one->tokens.empty());
    EXPECT_TRUE(folder.events("transcribe").empty());
    const auto sent = n.recognize(std::vector<float>(320));
    ASSERT_TRUE(sent) << sent.error().message();
    EXPECT_EQ(sent->tokens, (std::vector<Token>{token(" en", std::log(0.5f), 0.0f),
                                                token(" n320", std::nullopt, 0.5f)}));
    ASSERT_TRUE(n.set_language("ko-KR"));
    const auto at = n.recognize_at(5, std::vector<float>(400), true);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->tokens.front().text, " ko");
    EXPECT_TRUE(n.check());
    const auto seen = folder.events("transcribe");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1]["language"], "ko");
    EXPECT_EQ(seen[2]["samples"], 16000);
    const pid_t pid = n.server().server->pid();
    loaded = std::unexpected(Error::plain("dropped"));
    EXPECT_EQ(::kill(pid, 0), -1);
  }
  EXPECT_TRUE(no_children());
}

TEST(NemotronCpu, TwoAtOnceEachWithItsOwnServer) {
  NemoFolder folder;
  auto a = Nemotron::load(folder.path(), "en", runtime::Cpu{});
  auto b = Nemotron::load(folder.path(), "es", runtime::Cpu{});
  ASSERT_TRUE(a && b);
  EXPECT_NE((*a)->server().port, (*b)->server().port);
  EXPECT_NE((*a)->server().key, (*b)->server().key);
  EXPECT_NE((*a)->server().server->pid(), (*b)->server().server->pid());
  const auto from_b = (*b)->recognize(std::vector<float>(320));
  const auto from_a = (*a)->recognize(std::vector<float>(320));
  ASSERT_TRUE(from_a && from_b);
  EXPECT_EQ(from_a->tokens.front().text, " en");
  EXPECT_EQ(from_b->tokens.front().text, " es");
}

TEST(NemotronCpu, FailedLoadsAndADeadServer) {
  {
    NemoFolder early(json{{"exit_at_start", 1}});
    const auto loaded = Nemotron::load(early.path(), "en", runtime::Cpu{});
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "the recognizer's server exited with exit status 1: ");
  }
  EXPECT_TRUE(no_children());
  NemoFolder folder;
  auto loaded = Nemotron::load(folder.path(), "en", runtime::Cpu{});
  ASSERT_TRUE(loaded);
  ::kill((*loaded)->server().server->pid(), SIGKILL);
  for (int i = 0; i < 2; ++i) {
    const auto t = (*loaded)->recognize(std::vector<float>(320));
    ASSERT_FALSE(t);
    EXPECT_TRUE(t.error().message().starts_with("recognition failed: ")) << t.error().message();
  }
}

// This build runs no model on a GPU, but the server is its own program: a CUDA load
// starts it from "cuda" and streams.
struct Gpu {
  explicit Gpu(json realtime) : folder(json{{"realtime", std::move(realtime)}}, "cuda") {
    auto loaded = Nemotron::load(folder.path(), "en-US", runtime::Cuda{0});
    if (!loaded) throw std::runtime_error(loaded.error().message());
    n = std::move(*loaded);
  }
  std::size_t requests() const { return folder.events("transcribe").size(); }
  NemoFolder folder;
  std::unique_ptr<Nemotron> n;
};

TEST(NemotronGpu, StreamsPartialsAndFinals) {
  Gpu gpu(json{{"deltas", json::array()}});
  Nemotron& n = *gpu.n;
  EXPECT_TRUE(n.streams());
  EXPECT_TRUE(n.rough_timing());
  EXPECT_EQ(n.speed(), Speed::RealTime);
  const std::vector<float> second(16000);
  n.feed(0, second);
  const auto nothing_yet = n.recognize_at(0, second, true);
  ASSERT_TRUE(nothing_yet) << nothing_yet.error().message();
  EXPECT_TRUE(nothing_yet->tokens.empty());
  EXPECT_EQ(gpu.requests(), 0u);
  EXPECT_EQ(gpu.folder.wait_for("session", 1).at(0)["update"], realtime::session_update("en"));
  // The default final has words at 0.2 s and 1.8 s; a 1 s stretch keeps the first.
  const auto final = n.recognize_at(0, second, false);
  ASSERT_TRUE(final) << final.error().message();
  EXPECT_EQ(final->tokens, (std::vector<Token>{token(" a", std::log(0.9f), 0.2f)}));
  EXPECT_EQ(gpu.requests(), 0u);
  EXPECT_EQ(n.recognize_at(0, std::vector<float>(319), false)->tokens.size(), 0u);
}

TEST(NemotronGpu, PartialTextAndAFinalWithoutWordsAreSpread) {
  Gpu gpu(json{{"deltas", {"one two"}},
               {"final", R"({"type":"x.transcription.completed","transcript":"one two three"})"}});
  Nemotron& n = *gpu.n;
  const std::vector<float> two(32000);
  std::expected<Transcript, Error> partial = Transcript{};
  for (int i = 0; i < 200 && partial && partial->tokens.empty(); ++i) {
    partial = n.recognize_at(0, two, true);
  }
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->tokens, (std::vector<Token>{token(" one", std::nullopt, 0.0f),
                                                 token(" two", std::nullopt, 1.0f)}));
  const auto final = n.recognize_at(0, two, false);
  ASSERT_TRUE(final);
  EXPECT_EQ(final->tokens.size(), 3u);
  EXPECT_EQ(final->text(), "one two three");
  EXPECT_EQ(gpu.requests(), 0u);
}

TEST(NemotronGpu, StreamingFailuresFallBackToRequests) {
  Gpu gpu(json{{"refuse", true}});
  Nemotron& n = *gpu.n;
  const std::vector<float> stretch(8000);
  for (int i = 0; i < 5; ++i) {
    const auto t = n.recognize_at(0, stretch, i % 2 == 0);
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(t->tokens.front().text, " en");
  }
  EXPECT_EQ(gpu.requests(), 5u);
  // Three refused sessions, then streaming stays off.
  EXPECT_EQ(gpu.folder.events("refused").size(), 3u);
  EXPECT_EQ(n.realtime()->failures(), 3u);
  n.forget();
  EXPECT_EQ(n.realtime()->failures(), 0u);
  EXPECT_TRUE(n.realtime()->fed().empty());
  ASSERT_TRUE(n.recognize_at(0, stretch, true));
  EXPECT_EQ(gpu.folder.events("refused").size(), 4u);
}

}  // namespace
}  // namespace lumra::asr
