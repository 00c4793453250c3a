#include "lumra/asr/recognizer.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "lumra/testing/asr/fake.hpp"

namespace lumra::asr {
namespace {

TEST(PrimarySubtag, BeforeTheFirstSeparatorLowercased) {
  const struct {
    const char* tag;
    const char* want;
  } cases[] = {
      {"zh-Hant-TW", "zh"}, {"PT_br", "pt"}, {"En", "en"}, {"", ""},
      {"-x", ""},           {"_x", ""},      {"DE", "de"}, {"Ünï-X", "Ünï"},
  };
  for (const auto& c : cases) EXPECT_EQ(primary_subtag(c.tag), c.want) << c.tag;
}

TEST(Speed, DebugTextAndOrder) {
  EXPECT_EQ(debug_text(Speed::RealTime), "RealTime");
  EXPECT_EQ(debug_text(Speed::Limited), "Limited");
  EXPECT_EQ(debug_text(Speed::TooSlow), "TooSlow");
  EXPECT_EQ(static_cast<int>(Speed::RealTime), 0);
  EXPECT_EQ(static_cast<int>(Speed::TooSlow), 2);
  EXPECT_EQ(sizeof(Speed), 1u);
}

TEST(Error, Texts) {
  const Error read = Error::read("/m/vocab.txt", std::error_code(ENOENT, std::generic_category()));
  EXPECT_EQ(read.message(), "cannot read /m/vocab.txt: No such file or directory");
  EXPECT_EQ(read.kind(), Error::Kind::Read);
  EXPECT_EQ(read.path(), "/m/vocab.txt");
  EXPECT_EQ(read.source().value(), ENOENT);
  EXPECT_EQ(Error::read("/m/x", "disk full").message(), "cannot read /m/x: disk full");
  EXPECT_EQ(Error::model("vocab.txt has no <blk> token").message(),
            "unexpected model: vocab.txt has no <blk> token");
  EXPECT_EQ(Error::inference("bad shape").message(), "inference failed: bad shape");
  EXPECT_EQ(Error::plain("the recognizer stopped").message(), "the recognizer stopped");
}

TEST(Error, OnlyReadAndModelMeanUnusableFiles) {
  EXPECT_TRUE(Error::read("p", "e").model_unusable());
  EXPECT_TRUE(Error::model("m").model_unusable());
  EXPECT_FALSE(Error::inference("i").model_unusable());
  EXPECT_FALSE(Error::plain("m").model_unusable());
}

TEST(Quoted, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(quoted("ko"), "\"ko\"");
  EXPECT_EQ(quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quoted("a\nb\tc\rd"), "\"a\\nb\\tc\\rd\"");
  EXPECT_EQ(quoted(std::string_view("\0\x01", 2)), "\"\\0\\u{1}\"");
  EXPECT_EQ(quoted("한국어 'x'"), "\"한국어 'x'\"");
}

// The fake with nothing scripted gives the interface's common answers.
TEST(Recognizer, CommonAnswers) {
  auto [rec, script] = FakeRecognizer::make();
  const std::vector<float> samples(800, 0.1f);

  auto guess = rec->identify(samples);
  ASSERT_TRUE(guess.has_value());
  EXPECT_FALSE(guess->has_value());
  const std::vector<std::string> among = {"en", "es"};
  auto restricted = rec->identify_among(samples, among);
  ASSERT_TRUE(restricted.has_value());
  EXPECT_FALSE(restricted->has_value());

  auto switched = rec->set_language("ko");
  ASSERT_FALSE(switched.has_value());
  EXPECT_EQ(switched.error().kind(), Error::Kind::Model);
  EXPECT_EQ(switched.error().message(), "unexpected model: cannot switch to \"ko\"");
  EXPECT_EQ(rec->set_language("a\"b").error().message(),
            "unexpected model: cannot switch to \"a\\\"b\"");

  EXPECT_EQ(rec->speed(), Speed::RealTime);
  EXPECT_FALSE(rec->rough_timing());
  EXPECT_FALSE(rec->streams());
  EXPECT_FALSE(rec->heard_in().has_value());
  EXPECT_FALSE(rec->ended(0, 16000).has_value());
  rec->get_ready();
  rec->feed(0, samples);
  rec->took(800);
}

TEST(Recognizer, IdentifyAsksAmongNoCandidates) {
  auto [rec, script] = FakeRecognizer::make();
  script->identify_answer(std::optional<LanguageGuess>(LanguageGuess{"zh", 0.9f}));
  const std::vector<float> samples(100, 0.0f);
  auto guess = rec->identify(samples);
  ASSERT_TRUE(guess.has_value() && guess->has_value());
  EXPECT_EQ(**guess, (LanguageGuess{"zh", 0.9f}));
  const auto calls = script->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].operation, "identify_among");
  EXPECT_TRUE(calls[1].texts.empty());
}

TEST(Recognizer, CheckRecognisesOneSecondOfSilenceAndKeepsState) {
  auto [rec, script] = FakeRecognizer::make();
  rec->set_hints(std::vector<std::string>{"Lumra"});
  std::vector<float> heard;
  script->respond([&](const FakeRequest& r) -> FakeAnswer {
    heard = r.samples;
    return fake_transcript("noise");
  });
  ASSERT_TRUE(rec->check().has_value());
  EXPECT_EQ(heard, std::vector<float>(16000, 0.0f));
  EXPECT_EQ(script->count("recognize"), 1u);
  EXPECT_EQ(script->hints(), std::vector<std::string>{"Lumra"});

  script->push(std::unexpected(Error::inference("no device")));
  auto failed = rec->check();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "inference failed: no device");
}

TEST(Recognizer, RecognizeAtOfANonStreamingRecogniserIsRecognize) {
  // A recogniser that only states `recognize` and `repeats`.
  struct Plain final : Recognizer {
    std::string debug_text() const override { return "Plain"; }
    std::expected<Transcript, Error> recognize(std::span<const float> samples) override {
      return fake_transcript(samples.size() > 10 ? "long one" : "short");
    }
    bool repeats() const override { return true; }
  };
  std::unique_ptr<Recognizer> rec = std::make_unique<Plain>();
  const std::vector<float> samples(20, 0.0f);
  const auto plain = rec->recognize(samples);
  for (const bool partial : {true, false}) {
    for (const std::uint64_t position : {0ull, 123456789ull}) {
      EXPECT_EQ(rec->recognize_at(position, samples, partial), plain);
    }
  }
  EXPECT_TRUE(rec->check().has_value());
}

TEST(FakeRecognizer, ScriptedAnswersInOrderThenResponderThenEmpty) {
  auto [rec, script] = FakeRecognizer::make();
  script->push_text("one");
  script->push(std::unexpected(Error::plain("boom")));
  const std::vector<float> samples(16, 0.0f);
  EXPECT_EQ(rec->recognize(samples)->text(), "one");
  EXPECT_EQ(rec->recognize_at(5, samples, true).error().message(), "boom");
  EXPECT_EQ(rec->recognize(samples), Transcript{});
  script->respond([](const FakeRequest& r) -> FakeAnswer {
    return fake_transcript(r.partial ? "partial" : "final");
  });
  EXPECT_EQ(rec->recognize_at(7, samples, true)->text(), "partial");
  EXPECT_EQ(rec->recognize_at(7, samples, false)->text(), "final");
}

TEST(FakeRecognizer, RecordsCallsAndScriptedStreaming) {
  auto [rec, script] = FakeRecognizer::make();
  script->set_streams(true);
  script->set_rough_timing(true);
  script->set_repeats(false);
  script->set_speed(Speed::Limited);
  script->set_heard_in("ja");
  script->set_ended(4800);
  script->switches_language(true);

  const std::vector<float> samples(512, 0.0f);
  rec->feed(1024, samples);
  EXPECT_EQ(rec->heard_in(), "ja");
  EXPECT_EQ(rec->ended(0, 9000), 4800u);
  rec->took(4800);
  ASSERT_TRUE(rec->set_language("ja-JP").has_value());
  rec->set_context("ja", "こんにちは");
  rec->forget();

  EXPECT_TRUE(rec->streams());
  EXPECT_TRUE(rec->rough_timing());
  EXPECT_FALSE(rec->repeats());
  EXPECT_EQ(rec->speed(), Speed::Limited);
  EXPECT_EQ(script->language(), "ja-JP");
  EXPECT_EQ(script->context(), (std::pair<std::string, std::string>{}));

  const auto calls = script->calls();
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[0], (FakeCall{.operation = "feed", .position = 1024, .samples = 512}));
  EXPECT_EQ(calls[2], (FakeCall{.operation = "ended", .position = 0, .to = 9000}));
  EXPECT_EQ(calls[3], (FakeCall{.operation = "took", .position = 4800}));
  EXPECT_EQ(calls[5].texts, (std::vector<std::string>{"ja", "こんにちは"}));
  EXPECT_EQ(calls[6].operation, "forget");

  EXPECT_FALSE(script->dropped());
  rec.reset();
  EXPECT_TRUE(script->dropped());
}

TEST(FakeTranscript, OneTokenPerWord) {
  const Transcript t = fake_transcript("  a  b ", 1.0f);
  ASSERT_EQ(t.tokens.size(), 2u);
  EXPECT_EQ(t.tokens[0], (Token{" a", std::nullopt, 0.0f}));
  EXPECT_EQ(t.tokens[1], (Token{" b", std::nullopt, 1.0f}));
}

}  // namespace
}  // namespace lumra::asr
