// Playback through a real PulseAudio daemon that each test starts privately: two null
// sinks stand for earphones and loudspeakers, and what reaches each is recorded from its
// monitor through the platform's own capture.

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <numbers>

#include "lumra/base/text.hpp"
#include "lumra/platform/audio.hpp"
#include "lumra/speech/play.hpp"
#include "lumra/testing/env.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/pulse.hpp"

namespace lumra::speech {
namespace {

namespace pa = platform::audio;
using namespace std::chrono_literals;
using testing::eventually;

constexpr const char* kPhones =
    "module-null-sink sink_name=phones rate=48000 channels=2 format=float32le "
    "sink_properties=device.description=Earphones";
constexpr std::uint32_t kRecordRate = 48000;
constexpr float kLoud = 0.05f;

Speech tone(double seconds, std::uint32_t rate = 24000, float amplitude = 0.5f) {
  Speech s{std::vector<float>(static_cast<std::size_t>(seconds * rate)), rate};
  for (std::size_t i = 0; i < s.samples.size(); ++i)
    s.samples[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * i / rate));
  return s;
}

// What a sink plays, recorded from its monitor.
class Monitor {
 public:
  Monitor(pa::Host& host, const std::string& sink) {
    auto devices = host.devices();
    if (!devices) throw std::runtime_error(devices.error().message);
    for (const auto& d : *devices) {
      if (d.id != sink) continue;
      auto s = host.build_input_stream(
          d, true, pa::StreamConfig{1, kRecordRate, pa::SampleFormat::F32},
          [this](const pa::Samples& x) {
            std::lock_guard lk(mu_);
            const auto* f = static_cast<const float*>(x.data);
            samples_.insert(samples_.end(), f, f + x.count);
          },
          [](const pa::AudioError&) {});
      if (!s || !(*s)->play()) throw std::runtime_error("cannot record " + sink);
      stream_ = std::move(*s);
      return;
    }
    throw std::runtime_error("no sink " + sink);
  }

  // Samples louder than a whisper, and their level.
  std::size_t loud() const {
    std::lock_guard lk(mu_);
    return static_cast<std::size_t>(std::count_if(samples_.begin(), samples_.end(),
                                                  [](float v) { return std::abs(v) > kLoud; }));
  }
  double loud_rms() const {
    std::lock_guard lk(mu_);
    double sum = 0;
    std::size_t n = 0;
    // Whole periods of the tone around its loud part.
    auto first =
        std::find_if(samples_.begin(), samples_.end(), [](float v) { return std::abs(v) > kLoud; });
    auto last = std::find_if(samples_.rbegin(), samples_.rend(),
                             [](float v) { return std::abs(v) > kLoud; });
    for (auto it = first; it < last.base(); ++it, ++n) sum += double(*it) * *it;
    return n ? std::sqrt(sum / double(n)) : 0;
  }

 private:
  mutable std::mutex mu_;
  std::vector<float> samples_;
  std::unique_ptr<pa::Stream> stream_;  // last: stopped first
};

class PlayPulseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::PulseDaemon::available() || testing::find_program("pactl").empty())
      GTEST_SKIP() << "no pulseaudio or pactl program: real playback not tested";
    ASSERT_NO_THROW(daemon_.emplace(
        "load-module module-null-sink sink_name=speakers rate=44100 channels=2 format=s16le "
        "sink_properties=device.description=Speakers\n"));
    env_.emplace("PULSE_SERVER", daemon_->server().c_str());
    phones_module_ = load_phones();
    ASSERT_EQ(pactl({"set-default-sink", "phones"}), 0);
    host_ = pa::make_pulse_host();
  }

  void TearDown() override {
    if (HasFailure() && daemon_)
      std::fprintf(stderr, "--- daemon log ---\n%s", daemon_->log().c_str());
  }

  int pactl(const std::vector<std::string>& args) {
    std::vector<std::string> all{testing::find_program("pactl").string()};
    all.insert(all.end(), args.begin(), args.end());
    return testing::run(all, env()).exit_code;
  }

  testing::RunOptions env() const {
    testing::RunOptions options;
    options.env = {"PULSE_SERVER=" + daemon_->server()};
    return options;
  }

  std::string load_phones() {
    std::vector<std::string> all{testing::find_program("pactl").string(), "load-module"};
    std::string args = kPhones;
    for (std::size_t at = 0, next; at < args.size(); at = next + 1) {
      next = args.find(' ', at);
      if (next == std::string::npos) next = args.size();
      all.push_back(args.substr(at, next - at));
    }
    auto r = testing::run(all, env());
    EXPECT_TRUE(r.ok()) << r.err;
    return std::string(base::text::trim(r.out));
  }

  std::optional<testing::PulseDaemon> daemon_;
  std::optional<testing::ScopedEnv> env_;
  std::string phones_module_;
  std::shared_ptr<pa::Host> host_;
};

TEST_F(PlayPulseTest, SpeechOnTheNamedSinkArrivesWithItsLengthAndLevel) {
  Monitor speakers(*host_, "speakers");
  Monitor phones(*host_, "phones");
  auto out = Output::open_with("speakers", nullptr, host_);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  ASSERT_TRUE(out->queue(tone(1.0)));
  out->finish();
  // A 440 Hz tone of amplitude 0.5 is above 0.05 for 94 % of its samples.
  ASSERT_TRUE(eventually([&] { return speakers.loud() >= 0.9 * 0.94 * kRecordRate; }, 30s));
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(speakers.loud(), 1.1 * 0.94 * kRecordRate);
  EXPECT_NEAR(speakers.loud_rms(), 0.5 / std::sqrt(2.0), 0.04);
  EXPECT_EQ(phones.loud(), 0u);
}

TEST_F(PlayPulseTest, UnpluggedEarphonesHoldSpeechUntilTheyAreBack) {
  auto hold = std::make_shared<OutputHold>();
  auto out = Output::open_with(std::nullopt, hold, host_);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  Monitor speakers(*host_, "speakers");
  {
    Monitor phones(*host_, "phones");
    ASSERT_TRUE(out->queue(tone(4.0)));
    ASSERT_TRUE(eventually([&] { return phones.loud() > 0.2 * kRecordRate; }, 30s));
    ASSERT_EQ(pactl({"unload-module", phones_module_}), 0);
    out->finish();  // the rest of the caption is held back, not played aloud
  }
  EXPECT_EQ(hold->held(), "Speakers");
  EXPECT_FALSE(out->queue(tone(0.5)));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(speakers.loud(), 0u);

  phones_module_ = load_phones();
  Monitor phones(*host_, "phones");
  ASSERT_TRUE(out->queue(tone(0.5)));
  EXPECT_EQ(hold->held(), std::nullopt);
  out->finish();
  ASSERT_TRUE(eventually([&] { return phones.loud() >= 0.9 * 0.94 * 0.5 * kRecordRate; }, 30s));
  EXPECT_EQ(speakers.loud(), 0u);
}

TEST_F(PlayPulseTest, ANewDefaultMovesAPlayerButNeverANamedOne) {
  struct Case {
    std::optional<std::string> wanted;
    const char* sink;
  };
  for (const Case& c : {Case{std::nullopt, "speakers"}, Case{"Earphones", "phones"}}) {
    ASSERT_EQ(pactl({"set-default-sink", "phones"}), 0);
    auto player = Player::open(c.wanted, host_);
    ASSERT_TRUE(player.has_value()) << player.error().message();
    ASSERT_EQ(pactl({"set-default-sink", "speakers"}), 0);
    Monitor speakers(*host_, "speakers");
    Monitor phones(*host_, "phones");
    ASSERT_TRUE(player->queue(tone(0.5)));
    player->finish();
    Monitor& heard = std::string(c.sink) == "phones" ? phones : speakers;
    Monitor& quiet = std::string(c.sink) == "phones" ? speakers : phones;
    ASSERT_TRUE(eventually([&] { return heard.loud() > 0.8 * 0.94 * 0.5 * kRecordRate; }, 30s))
        << c.wanted.value_or("following the default");
    EXPECT_EQ(quiet.loud(), 0u);
  }
}

TEST_F(PlayPulseTest, AServerThatDiesLeavesTheOutputUnusableWithoutAHang) {
  auto out = Output::open_with(std::nullopt, std::make_shared<OutputHold>(), host_);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  ASSERT_TRUE(out->queue(tone(5.0)));
  daemon_->kill();
  out->finish();
  EXPECT_FALSE(out->queue(tone(0.5)));
  out->finish();
  EXPECT_EQ(out->hold()->held(), std::nullopt);
}

}  // namespace
}  // namespace lumra::speech
