// The system voices: matching and ordering against a scripted synthesizer, the time
// limits on a manual clock, the copying of buffers, and eSpeak NG itself.

#include "lumra/speech/system_voice.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <random>
#include <stdexcept>
#include <thread>

#include "fakes.hpp"
#include "lumra/testing/eventually.hpp"

namespace lumra::speech {
namespace {

namespace pv = platform::voices;
using platform::audio::SampleFormat;

std::vector<std::string> names(const std::vector<pv::Voice>& voices) {
  std::vector<std::string> out;
  for (const auto& v : voices) out.push_back(v.name);
  return out;
}

double rms(const std::vector<float>& v) {
  double s = 0;
  for (float x : v) s += double(x) * x;
  return v.empty() ? 0 : std::sqrt(s / double(v.size()));
}

TEST(SystemVoice, SpeaksMatchesTheTagOrANarrowerOne) {
  struct Case {
    const char* voice;
    const char* wanted;
    bool speaks;
  };
  for (const Case c :
       {Case{"en-US", "en", true}, Case{"en_GB", "en", true}, Case{"en-US", "en-us", true},
        Case{"en-US", "en-US", true}, Case{"en", "en-US", false}, Case{"eng", "en", false},
        Case{"zh-TW", "zh", true}, Case{"zh-CN", "zh-tw", false}, Case{"EN", "en", true}}) {
    EXPECT_EQ(system_voice::speaks(c.voice, c.wanted), c.speaks) << c.voice << " / " << c.wanted;
  }
}

TEST(SystemVoice, MatchingKeepsTheBestOfEachNameAndThePickFirst) {
  auto synth = std::make_shared<fakes::Synthesizer>();
  synth->list = {
      fakes::system_voice("Tingting", {"zh-CN"}),
      fakes::system_voice("Meijia", {"zh-TW"}, pv::Gender::Female),
      fakes::system_voice("Albert", {"zh-CN"}, pv::Gender::Male, pv::Quality::Default,
                          pv::kNovelty),
      fakes::system_voice("Mine", {"zh-CN"}, pv::Gender::Male, pv::Quality::Default,
                          pv::kPersonalVoice),
      fakes::system_voice("Lili", {"zh-CN"}),
      fakes::system_voice("Tingting", {"zh-CN"}, pv::Gender::Female, pv::Quality::Enhanced),
      fakes::system_voice("Karen", {"en-AU"}),
  };
  synth->defaults["zh"] = "id:Lili";
  SystemVoices voices(synth);
  EXPECT_EQ(names(voices.matching("zh")), (std::vector<std::string>{"Tingting", "Lili", "Meijia"}));
  EXPECT_EQ(voices.matching("zh").front().quality, pv::Quality::Enhanced);
  EXPECT_EQ(names(voices.matching("zh-TW")), (std::vector<std::string>{"Meijia"}));
  EXPECT_EQ(names(voices.matching("ko")), (std::vector<std::string>{}));
  const auto entries = voices.voices("zh");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (VoiceEntry{"Tingting", Gender::Female}));
  EXPECT_EQ(entries[1], (VoiceEntry{"Lili", std::nullopt}));
}

TEST(SystemVoice, TheWantedVoiceTheRateAndTheText) {
  auto synth = std::make_shared<fakes::Synthesizer>();
  synth->list = {fakes::system_voice("Daniel", {"en-GB"}),
                 fakes::system_voice("Samantha", {"en-US"}),
                 fakes::system_voice("Monica", {"es-ES"})};
  SystemVoices voices(synth);
  struct Case {
    std::optional<std::string> wanted;
    double speed;
    const char* voice;
    float rate;
  };
  for (const Case& c :
       {Case{"Samantha", 1.0, "id:Samantha", 175}, Case{"Nobody", 1.0, "id:Daniel", 175},
        Case{"Monica", 1.0, "id:Daniel", 175},  // not a voice of the tag
        Case{std::nullopt, 0.2, "id:Daniel", 87.5f}, Case{std::nullopt, 2.0, "id:Daniel", 350},
        Case{std::nullopt, 5.0, "id:Daniel", 450},  // the synthesizer's most
        Case{std::nullopt, std::nan(""), "id:Daniel", 175}}) {
    auto speech = voices.synthesize("Hello", "en", c.wanted, c.speed);
    ASSERT_TRUE(speech.has_value());
    EXPECT_EQ(speech->rate, 22050u);
    EXPECT_EQ(speech->samples.size(), 500u);
    EXPECT_FLOAT_EQ(speech->samples[0], 0.25f);
    const auto u = synth->utterances().back();
    EXPECT_EQ(u.voice, c.voice) << c.wanted.value_or("-");
    EXPECT_FLOAT_EQ(u.rate, c.rate) << c.speed;
  }
  // A long text goes to the synthesizer whole.
  const std::string long_text(100'000, 'a');
  ASSERT_TRUE(voices.synthesize(long_text, "en", std::nullopt, 1.0).has_value());
  EXPECT_EQ(synth->utterances().back().text, long_text);

  auto none = voices.synthesize("안녕하세요", "ko", std::nullopt, 1.0);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "no installed voice speaks ko");
  EXPECT_EQ(none.error().kind(), Error::Kind::NoVoice);
}

class SystemVoiceTimes : public ::testing::Test {
 protected:
  SystemVoiceTimes() {
    synth_->list = {fakes::system_voice("Daniel", {"en-GB"})};
    synth_->respond = [](const pv::Utterance&, const pv::BufferCallback&) {};  // silent
  }

  // Renders on a thread of its own while the test moves the clock.
  std::future<std::expected<Speech, Error>> render() {
    return std::async(std::launch::async,
                      [this] { return voices_.synthesize("Hello", "en", std::nullopt, 1); });
  }

  static void give(const pv::BufferCallback& buffer, std::size_t n) {
    std::vector<std::int16_t> samples(n, -32768);
    buffer(pv::Buffer{true, 16000.9, SampleFormat::I16, static_cast<std::uint32_t>(n), 1,
                      samples.data()});
  }

  base::ManualClock clock_;
  std::shared_ptr<fakes::Synthesizer> synth_ = std::make_shared<fakes::Synthesizer>();
  SystemVoices voices_{synth_, clock_};
};

TEST_F(SystemVoiceTimes, AVoiceThatNeverAnswersIsStoppedAfterTenSeconds) {
  auto result = render();
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(std::chrono::milliseconds(9999));
  ASSERT_TRUE(clock_.wait_until_woken());
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  clock_.advance(std::chrono::milliseconds(1));
  auto speech = result.get();
  ASSERT_FALSE(speech.has_value());
  EXPECT_EQ(speech.error().message(), "speech synthesis: the voice did not answer");
  EXPECT_EQ(synth_->stops(), 1);
}

TEST_F(SystemVoiceTimes, AudioThatStopsEarlyIsKeptAndTheVoiceStopped) {
  synth_->respond = [](const pv::Utterance&, const pv::BufferCallback& buffer) {
    give(buffer, 300);
  };
  auto result = render();
  // The first wait may be the one the piece ends at once; move on until the piece
  // after it has waited its ten seconds.
  for (int turns = 0; result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready;
       ++turns) {
    ASSERT_LT(turns, 1000);
    if (clock_.wait_for_sleepers(1, std::chrono::milliseconds(50)))
      clock_.advance(std::chrono::seconds(10));
  }
  auto speech = result.get();
  ASSERT_TRUE(speech.has_value());
  EXPECT_EQ(speech->samples.size(), 300u);
  EXPECT_EQ(speech->rate, 16000u);  // the buffer's rate, truncated
  EXPECT_FLOAT_EQ(speech->samples[0], -1.0f);
  EXPECT_EQ(synth_->stops(), 1);
}

TEST_F(SystemVoiceTimes, AVoiceThatKeepsTalkingIsCutAfterAMinute) {
  auto result = render();
  ASSERT_TRUE(testing::eventually([&] { return synth_->last() != nullptr; }));
  int pieces = 0;
  while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
         pieces < 20) {
    give(synth_->last(), 100);
    ++pieces;
    ASSERT_TRUE(clock_.wait_for_sleepers(1));
    clock_.advance(std::chrono::seconds(9));
    ASSERT_TRUE(clock_.wait_until_woken());
    (void)result.wait_for(std::chrono::milliseconds(20));
  }
  auto speech = result.get();
  ASSERT_TRUE(speech.has_value());
  EXPECT_LE(pieces, 8);
  EXPECT_EQ(speech->samples.size(), 100u * pieces);
  EXPECT_EQ(synth_->stops(), 1);
}

TEST_F(SystemVoiceTimes, AnEndWithoutAudioIsAFailure) {
  synth_->respond = [](const pv::Utterance&, const pv::BufferCallback& buffer) {
    buffer(pv::Buffer{false, 22050, SampleFormat::I16, 10, 1, nullptr});  // not PCM
    buffer(pv::Buffer{});
  };
  auto speech = voices_.synthesize("Hello", "en", std::nullopt, 1);
  ASSERT_FALSE(speech.has_value());
  EXPECT_EQ(speech.error().message(), "speech synthesis: the voice gave no audio");
}

TEST(SystemVoice, CopyOutReadsTheFirstChannel) {
  const std::int16_t ints[] = {-32768, 5, 16384, 7, 0, 9};
  const float floats[] = {0.5f, -1, 0.25f, -1};
  const double doubles[] = {0.5, 0.5};
  struct Case {
    pv::Buffer buffer;
    std::optional<std::vector<float>> want;
  };
  for (const Case& c : {
           Case{{true, 24000.7, SampleFormat::I16, 3, 2, ints}, std::vector<float>{-1, 0.5f, 0}},
           Case{{true, 24000, SampleFormat::I16, 2, 0, ints}, std::vector<float>{-1, 5 / 32768.f}},
           Case{{true, 24000, SampleFormat::F32, 2, 2, floats}, std::vector<float>{0.5f, 0.25f}},
           Case{{true, 24000, SampleFormat::F64, 2, 1, doubles}, std::nullopt},
           Case{{true, 24000, SampleFormat::I16, 0, 1, ints}, std::nullopt},
           Case{{false, 24000, SampleFormat::I16, 3, 1, ints}, std::nullopt},
           Case{{true, 24000, SampleFormat::I16, 3, 1, nullptr}, std::nullopt},
       }) {
    auto piece = system_voice::copy_out(c.buffer);
    ASSERT_EQ(piece.has_value(), c.want.has_value());
    if (!piece) continue;
    EXPECT_EQ(piece->samples, *c.want);
    EXPECT_EQ(piece->rate, 24000u);
  }
}

TEST(SystemVoice, CopyOutOfRandomAndLargeBuffers) {
  std::mt19937 rng(53);
  std::vector<std::int16_t> data(3 * 40'000);
  for (auto& v : data) v = static_cast<std::int16_t>(rng());
  for (int round = 0; round < 500; ++round) {
    const std::uint32_t stride = rng() % 4;
    const std::uint32_t frames = rng() % (40'000 / 4 + 1);
    const auto format = rng() % 3 == 0 ? SampleFormat::F32 : SampleFormat::I16;
    pv::Buffer b{rng() % 8 != 0, static_cast<double>(rng() % 96000), format, frames, stride,
                 data.data()};
    auto piece = system_voice::copy_out(b);
    if (!piece) continue;
    ASSERT_EQ(piece->samples.size(), frames);
    if (format == SampleFormat::I16) {
      for (float v : piece->samples) ASSERT_TRUE(v >= -1 && v < 1);
    }
  }
  // 100 KB of samples in one buffer.
  pv::Buffer big{true, 22050, SampleFormat::I16, 50'000, 1, data.data()};
  auto piece = system_voice::copy_out(big);
  ASSERT_TRUE(piece.has_value());
  EXPECT_EQ(piece->samples.size(), 50'000u);
  EXPECT_FLOAT_EQ(piece->samples[49'999], data[49'999] / 32768.0f);
}

// eSpeak NG, as installed.
TEST(Espeak, VoicesOfTheLanguagesWeReadRender) {
  auto voices = system_voices();
  struct Case {
    const char* tag;
    const char* text;
  };
  for (const Case c :
       {Case{"en", "The meeting starts at nine tomorrow."},
        Case{"es", "La reunión empieza mañana a las nueve."},
        Case{"ko", "회의는 내일 아홉 시에 시작합니다."},
        Case{"ja", "かいぎは あした くじに はじまります。"}, Case{"zh", "会议明天九点开始。"}}) {
    const auto matching = voices->matching(c.tag);
    ASSERT_FALSE(matching.empty()) << c.tag;
    for (const auto& v : matching) EXPECT_FALSE(v.identifier.starts_with("mb/")) << v.identifier;
    auto speech = voices->synthesize(c.text, c.tag, std::nullopt, 1.0);
    ASSERT_TRUE(speech.has_value()) << c.tag << ": " << speech.error().message();
    EXPECT_EQ(speech->rate, 22050u);
    const double seconds = double(speech->samples.size()) / speech->rate;
    EXPECT_GT(seconds, 0.5) << c.tag;
    EXPECT_LT(seconds, 10) << c.tag;
    EXPECT_GT(rms(speech->samples), 0.02) << c.tag;
    for (float v : speech->samples) ASSERT_LE(std::abs(v), 1.0f);
  }
}

TEST(Espeak, NamedVoicesGendersAndSpeed) {
  auto voices = system_voices();
  const auto en = voices->voices("en");
  ASSERT_GE(en.size(), 2u);
  // Every MBROLA voice is left out, whatever its name.
  for (const auto& [name, gender] : en) EXPECT_EQ(name.find("mbrola"), std::string::npos) << name;
  const std::string second = en[1].first;
  auto named = voices->synthesize("Good morning", "en", second, 1.0);
  auto plain = voices->synthesize("Good morning", "en", std::nullopt, 1.0);
  auto fast = voices->synthesize("Good morning", "en", std::nullopt, 2.0);
  auto slowest = voices->synthesize("Good morning", "en", std::nullopt, 0.5);
  auto slower = voices->synthesize("Good morning", "en", std::nullopt, 0.1);
  ASSERT_TRUE(named && plain && fast && slowest && slower);
  EXPECT_LT(fast->samples.size(), plain->samples.size() * 3 / 4);
  // Held at half speed (the library's pauses vary by a few samples).
  EXPECT_NEAR(double(slower->samples.size()), double(slowest->samples.size()),
              slowest->samples.size() / 100.0);
  EXPECT_GT(slowest->samples.size(), plain->samples.size() * 3 / 2);
  EXPECT_NE(named->samples, plain->samples);
  EXPECT_TRUE(voices->matching("xx").empty());
}

// The synthesizer itself: a callback that throws ends its utterance, not the program, and
// writes from two threads take turns.
TEST(Espeak, AThrowingCallbackAndWritesFromTwoThreads) {
  auto synth = pv::espeak_synthesizer();
  const auto id = synth->default_voice("en");
  ASSERT_TRUE(id);
  const pv::Utterance u{"One two three four five.", *id, synth->rates().normal};

  std::atomic<int> thrown{0};
  ASSERT_TRUE(synth->write(u, [&](const pv::Buffer&) {
    ++thrown;
    throw std::runtime_error("no room");
  }));
  ASSERT_TRUE(testing::eventually([&] { return thrown.load() > 0; }));

  std::atomic<int> ends{0};
  auto count_ends = [&](const pv::Buffer& b) {
    if (b.frame_length == 0) ++ends;
  };
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < 2; ++t)
      writers.emplace_back([&] {
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(synth->write(u, count_ends));
      });
  }
  // Any earlier utterance may have been stopped; the last one renders whole.
  std::atomic<std::size_t> frames{0};
  std::atomic<bool> ended{false};
  ASSERT_TRUE(synth->write(u, [&](const pv::Buffer& b) {
    frames += b.frame_length;
    if (b.frame_length == 0) ended = true;
  }));
  ASSERT_TRUE(testing::eventually([&] { return ended.load(); }));
  EXPECT_EQ(thrown.load(), 1);
  EXPECT_GT(frames.load(), 22050u);
}

}  // namespace
}  // namespace lumra::speech
