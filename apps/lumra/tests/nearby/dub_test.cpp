#include "nearby/dub.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "lumra/testing/eventually.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "nearby/shared.hpp"

namespace lumra::nearby {
namespace {

std::int16_t sample_at(const std::string& wav, std::size_t i) {
  std::int16_t v = 0;
  std::memcpy(&v, wav.data() + 44 + 2 * i, 2);
  return v;
}

std::uint32_t u32_at(const std::string& wav, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, wav.data() + at, 4);
  return v;
}

TEST(Wav, HeaderSamplesAndTheTwentySecondCut) {
  const std::string empty = dub::wav({});
  ASSERT_EQ(empty.size(), 44u);
  EXPECT_EQ(empty.substr(0, 4), "RIFF");
  EXPECT_EQ(u32_at(empty, 4), 36u);
  EXPECT_EQ(empty.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(empty, 24), 16000u);
  EXPECT_EQ(u32_at(empty, 28), 32000u);
  EXPECT_EQ(empty.substr(36, 4), "data");

  const float in[] = {1.5f, -1.5f, 0.5f, -0.5f, 0.0f, 1.0f};
  const std::string w = dub::wav(in);
  const std::int16_t want[] = {32767, -32767, 16384, -16384, 0, 32767};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(sample_at(w, i), want[i]) << i;

  const std::vector<float> long_speech(30 * 16000, 0.1f);
  const std::string cut = dub::wav(long_speech);
  EXPECT_EQ(cut.size(), 44u + 2 * 320000);
  EXPECT_EQ(u32_at(cut, 40), 2u * 320000);
}

TEST(Wav, ValidSixteenKilohertzMonoForSoxi) {
  if (testing::find_program("soxi").empty()) GTEST_SKIP() << "soxi is not installed";
  testing::TempDir dir;
  struct Case {
    std::uint32_t rate;
    std::size_t samples;
    const char* duration;  // at 16 kHz
  } cases[] = {{48000, 48000, "00:00:01.00"},
               {24000, 36000, "00:00:01.50"},
               {16000, 8000, "00:00:00.50"},
               {22050, 22050 * 40, "00:00:20.00"}};
  for (const auto& c : cases) {
    std::vector<float> speech(c.samples);
    for (std::size_t i = 0; i < speech.size(); ++i) speech[i] = 0.3f * std::sin(0.05f * i);
    std::vector<float> at16 = c.rate == 16000 ? speech : dub::resample(speech, c.rate);
    const auto file = dir.path() / ("clip" + std::to_string(c.rate) + ".wav");
    testing::write_file(file, dub::wav(at16));
    auto info = [&](const char* flag) {
      auto r = testing::run({"soxi", flag, file.string()});
      EXPECT_TRUE(r.ok()) << r.err;
      return r.out.substr(0, r.out.find('\n'));
    };
    EXPECT_EQ(info("-r"), "16000");
    EXPECT_EQ(info("-c"), "1");
    EXPECT_EQ(info("-b"), "16");
    EXPECT_EQ(info("-e"), "Signed Integer PCM");
    EXPECT_EQ(info("-d"), c.duration) << c.rate;
  }
}

TEST(Resample, LinearToSixteenKilohertz) {
  std::vector<float> x(48000);
  EXPECT_EQ(dub::resample(x, 48000).size(), 16000u);
  EXPECT_EQ(dub::wav(dub::resample(x, 48000)).size(), 32044u);
  EXPECT_EQ(dub::resample(std::vector<float>(24000), 24000).size(), 16000u);
  EXPECT_EQ(dub::resample(std::vector<float>(22050), 22050).size(), 16000u);
  const float ramp[] = {0, 1, 2, 3};
  const std::vector<float> up = dub::resample(ramp, 8000);  // twice as many, halfway points
  ASSERT_EQ(up.size(), 8u);
  EXPECT_FLOAT_EQ(up[1], 0.5f);
  EXPECT_FLOAT_EQ(up[6], 3.0f);
  EXPECT_FLOAT_EQ(up[7], 3.0f);  // the last sample is held
}

TEST(Thin, TheTwoNewestOfEachLanguageInOrder) {
  std::deque<Job> q;
  for (std::uint64_t i = 1; i <= 5; ++i) q.push_back({"ko", "ko", i});
  q.push_back({"ja", "ja", 6});
  q.push_back({"ja", "ja", 7});
  q.push_back({"ko", "ko", 8});
  dub::thin(q);
  std::vector<std::uint64_t> lines;
  for (const Job& j : q) lines.push_back(j.line);
  EXPECT_EQ(lines, (std::vector<std::uint64_t>{5, 6, 7, 8}));
}

// Speaks by script; each render waits until the test lets it go.
class ScriptedVoice final : public Voice {
 public:
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    int allowed = 0;
    std::vector<std::string> rendered;
  };
  explicit ScriptedVoice(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  std::optional<Speech> render(std::string_view text, std::string_view lang) override {
    std::unique_lock lk(gate_->mu);
    gate_->rendered.push_back(std::string(lang) + ":" + std::string(text));
    gate_->cv.notify_all();
    gate_->cv.wait(lk, [&] { return gate_->allowed > 0; });
    --gate_->allowed;
    if (text == "silent") return std::nullopt;
    if (text == "no rate") return Speech{std::vector<float>(8000, 0.25f), 0};
    return Speech{std::vector<float>(24000, 0.25f), 24000};
  }

 private:
  std::shared_ptr<Gate> gate_;
};

class VoiceThread : public ::testing::Test {
 protected:
  void SetUp() override {
    auto talk = std::make_unique<Talk>(PairPack{"en-ko", "en", "ko"},
                                       std::vector<std::string>{"ko", "ja"}, 10);
    shared = std::make_shared<Shared>("s", "h", Labels::or_english({}), default_look(),
                                      std::make_shared<std::atomic<bool>>(false), std::move(talk),
                                      base::real_clock());
    for (std::uint64_t i = 1; i <= 6; ++i) {
      shared->talk->feed(Json{{"kind", "line"},
                              {"id", i},
                              {"source", "s"},
                              {"target", "t"},
                              {"lang", {{"source", "en"}, {"target", "ko"}}}});
    }
    jobs =
        dub::start([gate = gate] { return std::make_unique<ScriptedVoice>(gate); }, shared, crew);
  }
  void TearDown() override {
    // A failed test must not leave the thread waiting in a render.
    let(1000);
    jobs = {};
  }
  void let(int n) {
    std::lock_guard lk(gate->mu);
    gate->allowed += n;
    gate->cv.notify_all();
  }
  std::size_t rendered() {
    std::lock_guard lk(gate->mu);
    return gate->rendered.size();
  }
  void send(const char* lang, std::uint64_t line, const char* text = "t") {
    ASSERT_TRUE(jobs.send(Job{text, lang, line}));
  }

  std::shared_ptr<ScriptedVoice::Gate> gate = std::make_shared<ScriptedVoice::Gate>();
  std::shared_ptr<Shared> shared;
  base::Crew crew;
  base::Sender<Job> jobs;
};

TEST_F(VoiceThread, JobsThatArriveDuringARenderAreThinnedPerLanguage) {
  send("ko", 1);
  ASSERT_TRUE(testing::eventually([&] { return rendered() == 1; }));
  for (std::uint64_t i = 2; i <= 6; ++i) send("ko", i);
  send("ja", 2);
  send("ja", 3);
  send("ja", 4);
  let(100);
  jobs = {};
  ASSERT_TRUE(testing::eventually([&] { return crew.running() == 0; }));
  EXPECT_EQ(gate->rendered, (std::vector<std::string>{"ko:t", "ko:t", "ko:t", "ja:t", "ja:t"}));
  // Clips are 16 kHz: a second of 24 kHz speech gives 16000 samples.
  Json seen = *shared->talk->captions("k", "ko", std::nullopt, true, "10.0.0.2");
  auto clip = shared->talk->clip("k", "ko", 6);
  ASSERT_TRUE(clip);
  EXPECT_EQ((*clip)->size(), 44u + 2 * 16000);
  EXPECT_TRUE(shared->talk->clip("k", "ko", 5));
  EXPECT_FALSE(shared->talk->clip("k", "ko", 2));
  EXPECT_TRUE(shared->talk->clip("k", "ja", 4));
  EXPECT_FALSE(shared->talk->clip("k", "ja", 2));
  EXPECT_TRUE(seen["lines"][5].contains("audio"));
}

// A voice that states no rate speaks at 16 kHz: its samples go into the clip unchanged.
TEST_F(VoiceThread, SpeechWithoutARateIsNotResampled) {
  send("ko", 1, "no rate");
  send("ko", 2);
  let(2);
  // Asking keeps the listener who fetches the clips live.
  ASSERT_TRUE(testing::eventually([&] {
    (void)shared->talk->captions("k", "ko", std::nullopt, true, "10.0.0.2");
    return shared->talk->clip("k", "ko", 2).has_value();
  }));
  auto clip = shared->talk->clip("k", "ko", 1);
  ASSERT_TRUE(clip);
  ASSERT_EQ((*clip)->size(), 44u + 2 * 8000);
  EXPECT_EQ(sample_at(**clip, 0), 8192);
  EXPECT_EQ(sample_at(**clip, 7999), 8192);
}

TEST_F(VoiceThread, NoSpeechGivesNoClipAndAStoppedSharingEndsTheThread) {
  send("ko", 1, "silent");
  let(1);
  send("ko", 2);
  ASSERT_TRUE(testing::eventually([&] { return rendered() == 2; }));
  shared->open.store(false);  // the sharing stops while line 2 renders
  let(1);
  ASSERT_TRUE(testing::eventually([&] { return crew.running() == 0; }));
  (void)shared->talk->captions("k", "ko", std::nullopt, false, "10.0.0.2");
  EXPECT_FALSE(shared->talk->clip("k", "ko", 1));
  EXPECT_FALSE(shared->talk->clip("k", "ko", 2));
  EXPECT_FALSE(jobs.send(Job{"t", "ko", 3}));  // nobody reads any more
}

}  // namespace
}  // namespace lumra::nearby
