#include "lumra/asr/parakeet.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <random>

#include "lumra/runtime/runtime.hpp"
#include "parakeet_fixture.hpp"
#include "parakeet_mel.hpp"

namespace lumra::asr {
namespace {

namespace fs = std::filesystem;
using lumra::testing::TempDir;
using nlohmann::json;
using parakeet::testing::kBlank;
using parakeet::testing::make_folder;

std::vector<float> tone(std::size_t n) {
  std::vector<float> out(n);
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    out[i] =
        static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * (300 + 200 * t) * t)) + noise(rng);
  }
  return out;
}

std::unique_ptr<Parakeet> load(const fs::path& folder) {
  auto loaded =
      Parakeet::load_files(folder, runtime::Cpu{}, parakeet::kEncoder, parakeet::kDecoder);
  if (!loaded) ADD_FAILURE() << loaded.error().message();
  return loaded ? std::move(*loaded) : nullptr;
}

std::vector<std::string> texts(const Transcript& t) {
  std::vector<std::string> out;
  for (const Token& token : t.tokens) out.push_back(token.text);
  return out;
}

// --- vocabulary ---------------------------------------------------------------------

TEST(ParakeetVocab, LinesBecomePiecesById) {
  struct Case {
    std::string text;
    std::size_t id;
    std::string piece;
  };
  const Case cases[] = {
      {"\u2581the 42\n<blk> 0\n", 42, " the"},
      {"a b 7\n<blk> 0\n", 7, "a b"},
      {"x +5\n<blk> 0\n", 5, "x"},
      {"<blk> 0\r\n\r\n\nhi 3\r\n", 3, "hi"},
      {"old 2\n<blk> 0\nnew 2\n", 2, "new"},
      {"z 9\ny 4\n<blk> 1", 4, "y"},
  };
  for (const Case& c : cases) {
    const auto v = parakeet::parse_vocab(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().message();
    ASSERT_GT(v->pieces.size(), c.id) << c.text;
    EXPECT_EQ(v->pieces[c.id], c.piece) << c.text;
  }
  const auto gaps = parakeet::parse_vocab("z 9\ny 4\n<blk> 1");
  ASSERT_TRUE(gaps);
  EXPECT_EQ(gaps->pieces.size(), 10u);
  EXPECT_EQ(gaps->blank, 1u);
  EXPECT_EQ(gaps->pieces[5], "");
  EXPECT_FALSE(is_special_piece(gaps->pieces[5]));
}

TEST(ParakeetVocab, BadLinesAndIdsAreModelErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {"nospace\n<blk> 0", "bad vocab line \"nospace\""},
      {"x -1\n<blk> 0", "bad vocab id \"x -1\""},
      {"x 1a\n<blk> 0", "bad vocab id \"x 1a\""},
      {"x \n<blk> 0", "bad vocab id \"x \""},
      {"x +\n<blk> 0", "bad vocab id \"x +\""},
      {"x ++1\n<blk> 0", "bad vocab id \"x ++1\""},
      {"x 18446744073709551616\n<blk> 0", "bad vocab id \"x 18446744073709551616\""},
      {"tab\there\n<blk> 0", "bad vocab line \"tab\\there\""},
      // Ids that would make the table grow without bound.
      {"x 18446744073709551615\n<blk> 0", "bad vocab id \"x 18446744073709551615\""},
      {"x 100000\n<blk> 0", "bad vocab id \"x 100000\""},
      {"a 0\nb 1", "vocab.txt has no <blk> token"},
      {"", "vocab.txt has no <blk> token"},
  };
  for (const auto& [text, message] : cases) {
    const auto v = parakeet::parse_vocab(text);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error().kind(), Error::Kind::Model) << text;
    EXPECT_EQ(v.error().message(), "unexpected model: " + message) << text;
  }
  EXPECT_TRUE(parakeet::parse_vocab("x 1000\n<blk> 0"));
}

TEST(ParakeetVocab, RandomTextsNeverBreakTheReader) {
  std::mt19937 rng(5);
  const std::string alphabet = "ab <>+-09\r\n\xe2\x96\x81\xff";
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) text += alphabet[rng() % alphabet.size()];
    if (rng() % 2) text += "\n<blk> " + std::to_string(rng() % 3000);
    const auto v = parakeet::parse_vocab(text);
    if (v) {
      ASSERT_LT(v->blank, v->pieces.size());
      ASSERT_EQ(v->pieces[v->blank], "<blk>");
      ASSERT_LE(v->pieces.size(), 4u * 64 + 1024);
    } else {
      ASSERT_EQ(v.error().kind(), Error::Kind::Model);
    }
  }
}

TEST(ParakeetVocab, MissingFileIsAReadError) {
  TempDir dir;
  const auto v = parakeet::read_vocab(dir.path());
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().kind(), Error::Kind::Read);
  EXPECT_EQ(v.error().path(), (dir / "vocab.txt").string());
  lumra::testing::write_file(dir / "vocab.txt", "a\xff 1\n<blk> 0\n");
  const auto bad = parakeet::read_vocab(dir.path());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), Error::Kind::Read);
}

// --- shapes and files -----------------------------------------------------------------

TEST(ParakeetShapes, PadFramesRoundsUpToTheBucket) {
  struct Case {
    std::size_t frames, bucket, min, want;
  };
  const Case cases[] = {{3, 1, 0, 3},
                        {3, 0, 0, 3},
                        {3, 160, 1280, 1280},
                        {1281, 160, 1280, 1440},
                        {1440, 160, 1280, 1440},
                        {0, 1, 0, 0}};
  for (const Case& c : cases) {
    std::vector<float> features(2 * c.frames);
    for (std::size_t i = 0; i < features.size(); ++i) features[i] = float(i + 1);
    const auto p = parakeet::pad_frames(features, 2, c.frames, c.bucket, c.min);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->frames, c.want);
    ASSERT_EQ(p->values.size(), 2 * c.want);
    for (std::size_t m = 0; m < 2; ++m) {
      for (std::size_t t = 0; t < c.want; ++t) {
        const float expected = t < c.frames ? float(m * c.frames + t + 1) : 0.0f;
        ASSERT_EQ(p->values[m * c.want + t], expected) << m << " " << t;
      }
    }
  }
  const auto huge = parakeet::pad_frames({}, 128, 0, std::size_t(1) << 62, 1);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(), "unexpected model: bad preprocessor output shape");
  const auto none = parakeet::first({}, "feature lengths");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "unexpected model: no feature lengths");
}

TEST(ParakeetFiles, MemoryNeededAndTheEightBitPair) {
  TempDir dir;
  EXPECT_EQ(Parakeet::gpu_memory_needed(dir.path()), 0u);
  lumra::testing::write_file(dir / "encoder-model.onnx", std::string(1000, 'x'));
  lumra::testing::write_file(dir / "encoder-model.onnx.data", std::string(2000, 'x'));
  lumra::testing::write_file(dir / "decoder_joint-model.onnx", std::string(3000, 'x'));
  EXPECT_EQ(Parakeet::gpu_memory_needed(dir.path()), 7200u);
  EXPECT_FALSE(parakeet::has_int8(dir.path()));
  lumra::testing::write_file(dir / "encoder-model.int8.onnx", "x");
  EXPECT_FALSE(parakeet::has_int8(dir.path()));
  fs::create_directory(dir / "decoder_joint-model.int8.onnx");
  EXPECT_FALSE(parakeet::has_int8(dir.path()));
}

TEST(ParakeetFiles, LoadIntEightTakesThePairOnlyWhenBothExist) {
  TempDir dir;
  make_folder(dir.path(), {{"default", {{"token", 1}, {"duration", 1}}}});
  lumra::testing::write_file(dir / "encoder-model.int8.onnx", "not a model");
  auto full = Parakeet::load_int8(dir.path(), runtime::Cpu{});
  ASSERT_TRUE(full) << full.error().message();
  lumra::testing::write_file(dir / "decoder_joint-model.int8.onnx", "not a model");
  auto eight = Parakeet::load_int8(dir.path(), runtime::Cpu{});
  ASSERT_FALSE(eight);
  EXPECT_EQ(eight.error().kind(), Error::Kind::Inference);
}

TEST(ParakeetFiles, LoadFailures) {
  TempDir dir;
  auto no_vocab =
      Parakeet::load_files(dir.path(), runtime::Cpu{}, parakeet::kEncoder, parakeet::kDecoder);
  ASSERT_FALSE(no_vocab);
  EXPECT_EQ(no_vocab.error().kind(), Error::Kind::Read);
  lumra::testing::write_file(dir / "vocab.txt", parakeet::testing::kVocab);
  auto no_models =
      Parakeet::load_files(dir.path(), runtime::Cpu{}, parakeet::kEncoder, parakeet::kDecoder);
  ASSERT_FALSE(no_models);
  EXPECT_EQ(no_models.error().kind(), Error::Kind::Inference);
  EXPECT_TRUE(no_models.error().message().starts_with("inference failed: "));
}

// --- preprocessor -----------------------------------------------------------------------

struct Features {
  std::vector<std::int64_t> shape;
  std::vector<float> values;
  std::int64_t lens = -1;
};

Features preprocess(std::vector<float> samples) {
  auto options = runtime::small_cpu_session();
  EXPECT_TRUE(options);
  auto session = runtime::commit_bytes(*options, parakeet::preprocessor_model());
  EXPECT_TRUE(session) << session.error().message();
  Ort::MemoryInfo cpu = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  const std::array<std::int64_t, 2> shape = {1, static_cast<std::int64_t>(samples.size())};
  std::int64_t n = static_cast<std::int64_t>(samples.size());
  const std::array<std::int64_t, 1> one = {1};
  std::array<Ort::Value, 2> inputs = {
      Ort::Value::CreateTensor<float>(cpu, samples.data(), samples.size(), shape.data(), 2),
      Ort::Value::CreateTensor<std::int64_t>(cpu, &n, 1, one.data(), 1)};
  const std::array<const char*, 2> in = {"waveforms", "waveforms_lens"};
  const std::array<const char*, 2> out = {"features", "features_lens"};
  auto got = session->Run(Ort::RunOptions{nullptr}, in.data(), inputs.data(), 2, out.data(), 2);
  Features r;
  r.shape = got[0].GetTensorTypeAndShapeInfo().GetShape();
  const float* data = got[0].GetTensorData<float>();
  r.values.assign(data, data + got[0].GetTensorTypeAndShapeInfo().GetElementCount());
  r.lens = got[1].GetTensorData<std::int64_t>()[0];
  return r;
}

// The largest difference from the reference features of the same samples.
double worst_against_reference(const std::vector<float>& samples, const Features& got) {
  TempDir dir;
  const std::string raw(reinterpret_cast<const char*>(samples.data()),
                        samples.size() * sizeof(float));
  lumra::testing::write_file(dir / "in.f32", raw);
  lumra::testing::run_python(fs::path(LUMRA_TEST_SOURCE_DIR) / "tests/fixtures/parakeet_models.py",
                             {"logmel", (dir / "in.f32").string(), (dir / "out.f32").string()});
  const std::string want_raw = lumra::testing::read_file(dir / "out.f32");
  EXPECT_EQ(want_raw.size(), got.values.size() * sizeof(float));
  if (want_raw.size() != got.values.size() * sizeof(float)) return INFINITY;
  std::vector<float> want(got.values.size());
  std::memcpy(want.data(), want_raw.data(), want_raw.size());
  double worst = 0.0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    worst = std::max(worst, std::fabs(double(got.values[i]) - want[i]));
  }
  return worst;
}

TEST(ParakeetPreprocessor, MatchesTheReferenceLogMel) {
  const std::vector<float> samples = tone(16000 * 2 + 123);
  const Features got = preprocess(samples);
  const std::int64_t frames = std::int64_t(samples.size() / 160 + 1);
  ASSERT_EQ(got.shape, (std::vector<std::int64_t>{1, 128, frames}));
  EXPECT_EQ(got.lens, frames - 1);
  EXPECT_LT(worst_against_reference(samples, got), 2e-3);
  // The last frame lies past features_lens and is zero.
  for (std::size_t m = 0; m < 128; ++m) {
    EXPECT_EQ(got.values[m * std::size_t(frames) + std::size_t(frames) - 1], 0.0f);
  }
}

// The transform reads the padded audio in rows of 32 samples: every remainder of a
// hop, past a whole row or short of one, still gives one frame per hop plus one, and the
// same features, the last frame included.
TEST(ParakeetPreprocessor, EveryLengthWithinAHopMatchesTheReference) {
  for (const std::size_t extra : {0u, 1u, 31u, 32u, 33u, 127u, 128u, 129u, 150u, 159u}) {
    SCOPED_TRACE(extra);
    const std::vector<float> samples = tone(160 * 37 + extra);
    const Features got = preprocess(samples);
    ASSERT_EQ(got.shape, (std::vector<std::int64_t>{1, 128, 38}));
    EXPECT_EQ(got.lens, 37);
    EXPECT_LT(worst_against_reference(samples, got), 2e-3);
  }
}

TEST(ParakeetPreprocessor, ShortInputs) {
  const Features tiny = preprocess(tone(100));
  EXPECT_EQ(tiny.lens, 0);
  EXPECT_EQ(tiny.shape, (std::vector<std::int64_t>{1, 128, 1}));
  for (const float v : tiny.values) EXPECT_EQ(v, 0.0f);
  // One valid frame: the variance divides by zero, as the graph computes it.
  const Features one = preprocess(tone(200));
  EXPECT_EQ(one.lens, 1);
  EXPECT_TRUE(std::isnan(one.values[0]));
}

// --- recognition ---------------------------------------------------------------------

class ParakeetDecode : public ::testing::Test {
 protected:
  std::unique_ptr<Parakeet> with(json spec) {
    make_folder(dir_.path(), std::move(spec));
    return load(dir_.path());
  }
  TempDir dir_;
};

TEST_F(ParakeetDecode, TenTokensPerFrameWhenEveryDurationIsZero) {
  auto p = with({{"default", {{"token", 1}, {"duration", 0}}}, {"k", 64}});
  ASSERT_TRUE(p);
  // 8000 samples: 50 valid feature frames, one encoder frame each.
  const auto t = p->recognize(tone(8000));
  ASSERT_TRUE(t) << t.error().message();
  ASSERT_EQ(t->tokens.size(), 500u);
  for (std::size_t i = 0; i < t->tokens.size(); ++i) {
    ASSERT_EQ(t->tokens[i].text, " cat");
    ASSERT_EQ(t->tokens[i].time, static_cast<float>(i / 10) * 0.08f) << i;
  }
  EXPECT_EQ(p->decoder_steps(), 500u);
  EXPECT_FALSE(t->mean_logprob);
}

TEST_F(ParakeetDecode, DurationsMoveOnAfterBlanksAndTokens) {
  {
    auto p = with({{"default", {{"token", kBlank}, {"duration", 3}}}});
    ASSERT_TRUE(p);
    const auto t = p->recognize(tone(8000));
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->tokens.empty());
    EXPECT_EQ(p->decoder_steps(), 17u);  // frames 0, 3, ..., 48
  }
  TempDir other;
  make_folder(other.path(), {{"default", {{"token", 0}, {"duration", 2}}}});
  auto p = load(other.path());
  ASSERT_TRUE(p);
  const auto t = p->recognize(tone(8000));
  ASSERT_TRUE(t);
  ASSERT_EQ(t->tokens.size(), 25u);
  for (std::size_t i = 0; i < 25; ++i) {
    EXPECT_EQ(t->tokens[i].time, static_cast<float>(2 * i) * 0.08f);
  }
}

TEST_F(ParakeetDecode, EachEncoderFrameReachesTheDecoderWhole) {
  // The encoder's frame f is the one-hot vector of f: a token scripted for a frame comes
  // out only when that frame's channels arrive together, also past the first few frames
  // and at the last one.
  const std::vector<std::pair<int, int>> scripted = {{0, 0},  {15, 1}, {16, 4}, {17, 2},
                                                     {31, 0}, {32, 1}, {47, 4}, {49, 2}};
  json rows = json::array();
  for (const auto& [frame, token] : scripted)
    rows.push_back({{"frame", frame}, {"token", token}, {"duration", 1}});
  auto p = with({{"rows", rows}, {"default", {{"token", kBlank}, {"duration", 1}}}});
  ASSERT_TRUE(p);
  const auto t = p->recognize(tone(8000));  // 50 encoder frames
  ASSERT_TRUE(t) << t.error().message();
  ASSERT_EQ(t->tokens.size(), scripted.size());
  const char* pieces[] = {" the", " cat", "s", "<unk>", " sat"};
  for (std::size_t i = 0; i < scripted.size(); ++i) {
    EXPECT_EQ(t->tokens[i].text, pieces[scripted[i].second]) << i;
    EXPECT_EQ(t->tokens[i].time, static_cast<float>(scripted[i].first) * 0.08f) << i;
  }
}

TEST_F(ParakeetDecode, ASpecialPieceMovesStateAndLastTokenButIsNotWritten) {
  // k = 0 on frame 0 says <unk>; k = 1 says " sat", unless the last token is <unk>,
  // which lifts "s" above it.
  auto p = with({{"rows",
                  {{{"frame", 0}, {"k", 0}, {"token", 3}, {"duration", 0}},
                   {{"frame", 0}, {"k", 1}, {"token", 4}, {"duration", 0}}}},
                 {"after", {{{"last", 3}, {"index", 2}, {"value", 25.0}}}}});
  ASSERT_TRUE(p);
  const auto t = p->recognize(tone(8000));
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(texts(*t), (std::vector<std::string>{"s"}));
  ASSERT_EQ(t->tokens.size(), 1u);
  EXPECT_EQ(t->tokens[0].time, 0.0f);
}

TEST_F(ParakeetDecode, LogProbIsTheSoftmaxOfTheTokenLogits) {
  // After a blank, token 0 is lifted to 9: logits 9, 10, -10 x 4.
  auto p = with({{"rows", {{{"frame", 0}, {"k", 0}, {"token", 1}, {"duration", 1}}}},
                 {"after", {{{"last", kBlank}, {"index", 0}, {"value", 19.0}}}},
                 {"default", {{"token", kBlank}, {"duration", 1}}}});
  ASSERT_TRUE(p);
  const auto t = p->recognize(tone(8000));
  ASSERT_TRUE(t);
  ASSERT_EQ(t->tokens.size(), 1u);
  const float want = -std::log(std::exp(-1.0f) + 1.0f + 4 * std::exp(-20.0f) - std::exp(-20.0f) +
                               std::exp(-20.0f));
  ASSERT_TRUE(t->tokens[0].logprob);
  EXPECT_NEAR(*t->tokens[0].logprob, want, 1e-5);
}

TEST_F(ParakeetDecode, ShortAudioGivesAnEmptyTranscript) {
  auto p = with({{"default", {{"token", 1}, {"duration", 1}}}});
  ASSERT_TRUE(p);
  for (const std::size_t n : {0u, 100u, 200u, 319u}) {
    const auto t = p->recognize(tone(n));
    ASSERT_TRUE(t) << n << ": " << t.error().message();
    EXPECT_TRUE(t->tokens.empty()) << n;
    EXPECT_EQ(p->decoder_steps(), 0u) << n;
  }
  const auto two = p->recognize(tone(320));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->tokens.size(), 2u);
  EXPECT_TRUE(p->check());
}

TEST_F(ParakeetDecode, EncodedLengthsAreClampedToTheOutput) {
  {
    auto p = with({{"default", {{"token", 1}, {"duration", 1}}}, {"lengths", -5}});
    ASSERT_TRUE(p);
    const auto t = p->recognize(tone(8000));
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->tokens.empty());
  }
  TempDir other;
  make_folder(other.path(), {{"default", {{"token", 1}, {"duration", 1}}}, {"lengths", 1000000}});
  auto p = load(other.path());
  ASSERT_TRUE(p);
  const auto t = p->recognize(tone(8000));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->tokens.size(), 51u);  // every frame of the output, the padded one too
}

TEST(ParakeetErrors, ModelsOfTheWrongShape) {
  const std::pair<json, std::string> cases[] = {
      {{{"width", 512}}, "encoder output of shape [1, 512, 51], expected [1, 1024, T]"},
      {{{"empty_lengths", true}}, "no encoded lengths"},
      {{{"output_values", 6}}, "decoder output of 6 values for a vocabulary of 6"},
      {{{"state_values", 640}, {"default", {{"token", 1}, {"duration", 1}}}},
       "decoder states of 640 and 1280 values, expected 1280"},
  };
  for (const auto& [spec, message] : cases) {
    TempDir dir;
    make_folder(dir.path(), spec);
    auto p = load(dir.path());
    ASSERT_TRUE(p);
    const auto t = p->recognize(tone(8000));
    ASSERT_FALSE(t) << spec.dump();
    EXPECT_EQ(t.error().kind(), Error::Kind::Model);
    EXPECT_EQ(t.error().message(), "unexpected model: " + message);
    // The record stays usable.
    EXPECT_TRUE(p->recognize({}));
  }
}

TEST_F(ParakeetDecode, InterfaceAnswersAndHints) {
  auto p = with({});
  ASSERT_TRUE(p);
  const auto switched = p->set_language("en\"x");
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error().message(), "unexpected model: cannot switch to \"en\\\"x\"");
  EXPECT_EQ(p->speed(), Speed::RealTime);
  EXPECT_FALSE(p->rough_timing());
  EXPECT_FALSE(p->streams());
  EXPECT_TRUE(p->repeats());
  EXPECT_EQ(p->blank(), 5u);
  EXPECT_EQ(p->vocab()[0], " the");
  const std::vector<std::string> hints = {"the cats"};
  p->set_hints(hints);
  EXPECT_FALSE(p->boost().terms().empty());
  const std::string once = p->boost().debug_text();
  p->set_hints(hints);
  EXPECT_EQ(p->boost().debug_text(), once);
  p->forget();
  EXPECT_TRUE(p->boost().terms().empty());
  EXPECT_TRUE(
      p->debug_text().starts_with("Parakeet { preprocessor: Session, encoder: Session, "
                                  "decoder: Session, vocab: [6 pieces], blank: 5, "
                                  "frame_bucket: 1, min_frames: 0, accelerator: Cpu, "
                                  "boost: "))
      << p->debug_text();
}

}  // namespace
}  // namespace lumra::asr
