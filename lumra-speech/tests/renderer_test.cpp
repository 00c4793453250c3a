// The renderer's order of voice kinds, lazy loading and what it remembers of failures,
// over scripted neural voices and a scripted synthesizer.

#include "lumra/speech/renderer.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "fakes.hpp"

namespace lumra::speech {
namespace {

namespace pv = platform::voices;
using Calls = std::vector<std::string>;

class RendererTest : public ::testing::Test {
 protected:
  RendererTest() {
    synth_->list = {fakes::system_voice("Yuna", {"ko-KR"}), fakes::system_voice("Jian", {"ko-KR"}),
                    fakes::system_voice("Monica", {"es-ES"}),
                    fakes::system_voice("Daniel", {"en-GB"})};
    config_.voice_model_dir = "/models/voices";
    config_.rate = 1.2;
  }

  Renderer renderer() { return Renderer(config_, sources_); }
  // The system voice of the latest utterance, "" when none was made.
  std::string system_voice() const {
    auto u = synth_->utterances();
    return u.empty() ? "" : u.back().voice;
  }

  std::shared_ptr<fakes::NeuralVoices> neural_ = std::make_shared<fakes::NeuralVoices>();
  std::shared_ptr<fakes::Synthesizer> synth_ = std::make_shared<fakes::Synthesizer>();
  VoiceSources sources_{neural_, std::make_shared<SystemVoices>(synth_)};
  WhisperConfig config_;
};

TEST_F(RendererTest, KoreanIsReadPieceByPieceByAKoreanVoiceThatKeepsPace) {
  neural_->korean = true;
  auto r = renderer();
  std::vector<std::size_t> pieces;
  ASSERT_TRUE(r.render_each("안녕", "ko-KR", std::nullopt, [&](Speech s) {
                 EXPECT_EQ(s.rate, 24000u);
                 pieces.push_back(s.samples.size());
               }).has_value());
  EXPECT_EQ(pieces, (std::vector<std::size_t>{1920, 1920, 1920, 1920}));
  auto whole = r.render("안녕", "ko");
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->samples.size(), 4u * 1920);
  EXPECT_EQ(neural_->calls.calls(), (Calls{"load korean", "korean: 안녕", "korean: 안녕"}));
  EXPECT_TRUE(synth_->utterances().empty());
  EXPECT_TRUE(r.speaks("ko"));
}

TEST_F(RendererTest, AKoreanVoiceThatFailsOrIsSlowIsToldOnceAndNotLoadedAgain) {
  struct Case {
    bool loads;
    double pace;
    const char* line;
  };
  for (const Case c : {Case{true, 0.23,
                            "lumra-speech: the Korean voice is slower than speech on CPU (0.23 s a "
                            "frame); the system's voice reads Korean\n"},
                       Case{true, std::nan(""),
                            "lumra-speech: the Korean voice is slower than speech on CPU "
                            "(nan s a frame); the system's voice reads Korean\n"},
                       Case{false, 0.05,
                            "lumra-speech: the Korean voice does not load: speech synthesis: "
                            "talker_cache.onnx not found\n"}}) {
    neural_->korean = true;
    neural_->korean_loads = c.loads;
    neural_->korean_pace = c.pace;
    neural_->calls.clear();
    auto r = renderer();
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
      auto speech = r.render("안녕하세요", "ko");
      ASSERT_TRUE(speech.has_value());
      EXPECT_EQ(speech->rate, 22050u);
      EXPECT_EQ(system_voice(), "id:Yuna");
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(neural_->calls.calls(), (Calls{"load korean"}));
    // Korean now counts as read only because a system voice speaks it.
    EXPECT_TRUE(r.speaks("ko"));
    synth_->list.erase(synth_->list.begin(), synth_->list.begin() + 2);
    EXPECT_FALSE(r.speaks("ko"));
    synth_->list.insert(synth_->list.begin(), {fakes::system_voice("Yuna", {"ko-KR"}),
                                               fakes::system_voice("Jian", {"ko-KR"})});
  }
}

TEST_F(RendererTest, AChosenSystemVoiceSkipsTheNeuralVoices) {
  neural_->korean = true;
  neural_->stock["es"] = {"ef_dora"};
  struct Case {
    const char* tag;
    std::string chosen;
    const char* voice;
  };
  for (const Case& c :
       {Case{"ko", "system:Jian", "id:Jian"},
        Case{"ko", "system:Nobody", "id:Yuna"},  // the tag's first voice
        Case{"ko", "system:", "id:Yuna"}, Case{"es", "system:Monica", "id:Monica"}}) {
    config_.voices = {{primary_subtag(c.tag), c.chosen}};
    auto r = renderer();
    EXPECT_FALSE(r.korean_chosen(c.tag, std::nullopt));
    ASSERT_TRUE(r.render("hola", c.tag).has_value());
    EXPECT_EQ(system_voice(), c.voice) << c.chosen;
  }
  EXPECT_TRUE(neural_->calls.calls().empty());
}

TEST_F(RendererTest, StockVoicesLoadOnceWithTheWantedIdAndTheQuality) {
  neural_->stock["es"] = {"ef_dora", "em_alex"};
  config_.voices = {{"es", "af_bella"}};
  config_.prefer_full = true;
  auto r = renderer();
  ASSERT_TRUE(r.render("hola", "es-MX").has_value());
  ASSERT_TRUE(r.render_as("adiós", "es", "em_alex").has_value());
  auto speech = r.render("buenas", "es");
  ASSERT_TRUE(speech.has_value());
  EXPECT_EQ(*speech, (Speech{std::vector<float>(6, 0.25f), 24000}));
  EXPECT_EQ(neural_->calls.calls(),
            (Calls{"load es full af_bella", "stock es af_bella: hola", "stock es em_alex: adiós",
                   "stock es af_bella: buenas"}));
  EXPECT_TRUE(synth_->utterances().empty());
}

TEST_F(RendererTest, AStockVoiceThatFailsHandsOverToTheSystemVoice) {
  neural_->stock["es"] = {"ef_dora"};
  neural_->stock["en"] = {"af_heart"};
  neural_->stock_fails["es"] = true;
  neural_->stock_synthesis_fails["en"] = true;
  config_.voices = {{"en", "af_heart"}};
  auto r = renderer();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(r.render("hola", "es").has_value());
    EXPECT_EQ(system_voice(), "id:Monica");
    ASSERT_TRUE(r.render("hello", "en").has_value());
    EXPECT_EQ(system_voice(), "id:Daniel");
  }
  EXPECT_EQ(neural_->calls.calls(),
            (Calls{"load es quantized -", "load en quantized af_heart", "stock en af_heart: hello",
                   "stock en af_heart: hello"}));
}

TEST_F(RendererTest, WithoutAFolderOnlySystemVoicesRead) {
  neural_->korean = true;
  neural_->stock["en"] = {"af_heart"};
  config_.voice_model_dir.reset();
  auto r = renderer();
  ASSERT_TRUE(r.render("안녕", "ko").has_value());
  ASSERT_TRUE(r.render("hi", "en").has_value());
  EXPECT_TRUE(neural_->calls.calls().empty());
  auto none = r.render("hallo", "de");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "no installed voice speaks de");
}

TEST_F(RendererTest, SpeaksAsksTheSystemOnlyWithoutAStockVoice) {
  neural_->stock["en"] = {"af_heart"};
  synth_->list.clear();
  auto r = renderer();
  EXPECT_TRUE(r.speaks("en-US"));
  EXPECT_FALSE(r.speaks("de"));
  EXPECT_FALSE(r.speaks("ko"));
  neural_->korean = true;
  EXPECT_TRUE(r.speaks("ko"));
}

TEST_F(RendererTest, AKoreanFailureAfterAudioIsAnsweredBeforeAudioFallsBack) {
  neural_->korean = true;
  neural_->korean_fail_after = 2;
  auto r = renderer();
  int pieces = 0;
  auto cut = r.render_each("안녕하세요", "ko", std::nullopt, [&](Speech) { ++pieces; });
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().message(), "speech synthesis: the Korean voice's decoder stopped");
  EXPECT_EQ(pieces, 2);
  EXPECT_TRUE(synth_->utterances().empty());

  neural_->korean_fail_after = 0;
  neural_->calls.clear();
  auto r2 = renderer();
  pieces = 0;
  ASSERT_TRUE(r2.render_each("안녕하세요", "ko", std::nullopt, [&](Speech s) {
                  ++pieces;
                  EXPECT_EQ(s.rate, 22050u);
                }).has_value());
  EXPECT_EQ(pieces, 1);
  EXPECT_EQ(system_voice(), "id:Yuna");
  // Tried piece by piece, then once more as a whole, then the system voice read it.
  EXPECT_EQ(neural_->calls.calls(),
            (Calls{"load korean", "korean: 안녕하세요", "korean: 안녕하세요"}));
}

// A voice that takes a C string read nothing after a NUL; every kind reads it as a space,
// whole or piece by piece.
TEST_F(RendererTest, ANulReadsAsASpaceWhateverTheVoice) {
  using namespace std::string_literals;
  const std::string text = "before\0after"s;
  struct Case {
    const char* kind;
    const char* tag;
    std::function<std::string()> heard;  // what the voice was given
  };
  const Case cases[] = {
      {"Korean", "ko",
       [this] {
         auto calls = neural_->calls.calls();
         return calls.empty() ? "" : calls.back();
       }},
      {"stock", "en",
       [this] {
         auto calls = neural_->calls.calls();
         return calls.empty() ? "" : calls.back();
       }},
      {"system", "es",
       [this] {
         auto u = synth_->utterances();
         return u.empty() ? "" : u.back().text;
       }},
  };
  neural_->korean = true;
  neural_->stock["en"] = {"af_heart"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    auto r = renderer();
    ASSERT_TRUE(r.render(text, c.tag).has_value());
    EXPECT_TRUE(c.heard().ends_with("before after")) << c.heard();
    ASSERT_TRUE(r.render_each(text, c.tag, std::nullopt, [](Speech) {}).has_value());
    EXPECT_TRUE(c.heard().ends_with("before after")) << c.heard();
  }
}

// eSpeak NG itself, as installed: what follows the NUL is read.
TEST(RendererEspeak, WhatFollowsANulIsRead) {
  using namespace std::string_literals;
  WhisperConfig config;
  Renderer r(config);
  auto both = r.render("before\0after"s, "en");
  auto spaced = r.render("before after", "en");
  auto first = r.render("before", "en");
  ASSERT_TRUE(both && spaced && first);
  // The library's pauses vary by a few samples.
  EXPECT_NEAR(double(both->samples.size()), double(spaced->samples.size()),
              spaced->samples.size() / 100.0);
  EXPECT_GT(both->samples.size(), first->samples.size() * 3 / 2);
}

}  // namespace
}  // namespace lumra::speech
