#include "lumra/asr/whisper.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

#include "whisper_fixture.hpp"

namespace lumra::asr {
namespace {

namespace fs = std::filesystem;
using namespace whisper::testing;
using Json = nlohmann::json;

// Audio loud enough everywhere to count as speech.
std::vector<float> speech(double seconds) {
  std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The level varies with a period that no window length divides, so that no two
    // windows are alike.
    const double level = 0.1 + 0.1 * static_cast<double>(i % 7919) / 7919.0;
    out[i] = static_cast<float>(level * std::sin(2 * std::numbers::pi * 330.0 * double(i) / 16000));
  }
  return out;
}

std::unique_ptr<Whisper> load(const fs::path& folder, std::string_view language = "en") {
  auto w = Whisper::load_unsaturated(folder, language, runtime::Cpu{}, runtime::Cpu{});
  if (!w) ADD_FAILURE() << w.error().message();
  return w ? std::move(*w) : nullptr;
}

std::unique_ptr<Whisper> load_short(const fs::path& folder) {
  return with_short_windows([&] { return load(folder); });
}

// The prefix without a prompt is start, language, transcribe: the first new token is
// at position 2.
constexpr std::size_t kFirst = 2;

// " A" and " B" are two bytes each, so that prompt text encodes to them.
const std::vector<std::string> kTexts = {" hello", " world", " again", " more", " A", " B"};

Json spec(const Script& script, Json more = Json::object()) {
  Json s = {{"texts", kTexts}, {"script", script.json()}};
  s.update(more);
  return s;
}

struct StderrCapture {
  StderrCapture() { ::testing::internal::CaptureStderr(); }
  std::string take() { return ::testing::internal::GetCapturedStderr(); }
};

std::size_t count_of(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

// --- the model folder -------------------------------------------------------------------

TEST(WhisperFiles, PicksThePairAndTheSpeedForTheAccelerator) {
  TempDir dir;
  for (const char* f : {"encoder_model_int8.onnx", "decoder_model_merged_int8.onnx",
                        "encoder_model_fp16.onnx", "decoder_model_merged_fp16.onnx"}) {
    std::ofstream(dir.path() / f) << "x";
  }
  const whisper::FilePair int8 = {"encoder_model_int8.onnx", "decoder_model_merged_int8.onnx"};
  const whisper::FilePair half = {"encoder_model_fp16.onnx", "decoder_model_merged_fp16.onnx"};
  EXPECT_EQ(Whisper::files(dir.path(), runtime::Cpu{}), int8);
  EXPECT_EQ(Whisper::speed(dir.path(), runtime::Cpu{}), Speed::Limited);
  EXPECT_EQ(Whisper::files(dir.path(), runtime::Cuda{0}), half);
  EXPECT_EQ(Whisper::speed(dir.path(), runtime::Cuda{0}), Speed::RealTime);
  EXPECT_EQ(Whisper::speed(dir.path(), runtime::DirectMl{}), Speed::RealTime);
  fs::remove(dir.path() / "decoder_model_merged_int8.onnx");
  fs::create_directory(dir.path() / "decoder_model_merged_int8.onnx");  // not a regular file
  EXPECT_EQ(Whisper::files(dir.path(), runtime::Cpu{}), half);
  EXPECT_EQ(Whisper::speed(dir.path(), runtime::Cpu{}), Speed::TooSlow);
}

TEST(WhisperFiles, EstimatesGpuMemoryFromTheHalfPrecisionPair) {
  TempDir dir;
  std::ofstream(dir.path() / "encoder_model_int8.onnx") << std::string(50, 'x');
  EXPECT_EQ(Whisper::gpu_memory_needed(dir.path()), 0u);
  std::ofstream(dir.path() / "encoder_model_fp16.onnx") << std::string(100, 'x');
  EXPECT_EQ(Whisper::gpu_memory_needed_split(dir.path()), 160u);
  EXPECT_EQ(Whisper::gpu_memory_needed(dir.path()), 175u);
  std::ofstream(dir.path() / "decoder_model_merged_fp16.onnx") << std::string(300, 'x');
  EXPECT_EQ(Whisper::gpu_memory_needed(dir.path()), 700u);
}

TEST(WhisperLoad, ReadsTheFolder) {
  Folder folder(spec(Script()));
  auto w = load(folder.path(), "ko-KR");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->prompt(), (std::array<std::int64_t, 3>{kStart, kKo, kTranscribe}));
  EXPECT_EQ(w->prompts().previous(), std::optional<std::int64_t>(kPrevious));
  EXPECT_EQ(w->rules(), (whisper::Rules{kEnd, 313, kTimestamp, 50, {1, 2}, {220, 300}}));
  EXPECT_EQ(w->pieces().size(), kTimestamp + 501);
  EXPECT_EQ(w->pieces()[kText], " hello");
  EXPECT_EQ(w->pieces()['a'], "a");
  EXPECT_EQ(w->pieces()[kEnd], "");
  EXPECT_EQ(w->pieces()[kTimestamp], "");
  // <|nocaptions|>, <|en-US|> and <|EN|> are not languages; <|haw|> is.
  EXPECT_EQ(w->prompts().languages(),
            (std::vector<whisper::Language>{
                {"en", kEn}, {"zh", kZh}, {"ko", kKo}, {"ja", kJa}, {"haw", kHaw}}));
  EXPECT_EQ(w->speed(), Speed::Limited);
  EXPECT_FALSE(w->window_width());
  EXPECT_TRUE(w->rough_timing());
  EXPECT_TRUE(w->repeats());
  EXPECT_FALSE(w->streams());
  EXPECT_FALSE(w->has_encoding());
  EXPECT_TRUE(w->check());
  EXPECT_TRUE(w->prompts().hints().empty());
  EXPECT_FALSE(w->prompts().context());
  const std::string debug = w->debug_text();
  for (const char* field :
       {"speed: Limited", "encoded: Some(16000 samples)", "window: None", "prompt: [301, 304, 309]",
        "previous: Some(311)", "heads: 2", "head_dim: 8", "accelerator: Cpu",
        "cache_inputs: [past_key_values.0"}) {
    EXPECT_NE(debug.find(field), std::string::npos) << field << " in " << debug;
  }
}

TEST(WhisperLoad, ReportsWhatIsWrongWithTheFolder) {
  struct Case {
    const char* name;
    Json spec;
    std::string language;
    std::string message;  // the start of the message, or all of it
  };
  for (const Case& c : std::vector<Case>{
           {"no language token",
            {{"drop", {"<|ko|>"}}},
            "ko-KR",
            "unexpected model: the model does not transcribe \"ko-KR\""},
           {"no transcribe token",
            {{"drop", {"<|transcribe|>"}}},
            "en",
            "unexpected model: added_tokens.json has no <|transcribe|>"},
           {"no first timestamp",
            {{"timestamps", 0}},
            "en",
            "unexpected model: added_tokens.json has no <|0.00|>"},
           {"not byte-level",
            {{"extra_vocab", {{"a b", 299}}}},
            "en",
            "unexpected model: vocab.json token \"a b\" is not byte-level"},
           {"huge id", {{"extra_vocab", {{"zz", 1u << 24}}}}, "en", "unexpected model: "},
           {"sparse ids",
            {{"extra_vocab", {{"zz", 1u << 22}}}},
            "en",
            "unexpected model: token id 4194304 is far beyond the"},
           {"no cache",
            {{"decoder", {{"cache", false}}}},
            "en",
            "unexpected model: decoder_model_merged_int8.onnx has no cache inputs"},
           {"three-dimensional cache",
            {{"decoder", {{"cache_dims", 3}}}},
            "en",
            "unexpected model: decoder cache of shape [1, 2, -1]"},
           {"no model files", {{"pairs", Json::array()}}, "en", "inference failed: "},
       }) {
    Folder folder(c.spec);
    auto w = Whisper::load_unsaturated(folder.path(), c.language, runtime::Cpu{}, runtime::Cpu{});
    ASSERT_FALSE(w) << c.name;
    EXPECT_TRUE(w.error().message().starts_with(c.message))
        << c.name << ": " << w.error().message();
  }
}

TEST(WhisperLoad, ReportsBrokenJsonFiles) {
  Folder folder(Json{{"generation_drop", {"max_initial_timestamp_index"}}});
  auto failed = Whisper::load_unsaturated(folder.path(), "en", runtime::Cpu{}, runtime::Cpu{});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Error::Kind::Model);
  const std::string message = failed.error().message();
  EXPECT_NE(message.find("generation_config.json: "), std::string::npos) << message;
  EXPECT_NE(message.find("max_initial_timestamp_index"), std::string::npos) << message;

  // A folder where the file should be cannot be read; it is not an empty file.
  const fs::path config = folder.path() / "generation_config.json";
  fs::remove(config);
  fs::create_directory(config);
  failed = Whisper::load_unsaturated(folder.path(), "en", runtime::Cpu{}, runtime::Cpu{});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "cannot read " + config.string() + ": Is a directory");

  fs::remove(folder.path() / "vocab.json");
  failed = Whisper::load_unsaturated(folder.path(), "en", runtime::Cpu{}, runtime::Cpu{});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "cannot read " + (folder.path() / "vocab.json").string() +
                                          ": No such file or directory");
}

TEST(WhisperLoad, RefusesGpuSessionsInThisBuild) {
  Folder folder;
  auto w = Whisper::load_unsaturated(folder.path(), "en", runtime::Cuda{0}, runtime::Cpu{});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "inference failed: this build has no CUDA support");
}

TEST(WhisperLoad, ShortWindowsNeedAFloatTableOf1500Rows) {
  Folder good;
  EXPECT_FALSE(load(good.path())->window_width());
  StderrCapture quiet;
  EXPECT_EQ(load_short(good.path())->window_width(), std::optional<std::size_t>(16));
  EXPECT_FALSE(whisper::short_windows());
  EXPECT_EQ(quiet.take(), "");

  for (const Json& encoder : {Json{{"half", true}}, Json{{"table", "positions"}}}) {
    Folder folder(Json{{"encoder", encoder}});
    StderrCapture err;
    auto w = load_short(folder.path());
    ASSERT_TRUE(w) << encoder.dump();
    EXPECT_FALSE(w->window_width());
    EXPECT_EQ(
        err.take(),
        "lumra-asr: encoder_model_int8.onnx hears its whole 30 s window (it cannot be made to "
        "hear less)\n");
    // It still recognises, over the whole window.
    EXPECT_TRUE(w->recognize(speech(1)));
  }
}

TEST(WhisperLoad, ShortWindowsAreThreadLocalAndRestored) {
  EXPECT_FALSE(whisper::short_windows());
  with_short_windows([] {
    EXPECT_TRUE(whisper::short_windows());
    std::thread([] { EXPECT_FALSE(whisper::short_windows()); }).join();
  });
  EXPECT_FALSE(whisper::short_windows());
  try {
    with_short_windows([]() -> int { throw std::runtime_error("stop"); });
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(whisper::short_windows());
}

TEST(WhisperLoad, DecoderProjectionIsRewrittenOrLoadedAsItIs) {
  Script script;
  script.say(kFirst, {ts(0), kText, kText + 1, ts(1.0), kEnd});
  Folder plain(spec(script));
  Folder projected(spec(script, {{"decoder", {{"form", "projected"}}}}));
  Folder clashing(spec(script, {{"decoder", {{"form", "clashing"}}}}));
  const auto want = load(plain.path())->recognize(speech(2));
  ASSERT_TRUE(want);
  EXPECT_EQ(want->text(), "hello world");

  StderrCapture err;
  auto w = load(projected.path());
  EXPECT_EQ(err.take(),
            "lumra-asr: decoder_model_merged_int8.onnx turns its output projection around once "
            "at load\n");
  ASSERT_TRUE(w);
  const auto got = w->recognize(speech(2));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->text(), want->text());
  EXPECT_EQ(got->tokens.size(), want->tokens.size());

  StderrCapture clash;
  auto unchanged = load(clashing.path());
  const std::string lines = clash.take();
  EXPECT_NE(lines.find("lumra-asr: decoder_model_merged_int8.onnx did not load rewritten "
                       "(inference failed: "),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("): loaded as it is\n"), std::string::npos) << lines;
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->recognize(speech(2))->text(), want->text());
}

TEST(WhisperLoad, DecoderLogitsAndCachesOfOtherElementTypesAreReadAsFloats) {
  Script script;
  script.say(kFirst, {ts(0), kText, kText + 1, ts(1.0), kEnd});
  Folder plain(spec(script));
  const auto want = load(plain.path())->recognize(speech(2));
  ASSERT_TRUE(want);
  ASSERT_EQ(want->text(), "hello world");
  const std::vector<Json> decoders = {
      {{"logits", "float16"}},
      {{"logits", "float16"}, {"half_cache", true}},
      {{"logits", "double"}},
  };
  for (const Json& decoder : decoders) {
    Folder folder(spec(script, {{"decoder", decoder}}));
    auto w = load(folder.path());
    ASSERT_TRUE(w);
    const auto got = w->recognize(speech(2));
    ASSERT_TRUE(got) << decoder << ": " << got.error().message();
    EXPECT_EQ(got->tokens, want->tokens) << decoder;
  }
  Folder integers(spec(script, {{"decoder", {{"logits", "int32"}}}}));
  const auto refused = load(integers.path())->recognize(speech(2));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "unexpected model: decoder logits of element type 6");
}

TEST(WhisperLoad, BothRewritesTogetherGiveTheSameTranscript) {
  Script script;
  script.say(kFirst, {ts(0), kText, kText + 1, ts(1.0), kEnd});
  Folder plain(spec(script));
  Folder projected(spec(script, {{"decoder", {{"form", "projected"}}}, {"pairs", {"fp16"}}}));
  const auto want = load(plain.path())->recognize(speech(2));
  ASSERT_TRUE(want);
  auto w = load_short(projected.path());
  ASSERT_TRUE(w);
  // Only the half-precision pair: the CPU loads it, slowly.
  EXPECT_EQ(w->speed(), Speed::TooSlow);
  EXPECT_TRUE(w->window_width());
  const auto got = w->recognize(speech(2));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->tokens, want->tokens);
}

TEST(WhisperLoad, CantoneseModelsGetThe128BandPreprocessor) {
  Script script;
  script.say(kFirst, {ts(0), kText, ts(0.5), kEnd});
  Folder folder(spec(script, {{"yue", true}}));
  auto w = load(folder.path());
  ASSERT_TRUE(w);
  // The encoder of this folder takes 128 bands; 80 would not run.
  const auto got = w->recognize(speech(1));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->text(), "hello");
  Folder eighty(spec(script));
  EXPECT_EQ(load(eighty.path())->recognize(speech(1))->text(), "hello");
}

TEST(WhisperLanguage, SwitchesOnlyTheLanguageToken) {
  Folder folder;
  auto w = load(folder.path());
  ASSERT_TRUE(w);
  const std::vector<std::string> hints = {"hello"};
  w->set_hints(hints);
  ASSERT_TRUE(w->set_language("ja"));
  EXPECT_EQ(w->prompt(), (std::array<std::int64_t, 3>{kStart, kJa, kTranscribe}));
  const auto refused = w->set_language("tlh");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "unexpected model: the model does not transcribe \"tlh\"");
  EXPECT_EQ(w->prompt()[1], static_cast<std::int64_t>(kJa));
  EXPECT_FALSE(w->prompts().hints().empty());
}

// --- recognition ----------------------------------------------------------------------

TEST(WhisperRecognize, SilenceRunsNoModel) {
  Folder folder;
  auto w = load(folder.path());
  ASSERT_TRUE(w);
  for (const auto& samples : {std::vector<float>{}, std::vector<float>(32000, 0.0005f),
                              std::vector<float>(32000, -0.0009f)}) {
    const auto got = w->recognize(samples);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->tokens.empty());
    EXPECT_FALSE(got->mean_logprob);
  }
  EXPECT_EQ(w->runs(), Whisper::Runs{});
}

TEST(WhisperRecognize, LongAudioIsCutIntoThirtySecondWindows) {
  Script script;
  script.say(kFirst, {ts(0), kText, kText + 1, ts(1.0), kEnd});
  Folder folder(spec(script));
  auto w = load(folder.path());
  ASSERT_TRUE(w);
  std::vector<float> samples = speech(70);
  const auto got = w->recognize(samples);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->tokens.size(), 6u);
  EXPECT_FLOAT_EQ(got->tokens[0].time, 0.0f);
  EXPECT_FLOAT_EQ(got->tokens[1].time, 0.5f);
  EXPECT_FLOAT_EQ(got->tokens[2].time, 30.0f);
  EXPECT_FLOAT_EQ(got->tokens[3].time, 30.5f);
  EXPECT_FLOAT_EQ(got->tokens[5].time, 60.5f);
  EXPECT_EQ(w->runs().encoder, 3u);
  ASSERT_TRUE(got->mean_logprob);
  EXPECT_LT(*got->mean_logprob, 0.0f);
  EXPECT_GT(*got->mean_logprob, -0.1f);

  // A silent middle window is skipped: no tokens from 30 s, no encoder run.
  std::fill(samples.begin() + 480000, samples.begin() + 960000, 0.0f);
  const Whisper::Runs before = w->runs();
  const auto skipped = w->recognize(samples);
  ASSERT_TRUE(skipped);
  ASSERT_EQ(skipped->tokens.size(), 4u);
  EXPECT_FLOAT_EQ(skipped->tokens[2].time, 60.0f);
  EXPECT_EQ(w->runs().encoder - before.encoder, 2u);
}

TEST(WhisperRecognize, TimesTokensAndJoinsSplitCharacters) {
  // 你 is three byte-level ids; 好 comes whole from the texts.
  Script script;
  script.say(kFirst, {ts(0), 0xE4, 0xBD, 0xA0, kText + 3, ts(1.2), ts(1.2), kText, kEnd});
  Folder folder(spec(script));
  auto w = load(folder.path());
  const auto got = w->recognize(speech(3));
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->tokens.size(), 3u);
  EXPECT_EQ(got->tokens[0], (Token{"你", std::nullopt, 0.0f}));
  EXPECT_EQ(got->tokens[1].text, " more");
  EXPECT_FLOAT_EQ(got->tokens[1].time, 0.9f);
  // No closing timestamp: timed up to the end of the audio.
  EXPECT_EQ(got->tokens[2].text, " hello");
  EXPECT_FLOAT_EQ(got->tokens[2].time, 1.2f);
  EXPECT_EQ(w->recognize_at(12345, speech(3), true), got);
}

TEST(WhisperRecognize, TheTokenLimitBoundsAWindow) {
  // A decoder that never ends: one second allows 12 + 24 new tokens.
  Script script;
  script.at(kFirst, ts(0));
  for (std::size_t p = kFirst + 1; p < 448; ++p) script.at(p, kText + (p % 4));
  Folder folder(spec(script));
  auto w = load(folder.path());
  const auto decoded = w->transcribe(speech(1));
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->ids.size(), 36u);
  EXPECT_FALSE(decoded->finished);
  EXPECT_EQ(w->runs().decoder_steps, 36u);
}

TEST(WhisperRecognize, ShortWindowsStopAtTheEndOfSpeech) {
  // One second of speech, then silence; the decoder would go on to 2.5 s.
  Script script;
  script.say(kFirst, {ts(0), kText, ts(0.2), ts(0.2), kText + 1, ts(0.5), ts(0.5), kText + 2,
                      ts(2.5), kEnd});
  Folder folder(spec(script));
  std::vector<float> samples = speech(1);
  samples.resize(48000, 0.0f);
  auto full = load(folder.path());
  auto decoded = full->transcribe(samples);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->ids.back(), ts(2.5));
  EXPECT_TRUE(decoded->finished);

  auto w = load_short(folder.path());
  ASSERT_TRUE(w->window_width());
  decoded = w->transcribe(samples);
  ASSERT_TRUE(decoded) << decoded.error().message();
  // Speech ends at 1.0 s: the timestamp at 0.5 s is within 0.6 s of it.
  EXPECT_EQ(decoded->ids,
            (std::vector<whisper::TokenId>{ts(0), kText, ts(0.2), ts(0.2), kText + 1, ts(0.5)}));
  EXPECT_TRUE(decoded->finished);
  // Every window length runs through the short encoder.
  for (const double seconds : {0.3, 9.5, 20.0, 29.0, 30.0}) {
    EXPECT_TRUE(w->transcribe(speech(seconds))) << seconds;
  }
}

TEST(WhisperRecognize, ShortWindowsHearTheAudioPlusASecond) {
  // The first timestamp tells how many positions the encoder gave.
  Script script;
  script.say(kFirst, {ts(0), kText, ts(0.5), kEnd}, 5.0f);
  const std::vector<std::pair<std::size_t, double>> heard = {
      {500, 0.2}, {600, 0.4}, {1100, 0.6}, {1500, 0.8}};
  for (const auto& [positions, marker] : heard) script.heard(positions, ts(marker));
  Folder folder(spec(script));
  struct Case {
    double seconds;
    double marker;  // 500 positions (10 s) for 1 s, 600 for 9.5 s, 1100 for 20 s
  };
  auto w = load_short(folder.path());
  for (const Case& c : std::vector<Case>{{1, 0.2}, {9.5, 0.4}, {20, 0.6}, {29, 0.8}, {35, 0.8}}) {
    const auto decoded = w->transcribe(speech(std::min(c.seconds, 30.0)));
    ASSERT_TRUE(decoded) << decoded.error().message();
    ASSERT_FALSE(decoded->ids.empty());
    EXPECT_EQ(decoded->ids[0], ts(c.marker)) << c.seconds;
  }
  // Without short windows every window is heard whole.
  auto whole = load(folder.path());
  EXPECT_EQ(whole->transcribe(speech(1))->ids[0], ts(0.8));
}

TEST(WhisperRecognize, ReusesTheLatestEncoding) {
  Folder folder;
  auto w = load(folder.path());
  const auto samples = speech(2);
  ASSERT_TRUE(w->recognize(samples));
  ASSERT_TRUE(w->recognize(samples));
  EXPECT_EQ(w->runs().encoder, 1u);
  EXPECT_EQ(w->runs().preprocessor, 1u);
  ASSERT_TRUE(w->recognize(speech(2.5)));
  EXPECT_EQ(w->runs().encoder, 2u);
  w->forget();
  EXPECT_FALSE(w->has_encoding());
  ASSERT_TRUE(w->recognize(speech(2.5)));
  EXPECT_EQ(w->runs().encoder, 3u);
}

// The previous-text prompt " A B." as the scripted vocabulary encodes it.
constexpr whisper::TokenId kA = kText + 4;
constexpr whisper::TokenId kB = kText + 5;
const std::vector<whisper::TokenId> kContextIds = {kA, kB, '.'};

TEST(WhisperPrompt, HintsAndContextGoBeforeTheTranscript) {
  Folder folder(spec(Script()));
  auto w = load(folder.path());
  w->set_context("en", "A B");
  ASSERT_TRUE(w->prompts().context());
  EXPECT_EQ(w->prompts().context()->ids, kContextIds);
  const std::vector<std::string> hints = {"A", " B "};
  w->set_hints(hints);
  EXPECT_EQ(w->prompts().hints(), (std::vector<whisper::TokenId>{kA, ',', kB, '.'}));
  EXPECT_EQ(w->prompts().joins(), (std::vector<std::size_t>{1}));
  // The context of another language is kept but not used.
  w->set_context("ja", "hello");
  EXPECT_EQ(w->prompts().context()->language, static_cast<std::int64_t>(kJa));
  EXPECT_TRUE(w->check());
  EXPECT_FALSE(w->prompts().hints().empty());
  w->forget();
  EXPECT_TRUE(w->prompts().hints().empty());
  EXPECT_FALSE(w->prompts().context());
}

// Prompted prefix: <|startofprev|>, the 3 context ids, then the three prompt ids: the
// first new token is at position 6.
constexpr std::size_t kPromptedFirst = 1 + 3 + 2;

TEST(WhisperPrompt, ACopiedContextIsDiscardedAndSwitchedOffAfterThreeWindows) {
  Script script;
  // Prompted: the decoder repeats the context; unprompted: it says something else.
  script.say(kPromptedFirst, {ts(0), kA, kB, '.', ts(2.0), kEnd});
  script.say(kFirst, {ts(0), kText + 3, ts(1.0), kEnd});
  Folder folder(spec(script));
  auto w = load(folder.path());
  StderrCapture err;
  for (int window = 0; window < 3; ++window) {
    w->set_context("en", "A B");
    const auto got = w->recognize(speech(2));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->text(), "more") << window;
    EXPECT_EQ(w->prompts().misled(), (1 << (window + 1)) - 1);
  }
  EXPECT_TRUE(w->prompts().context_off());
  EXPECT_FALSE(w->prompts().context());
  w->set_context("en", "A B");
  EXPECT_FALSE(w->prompts().context());
  EXPECT_TRUE(w->recognize(speech(2)));
  const std::string lines = err.take();
  EXPECT_EQ(count_of(lines,
                     "lumra-asr: the sentence said before led Whisper astray in 3 of the "
                     "last 8 windows; recognizing without it for the rest of the run\n"),
            1u)
      << lines;
  w->forget();
  w->set_context("en", "A B");
  EXPECT_TRUE(w->prompts().context());
}

TEST(WhisperPrompt, AnUnlikelyPromptedResultIsReplacedWithoutAMisledBit) {
  Script script;
  // Prompted: each step but the last ties with three later ids (log(1/4) each), a mean
  // log-probability near -1.1.
  const std::vector<whisper::TokenId> prompted = {ts(0), kText, kText + 1, ts(1.0), kEnd};
  script.say(kPromptedFirst, prompted);
  for (std::size_t k = 0; k + 1 < prompted.size(); ++k) {
    for (whisper::TokenId tie = 1; tie <= 3; ++tie)
      script.at(kPromptedFirst + k, prompted[k] + tie);
  }
  script.say(kFirst, {ts(0), kText + 2, ts(1.0), kEnd});
  Folder folder(spec(script));
  auto w = load(folder.path());
  w->set_context("en", "A B");
  const auto got = w->recognize(speech(2));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->text(), "again");
  EXPECT_EQ(w->prompts().misled(), 0);
  ASSERT_TRUE(w->prompts().context());
}

TEST(WhisperPrompt, ASoundPromptedResultIsKept) {
  Script script;
  script.say(kPromptedFirst, {ts(0), kText + 1, ts(1.0), kEnd});
  script.say(kFirst, {ts(0), kText + 2, ts(1.0), kEnd});
  Folder folder(spec(script));
  auto w = load(folder.path());
  w->set_context("en", "A B");
  EXPECT_EQ(w->recognize(speech(2))->text(), "world");
  EXPECT_EQ(w->runs().decoder_steps, 4u);
  // Without a context, the same audio decodes unprompted.
  w->forget();
  EXPECT_EQ(w->recognize(speech(2))->text(), "again");
}

// --- language identification ------------------------------------------------------------

TEST(WhisperIdentify, NamesTheLikeliestCandidate) {
  Script script;
  // After <|startoftranscript|> alone (position 0): ko and ja tie, en is far behind.
  script.at(0, kKo, 5.0f).at(0, kJa, 5.0f).at(0, kEn, 1.0f).at(0, kZh, 9.0f);
  Folder folder(spec(script));
  auto w = load(folder.path());
  const std::vector<std::string> ko_ja = {"ja", "ko"};
  auto guess = w->identify_among(speech(1), ko_ja);
  ASSERT_TRUE(guess) << guess.error().message();
  ASSERT_TRUE(*guess);
  EXPECT_EQ((*guess)->language, "ko");  // the lower id wins the tie
  EXPECT_FLOAT_EQ((*guess)->probability, 0.5f);

  guess = w->identify(speech(1));
  ASSERT_TRUE(guess && *guess);
  EXPECT_EQ((*guess)->language, "zh");
  const double expected =
      1.0 / (1.0 + 2 * std::exp(-4.0) + std::exp(-8.0) + std::exp(-9.0));  // haw at 0
  EXPECT_NEAR((*guess)->probability, expected, 1e-5);

  const std::vector<std::string> none = {"fr"};
  for (const auto& absent : {w->identify_among(speech(1), none),
                             w->identify(std::vector<float>(16000, 0.0f)), w->identify({})}) {
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);
  }
}

TEST(WhisperIdentify, ANonFiniteCandidateLogitIsLeftOut) {
  const std::vector<std::string> ko_ja = {"ja", "ko"};
  for (const std::uint64_t nan : {kJa, kKo}) {
    const std::uint64_t other = nan == kJa ? kKo : kJa;
    Script script;
    script.at(0, other, 5.0f).nan(0, nan);
    Folder folder(spec(script));
    auto w = load(folder.path());
    const auto guess = w->identify_among(speech(1), ko_ja);
    ASSERT_TRUE(guess) << guess.error().message();
    ASSERT_TRUE(*guess) << nan;
    EXPECT_EQ((*guess)->language, other == kKo ? "ko" : "ja");
    EXPECT_FLOAT_EQ((*guess)->probability, 1.0f);
  }
}

TEST(WhisperIdentify, ThenRecognizingTheSameSamplesEncodesOnce) {
  Script script;
  script.say(kFirst, {ts(0), kText, ts(1.0), kEnd});
  Folder folder(spec(script));
  for (const bool short_windows : {false, true}) {
    auto w = short_windows ? load_short(folder.path()) : load(folder.path());
    const auto samples = speech(2);
    ASSERT_TRUE(w->identify(samples));
    EXPECT_TRUE(w->has_encoding());
    EXPECT_EQ(w->recognize(samples)->text(), "hello");
    EXPECT_EQ(w->runs().encoder, 1u) << short_windows;
  }
}

}  // namespace
}  // namespace lumra::asr
