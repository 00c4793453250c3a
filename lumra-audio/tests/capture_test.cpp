#include "lumra/audio/capture.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "lumra/platform/audio_standin.hpp"

namespace lumra::audio {
namespace {

namespace pa = platform::audio;
using namespace std::chrono_literals;
using F = pa::SampleFormat;

pa::Device input(std::string id, std::optional<std::string> name, pa::StreamConfig cfg) {
  pa::Device d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.input = true;
  d.input_config = cfg;
  return d;
}

pa::Device output(std::string id, std::string name, pa::StreamConfig cfg) {
  pa::Device d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.output = true;
  d.output_config = cfg;
  return d;
}

Status opened(std::string name, std::uint16_t ch, std::uint32_t rate) {
  return Status{Status::Opened{std::move(name), ch, rate}};
}
Status note(std::string text) { return Status{Status::Note{std::move(text)}}; }
// The switch from the whole sound to the application's own, which carries the sound on.
Status app_again() { return Status{Status::Note{"the app runs again", true}}; }
Status app_sound(std::string app, bool capturing, bool off) {
  return Status{Status::AppSound{std::move(app), capturing, off}};
}

std::string show(const Status& s) {
  struct V {
    std::string operator()(const Status::Opened& o) {
      return "Opened(" + o.name + ", " + std::to_string(o.channels) + ", " +
             std::to_string(o.sample_rate) + ")";
    }
    std::string operator()(const Status::Note& n) {
      return "Note(" + n.text + (n.carries_on ? ", carries on" : "") + ")";
    }
    std::string operator()(const Status::Permission& p) {
      return std::string("Permission(") + (p.system ? "system" : "mic") + ")";
    }
    std::string operator()(const Status::AppSound& a) {
      return "AppSound(" + a.app + ", " + (a.capturing ? "capturing" : "whole") +
             (a.permission_off ? ", off" : "") + ")";
    }
  };
  return std::visit(V{}, s.value);
}

class CaptureTest : public ::testing::Test {
 protected:
  static constexpr auto kStep = 10ms;

  void SetUp() override {
    host->add_device(input("mic-1", "Built-in Microphone", {1, 48000, F::F32}));
    host->add_device(input("usb-2", "My USB Microphone", {2, 44100, F::I16}));
    host->add_device(output("spk", "Speakers", {2, 48000, F::F32}));
    host->set_default_input("mic-1");
    host->set_default_output("spk");
  }

  Capture start(CaptureOptions o) {
    auto c = Capture::start(std::move(o), {host, &clock});
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }

  CaptureOptions mic(std::optional<std::string> device = std::nullopt) {
    CaptureOptions o;
    o.device = std::move(device);
    o.check_every = 1000ms;
    o.capacity = 312;
    return o;
  }

  CaptureOptions system(std::optional<std::string> app = std::nullopt) {
    CaptureOptions o = mic();
    o.source = Source::SystemAudio;
    o.app = std::move(app);
    return o;
  }

  // Lets the capture thread finish what it does at this instant, then moves time on.
  // The real pause is for the open watcher, which ends instead of sleeping again.
  void settle() {
    std::this_thread::sleep_for(3ms);
    EXPECT_TRUE(clock.wait_for_sleepers(1));
  }
  void step() {
    clock.advance(kStep);
    settle();
  }
  std::chrono::milliseconds since(base::Instant t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - t0);
  }

  // The next status, moving time on for at most `limit`. What the thread does at one
  // instant (an open that builds a large filter bank) may take real time.
  std::optional<Status> next(Capture& c, std::chrono::milliseconds limit = 0ms) {
    auto t0 = clock.now();
    if (auto s = c.status.recv_timeout(limit == 0ms ? 2s : 20ms)) return *s;
    while (since(t0) < limit) {
      step();
      if (auto s = c.status.try_recv()) return *s;
    }
    if (auto s = c.status.recv_timeout(20ms)) return *s;
    return std::nullopt;
  }

  // Expects exactly this status next; returns how much time it took to come.
  std::chrono::milliseconds expect(Capture& c, const Status& want,
                                   std::chrono::milliseconds limit = 0ms) {
    auto t0 = clock.now();
    auto got = next(c, limit);
    EXPECT_TRUE(got.has_value()) << "waited for " << show(want);
    if (got) {
      EXPECT_EQ(*got, want) << show(*got) << " instead of " << show(want);
    }
    return since(t0);
  }

  void expect_quiet(Capture& c, std::chrono::milliseconds d) {
    auto got = next(c, d);
    EXPECT_FALSE(got.has_value()) << show(*got);
  }

  std::size_t frames(Capture& c) { return c.frames.drain().size(); }

  base::ManualClock clock;
  std::shared_ptr<pa::StandinHost> host = std::make_shared<pa::StandinHost>(clock);
};

TEST_F(CaptureTest, WithoutOwnSoundIsRefusedOnlyForSystemAudio) {
  CaptureOptions o = system();
  o.without_own = true;
  auto c = Capture::start(o, {host, &clock});
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().message(), "system audio capture is not supported on this platform");
  EXPECT_EQ(host->builds(), 0u);

  CaptureOptions m = mic();
  m.without_own = true;
  auto cap = start(m);
  expect(cap, opened("Built-in Microphone", 1, 48000));
}

TEST_F(CaptureTest, DeliversFramesAndCountsWhatDoesNotFit) {
  CaptureOptions o = mic();
  o.capacity = 0;  // holds one frame
  auto c = start(o);
  expect(c, opened("Built-in Microphone", 1, 48000));
  std::vector<float> chunk(1536 * 4, 0.5f);  // 4 frames' worth at 48 kHz, less the look-ahead
  ASSERT_TRUE(host->deliver<float>(chunk));
  ASSERT_TRUE(host->deliver<float>(std::span(chunk).first(100)));
  ASSERT_TRUE(host->deliver<float>({}));  // zero-length deliveries change nothing
  EXPECT_EQ(c.frames.len(), 1u);
  EXPECT_EQ(c.dropped_frames(), 3u);
  auto f = c.frames.try_recv();
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->size(), kFrameSamples);
  EXPECT_NEAR((*f)[300], 0.5f, 1e-3);
}

TEST_F(CaptureTest, EveryHandledSampleFormatOpensAndConverts) {
  struct Case {
    F format;
    std::vector<std::uint8_t> one;  // one sample's bytes, little-endian
    float expect;
  };
  const std::vector<Case> cases = {
      {F::I8, {0x40}, 0.5f},
      {F::I16, {0x00, 0xc0}, -0.5f},
      {F::I24, {0x00, 0x00, 0x40, 0x00}, 0.5f},
      {F::I32, {0x00, 0x00, 0x00, 0xc0}, -0.5f},
      {F::U8, {0x80}, 0.0f},
      {F::U16, {0x00, 0xc0}, 0.5f},
      {F::F32, {0x00, 0x00, 0x00, 0x3f}, 0.5f},
      {F::F64, {0, 0, 0, 0, 0, 0, 0xe0, 0xbf}, -0.5f},
  };
  for (const auto& k : cases) {
    host->add_device(input("mic-1", "Built-in Microphone", {3, 16000, k.format}));
    auto c = start(mic());
    expect(c, opened("Built-in Microphone", 3, 16000));
    std::vector<std::byte> bytes;
    for (int i = 0; i < 512 * 3; ++i)
      for (auto b : k.one) bytes.push_back(std::byte{b});
    ASSERT_TRUE(host->deliver_bytes(bytes));
    auto f = c.frames.try_recv();
    ASSERT_TRUE(f.has_value()) << pa::format_name(k.format);
    EXPECT_EQ((*f)[0], k.expect) << pa::format_name(k.format);
    EXPECT_EQ((*f)[511], k.expect) << pa::format_name(k.format);
  }
}

TEST_F(CaptureTest, OtherFormatsAndRatesAreReportedOnce) {
  struct Case {
    pa::StreamConfig cfg;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{2, 48000, F::I64}, "unsupported device sample format i64"},
      {{2, 48000, F::U24}, "unsupported device sample format u24"},
      {{2, 48000, F::U32}, "unsupported device sample format u32"},
      {{2, 48000, F::U64}, "unsupported device sample format u64"},
      {{2, 48000, F::DsdU8}, "unsupported device sample format dsdu8"},
      {{2, 48000, F::DsdU16}, "unsupported device sample format dsdu16"},
      {{2, 48000, F::DsdU32}, "unsupported device sample format dsdu32"},
      {{2, 16001, F::F32}, "unsupported device sample rate 16001 Hz"},
      {{2, 0, F::F32}, "unsupported device sample rate 0 Hz"},
      {{0, 44100, F::F32}, "unsupported device sample rate 44100 Hz"},
  };
  bool first = true;
  for (const auto& k : cases) {
    host->add_device(input("mic-1", "Built-in Microphone", k.cfg));
    auto c = start(mic());
    expect(c, note(k.text));
    if (first) expect_quiet(c, 2500ms);  // retried every check_every, never told again
    first = false;
  }
  // Rates across the whole range open.
  for (std::uint32_t rate : {8000u, 11025u, 22050u, 32000u, 44100u, 88200u, 96000u, 192000u}) {
    host->add_device(input("mic-1", "Built-in Microphone", {1, rate, F::F32}));
    auto c = start(mic());
    expect(c, opened("Built-in Microphone", 1, rate));
  }
}

TEST_F(CaptureTest, UnmatchedDeviceIsToldOnceAndRetriedUntilItAppears) {
  auto c = start(mic("  Headset "));
  expect(c, note("no audio device matching \"headset\""));
  expect_quiet(c, 2500ms);
  std::size_t tried = host->builds();
  EXPECT_EQ(tried, 0u);
  host->add_device(input("hs", "USB Headset", {1, 16000, F::F32}));
  auto took = expect(c, opened("USB Headset", 1, 16000), 1500ms);
  EXPECT_LE(took, 1000ms + 50ms);
}

TEST_F(CaptureTest, DefaultDeviceChangeIsFollowedOnlyForTheDefault) {
  auto c = start(mic());
  expect(c, opened("Built-in Microphone", 1, 48000));
  step();
  host->set_default_input("usb-2");
  auto took = expect(c, note("the default device changed"), 1500ms);
  EXPECT_LE(took, 1000ms + 50ms + kStep);
  expect(c, opened("My USB Microphone", 2, 44100));

  host->set_default_input("mic-1");
  auto named = start(mic("usb"));
  expect(named, opened("My USB Microphone", 2, 44100));
  // The first capture follows the change back; the named one stays.
  expect(c, note("the default device changed"), 1500ms);
  expect(c, opened("Built-in Microphone", 1, 48000));
  expect_quiet(named, 1500ms);

  // A blank name opens the default but does not follow it.
  auto blank = start(mic("   "));
  expect(blank, opened("Built-in Microphone", 1, 48000));
  host->set_default_input("usb-2");
  expect_quiet(blank, 2500ms);
}

TEST_F(CaptureTest, NoDefaultDevice) {
  host->set_default_input(std::nullopt);
  auto c = start(mic());
  expect(c, note("no audio device found"));
  host->set_default_input("mic-1");
  expect(c, opened("Built-in Microphone", 1, 48000), 1500ms);
  // A default that vanishes while running changes nothing by itself.
  host->set_default_input(std::nullopt);
  expect_quiet(c, 1500ms);
}

TEST_F(CaptureTest, StreamFailuresBackOffAfterAHealthyRun) {
  auto c = start(mic());
  expect(c, opened("Built-in Microphone", 1, 48000));
  // Under- and overruns are not failures.
  host->stream_error({pa::AudioError::Kind::BufferXrun, "overrun"});
  expect_quiet(c, 100ms);
  // A failure soon after opening: the next try comes after check_every.
  host->stream_error({pa::AudioError::Kind::Other, "device unplugged"});
  expect(c, note("device unplugged"));
  auto took = expect(c, opened("Built-in Microphone", 1, 48000), 1500ms);
  EXPECT_GE(took, 1000ms - kStep);

  // After a healthy run the retries come at 250 ms, 500 ms, then check_every.
  for (int i = 0; i < 110; ++i) step();
  for (int i = 0; i < 4; ++i) host->fail_next_build({pa::AudioError::Kind::Other, "busy"});
  std::size_t before = host->builds();
  host->stream_error({pa::AudioError::Kind::Other, "device unplugged"});
  expect(c, note("device unplugged"));
  std::vector<std::chrono::milliseconds> gaps;
  auto t0 = clock.now();
  for (int i = 0; i < 500 && gaps.size() < 4; ++i) {
    step();
    if (host->builds() > before + gaps.size()) {
      gaps.push_back(since(t0));
      t0 = clock.now();
    }
  }
  ASSERT_EQ(gaps.size(), 4u);
  const std::chrono::milliseconds want[] = {250ms, 500ms, 1000ms, 1000ms};
  for (int i = 0; i < 4; ++i) {
    EXPECT_GE(gaps[i], want[i] - kStep) << i;
    EXPECT_LE(gaps[i], want[i] + 3 * kStep) << i;
  }
  // The open error is told once although it repeated.
  expect(c, note("audio system error: busy"));
  expect(c, opened("Built-in Microphone", 1, 48000), 1500ms);
}

TEST_F(CaptureTest, SlowOpenReportsPermissionAndRepeatsTheNextError) {
  const Status permission{Status::Permission{false, false}};
  host->set_open_delay(3s);
  host->fail_next_build({pa::AudioError::Kind::Other, "busy"});
  host->fail_next_build({pa::AudioError::Kind::Other, "busy"});
  auto c = start(mic());
  auto took = expect(c, permission, 2000ms);
  EXPECT_GE(took, 1500ms - kStep);
  EXPECT_LE(took, 1500ms + 3 * kStep);
  expect(c, note("audio system error: busy"), 2000ms);
  expect(c, permission, 3000ms);
  expect(c, note("audio system error: busy"), 2000ms);  // told again after a slow open
  expect(c, permission, 3000ms);
  expect(c, opened("Built-in Microphone", 1, 48000), 2000ms);

  host->set_open_delay(0ms);
  auto s = start(system());
  expect(s, opened("Speakers", 2, 48000));
  EXPECT_TRUE(host->streams().back().loopback);
}

TEST_F(CaptureTest, SilentSourceIsBridgedAtRealTimePace) {
  auto c = start(mic());
  expect(c, opened("Built-in Microphone", 1, 48000));
  for (int i = 0; i < 15; ++i) step();  // 150 ms: not yet
  EXPECT_EQ(frames(c), 0u);
  for (int i = 0; i < 85; ++i) step();  // 1 s in all
  std::size_t n = frames(c);
  EXPECT_GE(n, 29u);
  EXPECT_LE(n, 31u);

  // Deliveries resume: real frames, and no filler while they keep coming.
  std::vector<float> ten_ms(480, 0.25f);
  for (int i = 0; i < 50; ++i) {
    host->deliver<float>(ten_ms);
    step();
  }
  auto got = c.frames.drain();
  EXPECT_GE(got.size(), 14u);
  EXPECT_LE(got.size(), 17u);
  for (const auto& f : got) EXPECT_NEAR(f[511], 0.25f, 1e-3);

  // A stall: after max(2 × 10 ms, 200 ms) the whole gap is filled at once.
  for (int i = 0; i < 18; ++i) step();
  EXPECT_EQ(frames(c), 0u);
  for (int i = 0; i < 6; ++i) step();  // the watch wakes every 50 ms
  n = frames(c);
  EXPECT_GE(n, 6u);
  EXPECT_LE(n, 7u);
}

TEST_F(CaptureTest, SilenceThatDoesNotFitIsCountedAsDropped) {
  CaptureOptions o = mic();
  o.capacity = 2;
  auto c = start(o);
  expect(c, opened("Built-in Microphone", 1, 48000));
  // 1 s of nothing: about 31 frames of silence, filled at the watch's 50 ms wakes
  for (int i = 0; i < 100; ++i) step();
  EXPECT_EQ(c.frames.len(), 2u);
  std::uint64_t dropped = c.dropped_frames();
  EXPECT_GE(dropped, 27u);
  EXPECT_LE(dropped, 29u);
  for (int i = 0; i < 32; ++i) step();  // one more per 32 ms
  EXPECT_GE(c.dropped_frames(), dropped + 9);
  EXPECT_LE(c.dropped_frames(), dropped + 11);
  EXPECT_EQ(c.frames.len(), 2u);
}

TEST_F(CaptureTest, StopEndsPromptlyWhileWaitingBetweenAttempts) {
  host->set_default_input(std::nullopt);
  auto c = start(mic());
  expect(c, note("no audio device found"));
  // Asleep until the next attempt, which never comes on a clock nobody moves: only
  // the stop can end the wait.
  ASSERT_TRUE(clock.wait_for_sleepers(1, 60s));
  { auto gone = std::move(c); }
  EXPECT_FALSE(c.status.try_recv().has_value());
}

TEST_F(CaptureTest, ThreadEndClosesTheQueues) {
  base::Receiver<Frame> frames_rx;
  base::Receiver<Status> status_rx;
  {
    auto c = start(mic());
    expect(c, opened("Built-in Microphone", 1, 48000));
    frames_rx = std::move(c.frames);
    status_rx = std::move(c.status);
  }
  EXPECT_EQ(frames_rx.try_recv().error(), base::RecvFailure::Disconnected);
  EXPECT_EQ(status_rx.try_recv().error(), base::RecvFailure::Disconnected);
  EXPECT_TRUE(host->streams().empty());
}

class AppCaptureTest : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    host->add_installed("com.example.player", {"Example Player.app", "/Applications/P.app"});
  }
  void run_player(pid_t pid) { host->add_app({"Player", "com.example.Player", pid, std::nullopt}); }
};

TEST_F(AppCaptureTest, QuitsAndComesBack) {
  run_player(101);
  auto c = start(system(" com.example.player "));
  expect(c, opened("Player", 1, 48000));
  std::vector<float> tone(1536 + 100, 0.5f);
  ASSERT_TRUE(host->app_deliver(tone));
  EXPECT_EQ(frames(c), 1u);

  host->remove_app(101);
  ASSERT_TRUE(host->app_end(std::nullopt));
  EXPECT_FALSE(host->app_end(std::nullopt));  // the end is told once
  expect(c, note("the app closed"));
  expect(c, app_sound("Example Player", false, false));
  expect(c, opened("Speakers", 2, 48000));

  step();
  run_player(202);
  auto took = expect(c, app_again(), 1500ms);
  EXPECT_LE(took, 1000ms + 50ms + kStep);
  expect(c, app_sound("Player", true, false));
  expect(c, opened("Player", 1, 48000));

  // A stream error is a failure: told, then retried after the back-off.
  ASSERT_TRUE(host->app_end("The stream stopped"));
  expect(c, note("The stream stopped"));
  expect(c, opened("Player", 1, 48000), 1500ms);
}

TEST_F(AppCaptureTest, PermissionOffFallsBackAndDoesNotRetryTheSameProcess) {
  run_player(101);
  host->set_app_open_error(pa::AudioError{pa::AudioError::Kind::Permission, ""});
  auto c = start(system("com.example.Player"));
  expect(c, app_sound("Player", false, true));
  expect(c, opened("Speakers", 2, 48000));
  expect_quiet(c, 2500ms);
  EXPECT_EQ(host->app_opens(), 1u);

  // A restarted application is tried again.
  host->remove_app(101);
  host->set_app_open_error(std::nullopt);
  run_player(303);
  expect(c, app_again(), 1500ms);
  expect(c, app_sound("Player", true, false));
  expect(c, opened("Player", 1, 48000));
}

TEST_F(AppCaptureTest, AnotherFailureIsTriedAgainForTheSameProcess) {
  run_player(101);
  host->set_app_open_error(pa::AudioError{pa::AudioError::Kind::Other, "No such entity"});
  auto c = start(system("com.example.Player"));
  expect(c, app_sound("Player", false, false));
  expect(c, opened("Speakers", 2, 48000));
  expect(c, opened("Speakers", 2, 48000), 1500ms);  // still failing: tried, whole sound again
  EXPECT_EQ(host->app_opens(), 2u);

  host->set_app_open_error(std::nullopt);
  auto took = expect(c, app_sound("Player", true, false), 1500ms);
  EXPECT_LE(took, 1000ms + 50ms + kStep);
  expect(c, opened("Player", 1, 48000));
}

TEST_F(AppCaptureTest, NotRunningShowsTheInstalledNameAndAppOnlyCountsForSystemAudio) {
  auto c = start(system("com.example.player"));
  expect(c, app_sound("Example Player", false, false));
  expect(c, opened("Speakers", 2, 48000));

  auto unknown = start(system("org.nowhere.Tool"));
  expect(unknown, app_sound("Tool", false, false));
  expect(unknown, opened("Speakers", 2, 48000));

  run_player(7);
  CaptureOptions m = mic();
  m.app = "com.example.player";
  auto microphone = start(m);
  expect(microphone, opened("Built-in Microphone", 1, 48000));
  auto blank = start(system("  "));
  expect(blank, opened("Speakers", 2, 48000));
}

TEST(MicProcessing, IsAProcessWideSwitch) {
  EXPECT_FALSE(mic_processing());
  set_mic_processing(true);
  EXPECT_TRUE(mic_processing());
  set_mic_processing(false);
  EXPECT_FALSE(mic_processing());
}

TEST(CaptureError, Texts) {
  EXPECT_EQ(Error::no_device().message(), "no audio device found");
  EXPECT_EQ(Error::no_matching_device("usb").message(), "no audio device matching \"usb\"");
  EXPECT_EQ(Error::unsupported_rate(7).message(), "unsupported device sample rate 7 Hz");
  EXPECT_EQ(Error::unsupported_format("u24").message(), "unsupported device sample format u24");
  EXPECT_EQ(Error::audio_system("Connection refused").message(),
            "audio system error: Connection refused");
  EXPECT_EQ(Error::app_sound_failed("no display").message(), "app sound: no display");
  EXPECT_EQ(Error::app_sound_permission().message(),
            "app sound: the screen and system audio recording permission is off");
  EXPECT_EQ(Error::thread_start().message(), "failed to start the audio thread");
}

}  // namespace
}  // namespace lumra::audio
