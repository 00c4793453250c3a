// The own voice: the voice print's bytes, enrolment through a stand-in speaker encoder,
// and loading and speaking on a tiny model folder.

#include "lumra/speech/own_voice.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "lumra/testing/korean_voice.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::speech::own_voice {
namespace {

namespace fs = std::filesystem;
using lumra::testing::make_korean_voice;
using lumra::testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

// A print whose values are what the stand-in encoder answers: the samples it heard.
VoicePrint enrolled(const fs::path& folder, std::size_t samples = 120000) {
  auto p = enroll(folder, std::vector<float>(samples, 0.1f), 24000);
  EXPECT_TRUE(p.has_value()) << p.error().message();
  return std::move(p).value();
}

class OwnVoiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    folder_ = make_korean_voice(*dir_ / "own", {"encoder=true", "stop=40"});
  }
  static void TearDownTestSuite() { delete dir_; }
  static TempDir* dir_;
  static fs::path folder_;
};
TempDir* OwnVoiceTest::dir_ = nullptr;
fs::path OwnVoiceTest::folder_;

TEST_F(OwnVoiceTest, APrintIs4128BytesAndReadsBackTheSame) {
  const VoicePrint print = enrolled(folder_);
  const Bytes bytes = print.to_bytes();
  ASSERT_EQ(bytes.size(), 4128u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 7), (Bytes{'L', 'R', 'V', 'P', 0x01, 0x18, 'q'}));
  EXPECT_EQ(std::string(bytes.begin() + 6, bytes.begin() + 30), kModel);
  EXPECT_EQ(Bytes(bytes.begin() + 30, bytes.begin() + 32), (Bytes{0x00, 0x04}));
  const auto first =
      std::bit_cast<float>(std::uint32_t(bytes[32]) | std::uint32_t(bytes[33]) << 8 |
                           std::uint32_t(bytes[34]) << 16 | std::uint32_t(bytes[35]) << 24);
  EXPECT_EQ(first, 120000.f);
  auto back = VoicePrint::from_bytes(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(back->values(), print.values());
}

TEST_F(OwnVoiceTest, FromBytesRefusesWhatIsNotAPrintOfThisModel) {
  const Bytes good = enrolled(folder_).to_bytes();
  auto with = [&](auto change) {
    Bytes b = good;
    change(b);
    return b;
  };
  auto put_float = [](Bytes& b, std::size_t at, float v) {
    const auto raw = std::bit_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(raw >> (8 * i));
  };
  struct Case {
    const char* name;
    Bytes bytes;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"3 bytes", Bytes(good.begin(), good.begin() + 3), "not voice data"},
      {"other magic", with([](Bytes& b) { b[0] = 'X'; }), "not voice data"},
      {"magic alone", Bytes(good.begin(), good.begin() + 4), "too short"},
      {"version 2", with([](Bytes& b) { b[4] = 2; }), "a format this version does not read"},
      {"5 bytes", Bytes(good.begin(), good.begin() + 5), "too short"},
      {"cut identifier", Bytes(good.begin(), good.begin() + 20), "too short"},
      {"other identifier", with([](Bytes& b) { b[6] = 'Q'; }), "made for another model"},
      {"identifier of 23", with([](Bytes& b) { b[5] = 23; }), "made for another model"},
      {"no count", Bytes(good.begin(), good.begin() + 31), "too short"},
      {"4 127 bytes", Bytes(good.begin(), good.end() - 1), "of an unexpected size"},
      {"4 129 bytes", with([](Bytes& b) { b.push_back(0); }), "of an unexpected size"},
      {"count 1023", with([](Bytes& b) {
         b[30] = 0xFF;
         b[31] = 0x03;
       }),
       "of an unexpected size"},
      {"NaN first", with([&](Bytes& b) { put_float(b, 32, std::nanf("")); }), "not a voice"},
      {"infinity last", with([&](Bytes& b) { put_float(b, 4124, -INFINITY); }), "not a voice"},
  };
  for (const auto& c : cases) {
    auto r = VoicePrint::from_bytes(c.bytes);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), std::string("speech synthesis: voice data: ") + c.why) << c.name;
  }
  std::mt19937 rng(55);
  for (int round = 0; round < 500; ++round) {
    Bytes b = good;
    b.resize(rng() % 4200, 0);
    for (int i = 0; i < 3 && !b.empty(); ++i)
      b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
    (void)VoicePrint::from_bytes(b);  // answers, never reads out of bounds
  }
  EXPECT_FALSE(VoicePrint::from_bytes(Bytes(100'000, 'L')).has_value());
}

TEST_F(OwnVoiceTest, EnrolmentNeedsFiveSecondsAndHearsAtMostSixty) {
  struct Case {
    std::size_t samples;
    std::uint32_t rate;
    std::optional<float> heard;  // none: refused as too short
  };
  for (const auto& c : std::vector<Case>{{78400, 16000, std::nullopt},
                                         {80000, 16000, 120000.f},
                                         {119999, 24000, std::nullopt},
                                         {0, 16000, std::nullopt},
                                         {90 * 24000, 24000, 1440000.f},
                                         {90 * 16000, 16000, 1440000.f}}) {
    auto p = enroll(folder_, std::vector<float>(c.samples, 0.2f), c.rate);
    if (!c.heard) {
      ASSERT_FALSE(p.has_value()) << c.samples;
      EXPECT_EQ(p.error().message(), "speech synthesis: a voice needs at least 5 s of speech");
      continue;
    }
    ASSERT_TRUE(p.has_value()) << c.samples << ": " << p.error().message();
    ASSERT_EQ(p->values().size(), 1024u);
    EXPECT_EQ(p->values().front(), *c.heard);
  }
}

TEST_F(OwnVoiceTest, AnEncoderThatGivesNoSpeakerVectorIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"narrow",
       {"encoder=true", "encoder_width=1023"},
       "the speaker encoder gave no speaker vector"},
      {"infinite",
       {"encoder=true", "encoder_inf=true"},
       "the speaker encoder gave no speaker vector"},
      {"none", {}, "{}/speaker_encoder.onnx not found"},
  };
  for (const auto& c : cases) {
    const fs::path folder = make_korean_voice(*dir_ / c.name, c.args);
    auto p = enroll(folder, std::vector<float>(120000, 0.1f), 24000);
    ASSERT_FALSE(p.has_value()) << c.name;
    std::string want = c.message;
    if (auto at = want.find("{}"); at != std::string::npos) want.replace(at, 2, folder.string());
    EXPECT_EQ(p.error().message(), "speech synthesis: " + want);
  }
}

TEST_F(OwnVoiceTest, LoadsSpeaksAndMeasuresInBothLanguages) {
  EXPECT_TRUE(installed(folder_));
  const VoicePrint print = enrolled(folder_);
  for (bool korean : {true, false}) {
    auto voice = OwnVoice::load_on(folder_, print, korean, runtime::Cpu{});
    ASSERT_TRUE(voice.has_value()) << voice.error().message();
    EXPECT_EQ(voice->korean(), korean);
    EXPECT_EQ(voice->pace(), 0);
    std::size_t samples = 0;
    // "abc" has 3 ids: the talker stops after 40 - 14 = 26 frames.
    ASSERT_TRUE(voice->speak("abc", [&](Speech s) { samples += s.samples.size(); }).has_value());
    EXPECT_EQ(samples, 26u * 1920);
    ASSERT_TRUE(voice->measure().has_value());
    EXPECT_GT(voice->pace(), 0);
  }
}

TEST_F(OwnVoiceTest, LoadingNamesTheFirstMissingFile) {
  const VoicePrint print = enrolled(folder_);
  const fs::path folder = make_korean_voice(*dir_ / "no_merges", {R"(skip=["merges.txt"])"});
  EXPECT_FALSE(installed(folder));
  auto voice = OwnVoice::load_on(folder, print, true, runtime::Cpu{});
  ASSERT_FALSE(voice.has_value());
  EXPECT_EQ(voice.error().message(),
            "speech synthesis: merges.txt not found in " + folder.string());
}

}  // namespace
}  // namespace lumra::speech::own_voice
