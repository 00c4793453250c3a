// Playback against the in-process audio host: choosing the device, resampling, the
// callback's frames, and following the device with and without hold.

#include "lumra/speech/play.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>
#include <thread>

#include "lumra/platform/audio_standin.hpp"
#include "lumra/testing/eventually.hpp"

namespace {

// Counts the allocations and frees of the thread that asks for it.
thread_local bool counting = false;
std::atomic<int> heap_calls{0};

}  // namespace

void* operator new(std::size_t n) {
  if (counting) heap_calls.fetch_add(1);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The standard library's temporary buffers come from this form; it must pair with the
// delete below.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (counting) heap_calls.fetch_add(1);
  return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept {
  if (counting && p) heap_calls.fetch_add(1);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace lumra::speech {
namespace {

namespace pa = platform::audio;
using testing::eventually;

pa::Device output(std::string id, std::string name, std::uint16_t channels = 2,
                  std::uint32_t rate = 48000) {
  pa::Device d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.output = true;
  d.output_config = pa::StreamConfig{channels, rate, pa::SampleFormat::F32};
  return d;
}

Speech tone(std::size_t n, std::uint32_t rate = 48000, float level = 0.5f) {
  Speech s{std::vector<float>(n), rate};
  for (std::size_t i = 0; i < n; ++i) s.samples[i] = level * static_cast<float>(std::sin(0.05 * i));
  return s;
}

class PlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_->add_device(output("phones", "Earphones"));
    host_->add_device(output("speakers", "Speakers"));
    host_->set_default_output("phones");
  }

  // The id of the device the one output stream plays on ("" when there is none).
  std::string playing_on() const {
    std::string id;
    for (const auto& s : host_->streams())
      if (s.output && s.playing) id = s.device_id;
    return id;
  }

  // Pulls `frames` frames from the newest output; channel 0 of each.
  std::vector<float> pull(std::size_t frames, std::uint16_t channels = 2) {
    std::vector<float> buf(frames * channels);
    EXPECT_TRUE(host_->pull(buf));
    std::vector<float> mono;
    for (std::size_t i = 0; i < buf.size(); i += channels) mono.push_back(buf[i]);
    return mono;
  }

  // Makes the current stream lost, as when its device is unplugged.
  void unplug(const std::string& id, std::optional<std::string> new_default) {
    host_->remove_device(id);
    host_->set_default_output(std::move(new_default));
    ASSERT_TRUE(host_->output_error({pa::AudioError::Kind::DeviceNotAvailable, "gone"}));
  }

  std::shared_ptr<pa::StandinHost> host_ = std::make_shared<pa::StandinHost>();
};

TEST(Resample, LengthsAndValues) {
  struct Case {
    std::size_t n;
    std::uint32_t from, to;
    std::size_t want;
  };
  for (const Case c :
       {Case{1000, 24000, 48000, 2000}, Case{1000, 24000, 44100, 1837},
        Case{1000, 48000, 16000, 333}, Case{0, 24000, 48000, 0}, Case{7, 22050, 22050, 7}}) {
    std::vector<float> in(c.n, 0.25f);
    auto out = resample(in, c.from, c.to);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->size(), c.want) << c.n << " " << c.from << "→" << c.to;
    for (float v : *out) EXPECT_FLOAT_EQ(v, 0.25f);
  }
  // Halfway points are interpolated; the end holds the last sample.
  auto up = resample(std::vector<float>{0, 1, 0}, 1, 2);
  ASSERT_TRUE(up.has_value());
  EXPECT_EQ(*up, (std::vector<float>{0, 0.5f, 1, 0.5f, 0, 0}));
}

TEST(Resample, AudioWithoutARateIsRefused) {
  // Dividing by a rate of 0 would ask for an endless buffer.
  auto out = resample(std::vector<float>(480, 0.1f), 0, 48000);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), "speech synthesis: audio with a sample rate of 0 Hz");
}

TEST_F(PlayTest, DeviceChoiceAndItsErrors) {
  host_->add_device(output("desk", "Desk Speakers"));
  host_->add_device(output("deskl", "Desk Speakers Left"));
  host_->add_device(output("twin1", "Twin"));
  host_->add_device(output("twin2", "Twin"));
  pa::Device unnamed = output("anon", "");
  unnamed.name.reset();
  host_->add_device(unnamed);
  struct Case {
    std::optional<std::string> wanted;
    std::string device;  // or the error text
  };
  for (const Case& c : {
           Case{std::nullopt, "phones"},
           Case{"   ", "phones"},
           Case{" desk speakers ", "desk"},
           Case{"LEFT", "deskl"},
           Case{"earph", "phones"},
           Case{"desk",
                "output device: more than one output matches; choose its full name in "
                "Settings"},
           Case{"Twin",
                "output device: more than one output matches; choose its full name in "
                "Settings"},
           Case{"Desk \"Nine\"\n",
                "output device: no output device named like \"desk \\\"nine\\\"\""},
           Case{"Hall\t7", "output device: no output device named like \"hall\\t7\""},
           Case{"a\x01\\", "output device: no output device named like \"a\\u{1}\\\\\""},
       }) {
    auto out = Output::open_with(c.wanted, nullptr, host_);
    if (out)
      EXPECT_EQ(playing_on(), c.device) << c.wanted.value_or("(none)");
    else
      EXPECT_EQ(out.error().message(), c.device) << c.wanted.value_or("(none)");
  }

  host_->set_default_output(std::nullopt);
  auto none = Output::open_with(std::nullopt, nullptr, host_);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "output device: no default output device");
  EXPECT_EQ(none.error().kind(), Error::Kind::Device);

  host_->fail_listing(pa::AudioError{pa::AudioError::Kind::Other, "the sound server is gone"});
  auto listing = Output::open_with("Speakers", nullptr, host_);
  ASSERT_FALSE(listing.has_value());
  EXPECT_EQ(listing.error().message(), "output device: the sound server is gone");
  EXPECT_FALSE(output_devices(host_).has_value());
}

TEST_F(PlayTest, OpenFailuresCarryTheLayersTextAndTheBusyFlag) {
  host_->fail_next_build({pa::AudioError::Kind::DeviceBusy, ""});
  auto busy = Output::open_with("Speakers", nullptr, host_);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().kind(), Error::Kind::Open);
  EXPECT_TRUE(busy.error().busy());
  EXPECT_EQ(busy.error().message(),
            "output device would not open: The requested device is temporarily busy. Another "
            "application or stream may be using it.");

  host_->fail_next_play({pa::AudioError::Kind::Backend, "Internal error"});
  auto failed = Output::open_with("Speakers", nullptr, host_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(failed.error().busy());
  EXPECT_EQ(failed.error().message(), "output device would not open: Internal error");
}

TEST_F(PlayTest, DeviceListAndDefault) {
  auto names = output_devices(host_);
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (std::vector<std::string>{"Earphones", "Speakers"}));
  EXPECT_EQ(default_output(host_), "Earphones");
  host_->set_default_output(std::nullopt);
  EXPECT_EQ(default_output(host_), std::nullopt);
}

TEST_F(PlayTest, EverySampleGoesToTheFirstTwoChannels) {
  struct Case {
    std::uint16_t channels;
    std::size_t buffer;  // values handed to the callback
    std::vector<float> want;
  };
  const Speech speech{{0.1f, 0.2f, 0.3f}, 48000};
  for (const Case& c :
       {Case{1, 4, {0.1f, 0.2f, 0.3f, 0}}, Case{2, 6, {0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f}},
        Case{4, 8, {0.1f, 0.1f, 0, 0, 0.2f, 0.2f, 0, 0}},
        // The last frame is cut short: it gets channel 0 only.
        Case{2, 5, {0.1f, 0.1f, 0.2f, 0.2f, 0.3f}}}) {
    host_->add_device(output("multi", "Multi", c.channels));
    auto out = Output::open_with("Multi", nullptr, host_);
    ASSERT_TRUE(out.has_value());
    ASSERT_TRUE(out->queue(speech));
    std::vector<float> buf(c.buffer, 9.0f);
    ASSERT_TRUE(host_->pull(buf));
    EXPECT_EQ(buf, c.want) << c.channels << " channels";
  }
}

TEST_F(PlayTest, QueuedSpeechIsResampledToTheDeviceRate) {
  host_->add_device(output("cd", "CD", 1, 44100));
  auto out = Output::open_with("CD", nullptr, host_);
  ASSERT_TRUE(out.has_value());
  ASSERT_TRUE(out->queue(Speech{std::vector<float>(24000, 0.5f), 24000}));
  ASSERT_TRUE(out->queue(Speech{{}, 24000}));  // nothing to append, and no failure
  std::vector<float> buf(44100 + 10, 9.0f);
  ASSERT_TRUE(host_->pull(buf));
  // floor(n ÷ (24000 ÷ 44100)) in doubles: one short of a whole second.
  EXPECT_EQ(std::count(buf.begin(), buf.end(), 0.5f), 44099);
  EXPECT_EQ(buf.back(), 0.0f);
  // A voice that says its audio has no rate is refused, and nothing of it plays.
  EXPECT_FALSE(out->queue(Speech{std::vector<float>(100, 0.5f), 0}));
  ASSERT_TRUE(host_->pull(buf));
  EXPECT_EQ(std::count(buf.begin(), buf.end(), 0.0f), static_cast<long>(buf.size()));
}

TEST_F(PlayTest, AnySpeechAVoiceGivesIsQueuedOrRefused) {
  host_->add_device(output("odd", "Odd", 3, 22050));
  auto out = Output::open_with("Odd", nullptr, host_);
  ASSERT_TRUE(out.has_value());
  std::mt19937 rng(18104);
  const std::uint32_t rates[] = {0, 8000, 22050, 24000, 44100, 48000, 192000};
  std::vector<float> buf(3 * 4096);
  for (int round = 0; round < 300; ++round) {
    Speech s{std::vector<float>(rng() % 3000), rates[rng() % std::size(rates)]};
    for (float& v : s.samples) v = std::uniform_real_distribution<float>(-1, 1)(rng);
    const bool refused = !s.samples.empty() && s.rate == 0;
    EXPECT_EQ(out->queue(s), !refused) << s.rate;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(host_->pull(buf));  // all of it, and more
  }
  // About 100 KB of samples at once.
  ASSERT_TRUE(out->queue(tone(25'000, 24000)));
  std::size_t heard = 0;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(host_->pull(buf));
    for (std::size_t f = 0; f < buf.size(); f += 3) heard += buf[f] != 0;
  }
  EXPECT_NEAR(double(heard), 25'000.0 * 22050 / 24000, 50);
}

TEST_F(PlayTest, TheCallbackNeitherAllocatesNorFrees) {
  auto out = Output::open_with(std::nullopt, nullptr, host_);
  ASSERT_TRUE(out.has_value());
  // Enough queued for the storage to have grown several times.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(out->queue(tone(9600)));
  std::vector<float> buf(2 * 480);
  heap_calls = 0;
  counting = true;
  for (int i = 0; i < 500; ++i) (void)host_->pull(buf);  // through the end of the queue
  counting = false;
  EXPECT_EQ(heap_calls.load(), 0);
}

TEST_F(PlayTest, FinishWaitsForTheCallbackToTakeEverySample) {
  auto out = Output::open_with(std::nullopt, nullptr, host_);
  ASSERT_TRUE(out.has_value());
  ASSERT_TRUE(out->queue(tone(48000)));
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    out->finish();
    done = true;
  });
  std::vector<float> buf(2 * 4800);
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(host_->pull(buf));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(done.load());
  ASSERT_TRUE(host_->pull(buf));
  EXPECT_TRUE(eventually([&] { return done.load(); }));
  waiter.join();
}

TEST_F(PlayTest, UnpluggedEarphonesHoldSpeechUntilTheyComeBack) {
  auto hold = std::make_shared<OutputHold>();
  auto out = Output::open_with(std::nullopt, hold, host_);
  ASSERT_TRUE(out.has_value());
  ASSERT_TRUE(out->queue(tone(4800)));
  unplug("phones", "speakers");
  // The rest of the caption is dropped; nothing moves to the loudspeakers.
  out->finish();
  EXPECT_EQ(hold->held(), "Speakers");
  EXPECT_FALSE(out->queue(tone(480)));
  EXPECT_EQ(playing_on(), "phones");
  EXPECT_EQ(hold->held(), "Speakers");

  host_->add_device(output("phones", "Earphones"));  // back, but not the default
  ASSERT_TRUE(out->queue(tone(480)));
  EXPECT_EQ(playing_on(), "phones");
  EXPECT_EQ(hold->held(), std::nullopt);
  EXPECT_EQ(pull(480)[100], tone(480).samples[100]);
}

TEST_F(PlayTest, PlayingAloudMovesHeldSpeechAndKeepsItThere) {
  auto hold = std::make_shared<OutputHold>();
  auto out = Output::open_with(std::nullopt, hold, host_);
  ASSERT_TRUE(out.has_value());
  unplug("phones", "speakers");
  EXPECT_FALSE(out->queue(tone(480)));
  EXPECT_EQ(hold->held(), "Speakers");
  hold->play_aloud();
  ASSERT_TRUE(out->queue(tone(480)));
  EXPECT_EQ(playing_on(), "speakers");
  EXPECT_EQ(hold->held(), std::nullopt);

  // The earphones come back as the default: a stream that is not lost stays put.
  host_->add_device(output("phones", "Earphones"));
  host_->set_default_output("phones");
  ASSERT_TRUE(out->queue(tone(480)));
  EXPECT_EQ(playing_on(), "speakers");
}

TEST_F(PlayTest, OnlyAPlayerFollowsTheUsersChoiceOfDefault) {
  auto player = Player::open(std::nullopt, host_);
  ASSERT_TRUE(player.has_value());
  host_->set_default_output("speakers");
  ASSERT_TRUE(player->queue(tone(480)));
  EXPECT_EQ(playing_on(), "speakers");
  player = std::unexpected(Error::device(""));  // closes it

  for (auto wanted : {std::optional<std::string>{}, std::optional<std::string>{"Earphones"}}) {
    host_->set_default_output("phones");
    auto out = Output::open_with(wanted, wanted ? nullptr : std::make_shared<OutputHold>(), host_);
    ASSERT_TRUE(out.has_value());
    host_->set_default_output("speakers");
    ASSERT_TRUE(out->queue(tone(480)));
    EXPECT_EQ(playing_on(), "phones") << wanted.value_or("with hold");
  }
}

TEST_F(PlayTest, APlayerFollowsTheDefaultWhenItsDeviceGoes) {
  auto player = Player::open(std::nullopt, host_);
  ASSERT_TRUE(player.has_value());
  unplug("phones", "speakers");
  ASSERT_TRUE(player->queue(tone(480)));
  EXPECT_EQ(playing_on(), "speakers");
  EXPECT_EQ(pull(480)[100], tone(480).samples[100]);
}

TEST_F(PlayTest, ALostNamedDeviceIsUnusableUntilItReturns) {
  auto out = Output::open_with("Earphones", std::make_shared<OutputHold>(), host_);
  ASSERT_TRUE(out.has_value());
  ASSERT_TRUE(out->queue(tone(48000)));
  unplug("phones", "speakers");
  out->finish();  // returns although the callback took nothing
  EXPECT_FALSE(out->queue(tone(480)));
  EXPECT_EQ(out->hold()->held(), std::nullopt);  // a named device is never held
  host_->add_device(output("phones", "Earphones"));
  ASSERT_TRUE(out->queue(tone(480)));
  // What was queued before the loss is gone.
  auto played = pull(600);
  EXPECT_EQ(played[100], tone(480).samples[100]);
  EXPECT_EQ(played[500], 0.0f);
}

}  // namespace
}  // namespace lumra::speech
