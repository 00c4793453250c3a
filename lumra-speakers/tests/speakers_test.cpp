#include "lumra/speakers/speakers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "features.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/fixtures.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::speakers {
namespace {

using lumra::testing::TempDir;

std::filesystem::path model(const TempDir& dir, const std::string& kind,
                            const std::string& rows = "") {
  const auto out = dir / (kind + ".onnx");
  std::vector<std::string> args = {kind, out.string()};
  if (!rows.empty()) args.push_back("rows=" + rows);
  lumra::testing::run_python(
      std::filesystem::path(LUMRA_TEST_SOURCE_DIR) / "tests/fixtures/speaker_models.py", args);
  return out;
}

// Voices the table model tells apart: row T mod 5 of these (T = frames of the stretch).
constexpr const char* kRows = "[[1,0,0,0],[0,1,0,0],[0,0,1,0],[0.9,0.1,0,0],[0,0,0,1]]";
enum Row : std::size_t { VoiceA, VoiceB, VoiceC, NearA, VoiceD };

// About `seconds` of audio whose frame count picks the row.
std::vector<float> stretch(double seconds, std::size_t row) {
  std::size_t frames = 1 + static_cast<std::size_t>((seconds * 16000 - 400) / 160);
  while (frames % 5 != row) ++frames;
  std::vector<float> x(400 + 160 * (frames - 1));
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.1f * std::sin(0.05f * static_cast<float>(i));
  return x;
}

// The number of a call that must succeed.
std::optional<SpeakerNumber> ok(const std::expected<std::optional<SpeakerNumber>, Error>& got) {
  if (!got) {
    ADD_FAILURE() << got.error().message();
    return 0;
  }
  return *got;
}

class SpeakersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    table_ = model(*dir_, "table", kRows);
    sevens_ = model(*dir_, "sevens");
  }
  static void TearDownTestSuite() { delete dir_; }
  static TempDir* dir_;
  static std::filesystem::path table_, sevens_;
};
TempDir* SpeakersTest::dir_ = nullptr;
std::filesystem::path SpeakersTest::table_, SpeakersTest::sevens_;

TEST_F(SpeakersTest, MissingModelFiles) {
  for (const auto& path : {*dir_ / "absent.onnx", dir_->path()}) {
    auto speakers = Speakers::load(path, std::nullopt);
    ASSERT_FALSE(speakers);
    EXPECT_EQ(speakers.error().kind(), Error::Kind::Message);
    EXPECT_EQ(speakers.error().message(), "speaker model: " + path.string() + " not found");
  }
  lumra::testing::write_file(*dir_ / "garbage.onnx", "garbage");
  auto garbage = Embedder::load(*dir_ / "garbage.onnx");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind(), Error::Kind::Model);
  EXPECT_TRUE(garbage.error().message().starts_with("speaker model failed: "));
}

TEST_F(SpeakersTest, EmbeddingIsTheModelOutputAtUnitLength) {
  auto echo = Embedder::load(model(*dir_, "echo"));
  ASSERT_TRUE(echo) << echo.error().message();
  auto x = stretch(0.3, 1);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] += 0.05f * std::sin(0.31f * i * i / 1000.0f);
  auto got = echo->embed(x);
  ASSERT_TRUE(got && *got);
  // The model saw the features band after band: element (m, t) at m·T + t.
  const auto frames = features(x);
  const std::size_t count = frames.size() / kMelBands;
  std::vector<float> bands(frames.size());
  for (std::size_t t = 0; t < count; ++t) {
    for (std::size_t m = 0; m < kMelBands; ++m) bands[m * count + t] = frames[t * kMelBands + m];
  }
  EXPECT_EQ(**got, unit(bands));
  double length = 0;
  for (float v : **got) length += v * v;
  EXPECT_NEAR(length, 1.0, 1e-5);

  auto short_input = echo->embed(std::vector<float>(399, 0.1f));
  ASSERT_TRUE(short_input);
  EXPECT_FALSE(*short_input);

  auto zeros = Embedder::load(model(*dir_, "zeros"));
  ASSERT_TRUE(zeros);
  auto zero = zeros->embed(x);
  ASSERT_TRUE(zero && *zero);
  EXPECT_EQ(**zero, std::vector<float>(8, 0.0f));
}

TEST_F(SpeakersTest, ModelFailuresAreErrorsAndTheEmbedderStaysUsable) {
  auto bad_type = Embedder::load(model(*dir_, "int_embs"));
  ASSERT_TRUE(bad_type);
  auto typed = bad_type->embed(stretch(1, 0));
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().kind(), Error::Kind::Model);
  EXPECT_TRUE(typed.error().message().starts_with("speaker model failed: "));

  auto sevens = Embedder::load(sevens_);
  ASSERT_TRUE(sevens);
  auto failed = sevens->embed(std::vector<float>(400 + 160 * 5, 0.1f));  // 6 frames
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Error::Kind::Model);
  auto fine = sevens->embed(std::vector<float>(400 + 160 * 6, 0.1f));  // 7 frames
  ASSERT_TRUE(fine) << fine.error().message();
  EXPECT_EQ((*fine)->size(), 80u * 7);
}

TEST_F(SpeakersTest, ShortAudioNeverRunsTheModel) {
  // The model would fail on these lengths (frames·80 is no multiple of 7).
  auto speakers = Speakers::load(sevens_, std::nullopt);
  ASSERT_TRUE(speakers);
  const std::vector<float> half_second(8000, 0.1f), long_one(32000, 0.1f);
  EXPECT_EQ(ok(speakers->assign(half_second)), std::optional<SpeakerNumber>());
  EXPECT_EQ(ok(speakers->guess(long_one)), std::optional<SpeakerNumber>());  // nobody known yet
  EXPECT_EQ(speakers->differ(half_second, long_one), false);
  EXPECT_EQ(speakers->clusters().tick(), 0u);
  auto failed = speakers->assign(long_one);
  ASSERT_FALSE(failed);
  EXPECT_EQ(speakers->clusters().tick(), 0u);  // a failed embedding changes nothing
}

TEST_F(SpeakersTest, AssignGuessAndDiffer) {
  auto speakers = Speakers::load(table_, std::nullopt);
  ASSERT_TRUE(speakers) << speakers.error().message();
  EXPECT_EQ(ok(speakers->assign(stretch(1.0, VoiceA))), std::optional<SpeakerNumber>());
  EXPECT_EQ(speakers->clusters().tick(), 1u);
  EXPECT_EQ(ok(speakers->assign(stretch(1.6, VoiceA))), 1u);
  EXPECT_EQ(ok(speakers->assign(stretch(2.0, VoiceB))), 2u);
  EXPECT_EQ(ok(speakers->assign(stretch(2.0, NearA))), 1u);
  // Half a second joins the closest speaker however unlike, and changes nothing.
  const float seconds = speakers->clusters().seconds(0);
  EXPECT_EQ(ok(speakers->assign(stretch(0.5, VoiceC))), 2u);
  EXPECT_EQ(speakers->clusters().seconds(0), seconds);
  EXPECT_EQ(speakers->clusters().tick(), 4u);

  EXPECT_EQ(ok(speakers->guess(stretch(1.0, NearA))), 1u);
  EXPECT_EQ(ok(speakers->guess(stretch(1.0, VoiceC))), std::optional<SpeakerNumber>());
  EXPECT_EQ(ok(speakers->guess(stretch(0.5, VoiceA))), std::optional<SpeakerNumber>());

  EXPECT_EQ(speakers->differ(stretch(1, VoiceA), stretch(1, VoiceB)), true);
  EXPECT_EQ(speakers->differ(stretch(1, VoiceA), stretch(1, NearA)), false);
  EXPECT_EQ(speakers->differ(stretch(1, VoiceA), stretch(0.5, VoiceB)), false);
  EXPECT_TRUE(speakers->take_merges().empty());
}

TEST_F(SpeakersTest, ManualMergesKeepNumbers) {
  auto speakers = Speakers::load(table_, 0u);  // a count of 0 is no count
  ASSERT_TRUE(speakers);
  EXPECT_FALSE(speakers->clusters().fixed());
  ASSERT_EQ(ok(speakers->assign(stretch(2, VoiceA))), 1u);
  ASSERT_EQ(ok(speakers->assign(stretch(2, VoiceB))), 2u);
  ASSERT_EQ(ok(speakers->assign(stretch(2, VoiceC))), 3u);
  EXPECT_FALSE(speakers->merge(2, 2));
  EXPECT_FALSE(speakers->merge(0, 1));
  EXPECT_FALSE(speakers->merge(1, 4));
  EXPECT_TRUE(speakers->merge(3, 1));
  EXPECT_EQ(speakers->take_merges(), (std::vector<Merge>{{3, 1}}));
  EXPECT_FALSE(speakers->clusters().is_live(2));
  EXPECT_TRUE(speakers->ranked(3).empty());
  EXPECT_FALSE(speakers->merge(3, 2));
  EXPECT_EQ(speakers->ranked(1), (std::vector<SpeakerNumber>{2}));
  // The merged voice now belongs to speaker 1; a new one gets number 4, never 3.
  EXPECT_EQ(ok(speakers->assign(stretch(2, VoiceC))), 1u);
  EXPECT_EQ(ok(speakers->assign(stretch(2, VoiceD))), 4u);
}

TEST_F(SpeakersTest, AKnownCountRaisesTheThresholds) {
  auto speakers = Speakers::load(table_, 2u);
  ASSERT_TRUE(speakers);
  EXPECT_TRUE(speakers->clusters().fixed());
  EXPECT_EQ(speakers->clusters().limit(), 2u);
  EXPECT_EQ(speakers->clusters().threshold(), 0.5f);
  EXPECT_EQ(speakers->expected(), 2u);
  ASSERT_EQ(ok(speakers->assign(stretch(5, VoiceA))), 1u);
  ASSERT_EQ(ok(speakers->assign(stretch(5, VoiceB))), 2u);
  EXPECT_EQ(ok(speakers->assign(stretch(3, VoiceC))), 2u);  // no third speaker; equal: the later
  EXPECT_EQ(speakers->clusters().live(), 2u);
}

}  // namespace
}  // namespace lumra::speakers
