// The Korean voice over tiny models whose answers the test sets: files and signatures,
// the frame loop over its caches, the pieces and their overlap, sampling, paced speaking
// and its errors, and the pace gate in the renderer.

#include "lumra/speech/korean.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fakes.hpp"
#include "korean_detail.hpp"
#include "lumra/speech/renderer.hpp"
#include "lumra/testing/korean_voice.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::speech::korean {
namespace {

namespace fs = std::filesystem;
using lumra::testing::make_korean_voice;
using lumra::testing::TempDir;

// With the byte vocabulary every byte is one id: "abc" has 3, so the prefill is 14 rows.
constexpr std::size_t kPrefill = 14;

// The talker stops once its attention mask is `stop` long, i.e. after stop - 14 frames
// of a 3-byte text.
std::string stop_after(std::size_t frames) { return "stop=" + std::to_string(kPrefill + frames); }

// The first code of frame f is its step's cache length: 0 after the prefill's empty cache,
// then 14 + f - 1. The decoder adds the other codes (0 … 14) / 1000.
float frame_sample(std::size_t f) { return (f == 0 ? 0.f : float(kPrefill + f - 1)) + 0.105f; }

std::unique_ptr<Voice> speaker_voice(const fs::path& folder) {
  auto v = Voice::load_speaker(folder, runtime::Cpu{}, std::int64_t{2864}, 2064, "abc");
  EXPECT_TRUE(v.has_value()) << v.error().message();
  return v ? std::move(*v) : nullptr;
}

struct Heard {
  std::vector<std::size_t> sizes;
  std::vector<float> samples;
};

Heard speak(Voice& voice, std::string_view text, std::expected<Pace, Error>* pace = nullptr) {
  Heard heard;
  auto r = voice.speak_paced(text, [&](Speech s) {
    EXPECT_EQ(s.rate, kRate);
    heard.sizes.push_back(s.samples.size());
    heard.samples.insert(heard.samples.end(), s.samples.begin(), s.samples.end());
  });
  if (pace) *pace = r;
  return heard;
}

TEST(KoreanFiles, InstalledAndRunsInLookAtTheRightFiles) {
  TempDir dir;
  const fs::path full = make_korean_voice(dir / "full");
  EXPECT_TRUE(installed(full));
  EXPECT_TRUE(runs_in(full));
  EXPECT_FALSE(runs_here());
  const fs::path no_cached = make_korean_voice(dir / "no_cached", {"cached=false"});
  EXPECT_TRUE(installed(no_cached));
  EXPECT_FALSE(runs_in(no_cached));
  const fs::path no_merges = make_korean_voice(dir / "no_merges", {R"(skip=["merges.txt"])"});
  EXPECT_FALSE(installed(no_merges));
  fs::create_directory(dir / "no_merges" / "merges.txt");  // a folder is not a file
  EXPECT_FALSE(installed(no_merges));
}

TEST(KoreanFiles, LoadingRefusesWhatTheVoiceCannotUse) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;  // after "speech synthesis: "; {} stands for the folder
  };
  const std::vector<Case> cases = {
      {"three_inputs", {"layers=0"}, "talker_cache.onnx has an unexpected cache"},
      {"one_output_short", {"drop_output=true"}, "talker_cache.onnx has an unexpected cache"},
      {"swapped",
       {R"(predictor_order=["id","talker_hidden","head"])"},
       "code_predictor_cache.onnx has unexpected inputs"},
      {"no_predictor_cache",
       {"predictor_layers=0"},
       "code_predictor_cache.onnx has unexpected inputs"},
      {"no_decoder", {R"(skip=["tok_decoder.onnx"])"}, "{}/tok_decoder.onnx not found"},
      {"no_vocab", {R"(skip=["vocab.json"])"}, "{}/vocab.json: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = make_korean_voice(dir / c.name, c.args);
    auto v = Voice::load_speaker(folder, runtime::Cpu{}, std::int64_t{2864}, 2064, "abc");
    ASSERT_FALSE(v.has_value());
    std::string want = c.message;
    if (auto at = want.find("{}"); at != std::string::npos) want.replace(at, 2, folder.string());
    EXPECT_EQ(v.error().message(), "speech synthesis: " + want);
  }
  // A speaker vector of the wrong width fails before any file is read.
  for (std::size_t width : {1023u, 1025u}) {
    auto v = Voice::load_speaker(dir / "nothing", runtime::Cpu{}, std::vector<float>(width), 2064,
                                 "abc");
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().message(), "speech synthesis: a speaker vector of an unexpected width");
  }
  auto stock = Voice::load(make_korean_voice(dir / "plain_only", {"cached=false"}));
  ASSERT_FALSE(stock.has_value());
  EXPECT_EQ(stock.error().message(),
            "speech synthesis: the Korean voice runs only under CUDA or with "
            "code_predictor_cache.onnx");
}

TEST(KoreanFrames, PiecesCoverEveryFrameOnceWithTheirContext) {
  struct Case {
    std::size_t frames;
    std::vector<std::size_t> pieces;  // frames delivered by each sink call
  };
  const std::vector<Case> cases = {
      {0, {}},        {7, {7}},          {10, {10}},           {25, {10, 15}},
      {30, {10, 20}}, {31, {10, 20, 1}}, {52, {10, 20, 20, 2}}};
  TempDir dir;
  for (bool cached : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.frames << " frames, cached " << cached);
      const fs::path folder =
          make_korean_voice(dir / (std::to_string(c.frames) + (cached ? "c" : "p")),
                            {stop_after(c.frames), cached ? "cached=true" : "cached=false"});
      auto voice = speaker_voice(folder);
      ASSERT_TRUE(voice);
      std::expected<Pace, Error> pace = Pace{};
      Heard heard = speak(*voice, "abc", &pace);
      ASSERT_TRUE(pace.has_value()) << pace.error().message();
      EXPECT_EQ(pace->frames, c.frames);
      std::vector<std::size_t> want;
      for (auto f : c.pieces) want.push_back(f * kFrameSamples);
      EXPECT_EQ(heard.sizes, want);
      ASSERT_EQ(heard.samples.size(), c.frames * kFrameSamples);
      for (std::size_t f = 0; f < c.frames; ++f) {
        ASSERT_FLOAT_EQ(heard.samples[f * kFrameSamples], frame_sample(f)) << "frame " << f;
        ASSERT_FLOAT_EQ(heard.samples[(f + 1) * kFrameSamples - 1], frame_sample(f));
      }
      if (c.frames == 0) {
        EXPECT_EQ(pace->seconds_per_frame, 0);
        EXPECT_EQ(pace->seconds_per_piece, 0);
      }
    }
  }
}

TEST(KoreanFrames, PieceOfTakesTheNewestFramesAndFillsUpWithTheLast) {
  std::vector<std::array<std::int64_t, kCodebooks>> frames(31);
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i].fill(static_cast<std::int64_t>(i + 1));
  struct Case {
    std::size_t n, e;
    std::int64_t first, last;  // 1-based frames in the piece, before the copies
    std::size_t skip, take;
  };
  for (const auto& c : std::vector<Case>{{10, 0, 1, 10, 0, 10},
                                         {30, 10, 6, 30, 5, 20},
                                         {31, 30, 7, 31, 24, 1},
                                         {7, 0, 1, 7, 0, 7}}) {
    Piece p = Piece::of(frames, c.n, c.e);
    ASSERT_EQ(p.codes.size(), kPieceFrames * kCodebooks);
    EXPECT_EQ(p.skip, c.skip);
    EXPECT_EQ(p.take, c.take);
    for (std::size_t f = 0; f < kPieceFrames; ++f) {
      const std::int64_t want = std::min(c.first + static_cast<std::int64_t>(f), c.last);
      EXPECT_EQ(p.codes[f * kCodebooks], want) << c.n << "/" << c.e << " frame " << f;
    }
  }
}

TEST(KoreanFrames, AFrameLimitFollowsTheTextLength) {
  TempDir dir;
  const fs::path folder = make_korean_voice(dir / "endless", {"stop=100000"});
  auto voice = speaker_voice(folder);
  ASSERT_TRUE(voice);
  for (const auto& [text, frames] : std::vector<std::pair<std::string, std::size_t>>{
           {"a", 42}, {std::string(40, 'a'), 500}, {std::string(45, 'a'), 500}}) {
    std::size_t pieces = 0;
    auto made = voice->make_frames(voice->encode(text), [&](std::optional<Piece> p) {
      pieces += p.has_value();
      return std::expected<void, Error>{};
    });
    ASSERT_TRUE(made.has_value()) << made.error().message();
    EXPECT_EQ(made->frames, frames) << text.size() << " ids";
    EXPECT_EQ(pieces, 1 + (frames - 10 + 19) / 20);
  }
}

TEST(KoreanSampling, SplitMixDrawsFromTheSeedAndSkipsNothingFinite) {
  // From the seed 0x4C554D5241, over logits 0, 1, 2: picks 0, 2, 2, 2 (worked out by hand).
  std::uint64_t state = 0x4C554D5241;
  const std::vector<float> logits = {0, 1, 2};
  std::vector<std::size_t> picks;
  for (int i = 0; i < 4; ++i) picks.push_back(sample(logits, state));
  EXPECT_EQ(picks, (std::vector<std::size_t>{0, 2, 2, 2}));
  EXPECT_EQ(state, 0x78dde73252774295ull);

  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> none = {-inf, std::nanf(""), -inf};
  EXPECT_EQ(sample(none, state), 0u);
  EXPECT_EQ(state, 0x78dde73252774295ull) << "no finite logit: no step";
  // Only the 50 highest take part, whatever the rest weigh together.
  std::vector<float> many(3000, 10.f);
  for (std::size_t i = 0; i < 50; ++i) many[i * 7] = 11.f;
  for (int i = 0; i < 200; ++i) EXPECT_EQ(sample(many, state) % 7, 0u);
}

TEST(KoreanSampling, RepetitionPenaltyWeighsEachDistinctCodeOnce) {
  std::vector<float> logits = {2.1f, -2.0f, 3.0f, 0.0f};
  const std::vector<std::int64_t> history = {0, 1, 0, 0, 1, 3};
  penalise(logits, history);
  EXPECT_FLOAT_EQ(logits[0], 2.0f);
  EXPECT_FLOAT_EQ(logits[1], -2.1f);
  EXPECT_FLOAT_EQ(logits[2], 3.0f);
  EXPECT_FLOAT_EQ(logits[3], 0.0f);
}

TEST(KoreanSampling, HistoryCodesOutOfRangeLeaveTheLogitsAlone) {
  // The logits are the first four of a longer buffer, so a code one past the end would
  // land on the sentinel rather than outside the memory.
  std::vector<float> buffer = {2.1f, -2.0f, 3.0f, 0.5f, 7.0f, 7.0f};
  const std::span<float> logits(buffer.data(), 4);
  const std::vector<std::int64_t> history = {-1, 4, std::int64_t{1} << 40, 1};
  penalise(logits, history);
  EXPECT_FLOAT_EQ(buffer[0], 2.1f);
  EXPECT_FLOAT_EQ(buffer[1], -2.1f);  // an in-range code after them still counts
  EXPECT_FLOAT_EQ(buffer[2], 3.0f);
  EXPECT_FLOAT_EQ(buffer[3], 0.5f);
  EXPECT_FLOAT_EQ(buffer[4], 7.0f);
  EXPECT_FLOAT_EQ(buffer[5], 7.0f);
}

TEST(KoreanSpeaking, TheSameSeedGivesTheSameSamplesAndTheGeneratorCarriesOn) {
  TempDir dir;
  const fs::path folder = make_korean_voice(dir / "flat", {"flat=true", stop_after(12)});
  auto one = speaker_voice(folder);
  auto two = speaker_voice(folder);
  ASSERT_TRUE(one && two);
  auto a = one->synthesize("abc");
  auto b = two->synthesize("abc");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->samples.size(), 12 * kFrameSamples);
  EXPECT_EQ(*a, *b);
  auto again = one->synthesize("abc");
  ASSERT_TRUE(again.has_value()) << "the decoder was put back";
  EXPECT_NE(again->samples, a->samples);
  auto none = one->synthesize("");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, (Speech{{}, kRate}));
}

TEST(KoreanSpeaking, ADecoderErrorEndsTheCallAfterTheAudioAlreadyDelivered) {
  TempDir dir;
  // The first piece's largest first code is 22, the second's 43.
  const fs::path folder = make_korean_voice(dir / "short", {stop_after(40), "short_above=30"});
  auto voice = speaker_voice(folder);
  ASSERT_TRUE(voice);
  std::expected<Pace, Error> pace = Pace{};
  Heard heard = speak(*voice, "abc", &pace);
  ASSERT_FALSE(pace.has_value());
  EXPECT_EQ(pace.error().message(), "speech synthesis: decoder output too short");
  EXPECT_EQ(heard.sizes, (std::vector<std::size_t>{10 * kFrameSamples}));
  // The decoder came back: the next call fails the same way, not for a lost decoder.
  auto again = voice->synthesize("abc");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "speech synthesis: decoder output too short");
  const fs::path narrow = make_korean_voice(dir / "narrow", {"embed_width=1023"});
  auto bad = speaker_voice(narrow);
  ASSERT_TRUE(bad);
  auto r = bad->synthesize("abc");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "speech synthesis: embedding of an unexpected width");
}

TEST(KoreanSpeaking, LoadMeasuresThePace) {
  TempDir dir;
  auto fast = Voice::load(make_korean_voice(dir / "fast", {"stop=40"}));
  ASSERT_TRUE(fast.has_value()) << fast.error().message();
  // Seconds per frame: the bound only catches another unit, never the machine's speed
  // (this tiny voice takes a fraction of that even under a sanitizer on a busy machine).
  EXPECT_GT((*fast)->pace(), 0);
  EXPECT_LT((*fast)->pace(), 2.0);
  EXPECT_EQ((*fast)->accelerator(), "CPU");
  // A warm-up text that makes no frame leaves the pace at 0.
  auto silent = Voice::load(make_korean_voice(dir / "silent", {"stop=0"}));
  ASSERT_TRUE(silent.has_value()) << silent.error().message();
  EXPECT_EQ((*silent)->pace(), 0);
}

TEST(KoreanSpeaking, TheRendererDropsAVoiceSlowerThanSpeechAndSaysSo) {
  TempDir dir;
  // The warm-up text has 21 ids (a 32-row prefill), so each render makes 2 frames, with
  // one talker run between them. Each run multiplies 1024 x 1024 matrices 12 times:
  // about 26 GFLOP, more than 0.1 s on one thread of any processor.
  const fs::path folder = make_korean_voice(dir / "voices", {"stop=34", "slow=12"});
  auto synth = std::make_shared<fakes::Synthesizer>();
  synth->list = {fakes::system_voice("Yuna", {"ko-KR"})};
  WhisperConfig config;
  config.voice_model_dir = folder;
  Renderer renderer(config, VoiceSources{neural_voices(), std::make_shared<SystemVoices>(synth)});
  ::testing::internal::CaptureStderr();
  KoreanVoice* voice = runtime::with_cpu_threads(1, [&] { return renderer.korean_voice("ko"); });
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(voice, nullptr);
  EXPECT_TRUE(said.starts_with("lumra-speech: the Korean voice is slower than speech on CPU ("))
      << said;
  auto spoken = renderer.render("안녕하세요", "ko-KR");
  ASSERT_TRUE(spoken.has_value());
  ASSERT_EQ(synth->utterances().size(), 1u);
  EXPECT_EQ(synth->utterances()[0].voice, "id:Yuna");
}

}  // namespace
}  // namespace lumra::speech::korean
