#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "lumra/vad/listener.hpp"
#include "support.hpp"

namespace lumra::vad {
namespace {

using lumra::testing::TempDir;

constexpr std::size_t kRate = 16000;

std::size_t ms(double m) { return static_cast<std::size_t>(m * kRate / 1000); }

// Spoken sentences from the system voice, trimmed to their sound.
class Speech : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::vector<std::string> texts = {
        "the weather is lovely today and the sun is bright",
        "please send me the report before tomorrow morning",
        "we will meet at the station at noon",
        "the train leaves from platform seven",
        "thank you very much for your help",
        "my brother works in a large hospital",
        "bring an umbrella because it might rain",
    };
    TempDir dir;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const auto wav = (dir.path() / (std::to_string(i) + ".wav")).string();
      const auto raw = (dir.path() / (std::to_string(i) + ".raw")).string();
      ASSERT_EQ(lumra::testing::run({"espeak-ng", "-v", "en-us", "-s", "165", "-w", wav, texts[i]})
                    .exit_code,
                0);
      ASSERT_EQ(lumra::testing::run({"sox", wav, "-r", "16000", "-c", "1", "-t", "raw", "-e",
                                     "floating-point", "-b", "32", raw})
                    .exit_code,
                0);
      std::vector<float> x = testing::read_floats(raw);
      auto loud = [](float v) { return std::fabs(v) > 0.01f; };
      auto first = std::find_if(x.begin(), x.end(), loud);
      auto last = std::find_if(x.rbegin(), x.rend(), loud).base();
      ASSERT_LT(first, last);
      utterances_.emplace_back(first, last);
    }
  }
  static void TearDownTestSuite() { utterances_.clear(); }

  struct Track {
    std::vector<float> samples;
    std::vector<Span> speech;

    void silence(std::size_t n) { samples.resize(samples.size() + n, 0.0f); }
    void say(const std::vector<float>& u) {
      speech.push_back({samples.size(), samples.size() + u.size()});
      samples.insert(samples.end(), u.begin(), u.end());
    }
    // A faint noise floor over everything, and whole frames.
    void finish() {
      samples.resize((samples.size() / 512 + 1) * 512, 0.0f);
      std::mt19937 rng(3);
      std::normal_distribution<float> d(0.0f, 0.001f);
      for (float& v : samples) v += d(rng);
    }
  };

  static std::vector<Unit> listen(const Track& t) {
    auto l = Listener::create(Thresholds{}, kNormalCloseMs, kLongestUnitMs);
    EXPECT_TRUE(l) << l.error().message();
    std::vector<Unit> units;
    for (std::size_t i = 0; i + 512 <= t.samples.size(); i += 512) {
      auto out = l->push(std::span(t.samples).subspan(i, 512));
      EXPECT_TRUE(out);
      if (out && out->unit) units.push_back(std::move(*out->unit));
    }
    if (auto rest = l->segmenter().take_open()) units.push_back(std::move(*rest));
    return units;
  }

  static std::vector<std::vector<float>> utterances_;
};
std::vector<std::vector<float>> Speech::utterances_;

// A unit opens a little before its speech (pad and pre-roll) and closes after the
// silence rule: 300 ms to declare the end, then a little over 1 s of closing silence.
void expect_around(const Unit& u, Span speech, const char* what) {
  EXPECT_LE(u.start, speech.start + ms(50)) << what;
  EXPECT_GE(u.start + ms(300), speech.start) << what;
  EXPECT_GE(u.end(), speech.end + ms(1200)) << what;
  EXPECT_LE(u.end(), speech.end + ms(1800)) << what;
}

TEST_F(Speech, UnitsFollowTheSpokenSentences) {
  Track t;
  t.silence(ms(1500));
  for (int i = 0; i < 3; ++i) {
    std::vector<float> u = utterances_[i];
    if (i == 0) {
      for (float& v : u) v *= 0.1f;  // a quiet microphone is heard the same
    }
    t.say(u);
    t.silence(ms(2500));
  }
  t.finish();
  auto units = listen(t);
  ASSERT_EQ(units.size(), 3u);
  for (int i = 0; i < 3; ++i) expect_around(units[i], t.speech[i], "sentence");
}

TEST_F(Speech, ANonFiniteSampleIsHeardAsSilence) {
  for (const float bad : {std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN()}) {
    Track t;
    t.silence(ms(1500));
    for (int i = 0; i < 2; ++i) {
      t.say(utterances_[i]);
      t.silence(ms(2500));
    }
    t.finish();
    t.samples[t.speech[0].start + ms(300)] = bad;
    auto units = listen(t);
    ASSERT_EQ(units.size(), 2u) << bad;
    for (int i = 0; i < 2; ++i) expect_around(units[i], t.speech[i], "sentence");
    for (const Unit& u : units) {
      EXPECT_TRUE(std::all_of(u.samples.begin(), u.samples.end(),
                              [](float x) { return std::isfinite(x); }))
          << bad;
    }
  }
}

TEST_F(Speech, ShortPausesDoNotCut) {
  Track t;
  t.silence(ms(1000));
  t.say(utterances_[3]);
  t.silence(ms(500));
  t.say(utterances_[4]);
  t.silence(ms(2500));
  t.finish();
  auto units = listen(t);
  ASSERT_EQ(units.size(), 1u);
  expect_around(units[0], Span{t.speech[0].start, t.speech[1].end}, "two sentences");
}

TEST_F(Speech, LongSpeechIsCutAtItsBestPause) {
  // Seven sentences with pauses too short to close a unit; the longest pause of the
  // unit's later half is the one after the fourth sentence.
  Track t;
  t.silence(ms(1000));
  for (int i = 0; i < 7; ++i) {
    t.say(utterances_[i]);
    t.silence(ms(i == 3 ? 800 : 400));
  }
  t.silence(ms(2000));
  t.finish();
  auto units = listen(t);
  ASSERT_EQ(units.size(), 2u);
  const std::uint64_t cut = units[0].end();
  EXPECT_GT(cut, t.speech[3].end);
  EXPECT_LT(cut, t.speech[4].start);
  EXPECT_LE(units[0].samples.size(), 192000u);
  EXPECT_EQ(units[1].start, cut);
  EXPECT_LE(units[0].start, t.speech[0].start);
  EXPECT_GE(units[1].end(), t.speech[6].end + ms(1200));
}

TEST_F(Speech, PhonePathCutsMatchTheListenersUnits) {
  Track t;
  t.silence(ms(800));
  t.say(utterances_[5]);
  t.silence(ms(2500));
  t.say(utterances_[6]);
  t.silence(ms(2500));
  t.finish();
  const auto units = listen(t);
  auto cuts = listener_cuts()();
  ASSERT_TRUE(cuts) << cuts.error().message();
  std::vector<Span> spans;
  for (std::size_t i = 0; i + 512 <= t.samples.size(); i += 512) {
    auto r = (*cuts)->push(std::span(t.samples).subspan(i, 512));
    ASSERT_TRUE(r);
    if (*r) spans.push_back(**r);
  }
  ASSERT_EQ(spans.size(), units.size());
  for (std::size_t i = 0; i < spans.size(); ++i) {
    EXPECT_EQ(spans[i], (Span{units[i].start, units[i].end()}));
  }
  EXPECT_FALSE((*cuts)->open());
}

}  // namespace
}  // namespace lumra::vad
