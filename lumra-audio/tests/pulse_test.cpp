// Capture against a real PulseAudio daemon that each test starts privately: null
// sinks stand for speakers, a remapped monitor for a microphone, and paplay/pacat
// play generated tones.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>
#include <tuple>

#include "lumra/audio/app.hpp"
#include "lumra/audio/capture.hpp"
#include "lumra/audio/device.hpp"
#include "lumra/platform/audio.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/pulse.hpp"
#include "lumra/testing/tone.hpp"

namespace lumra::audio {
namespace {

namespace fs = std::filesystem;
namespace pa = platform::audio;
using namespace std::chrono_literals;

using lumra::testing::Child;
using lumra::testing::find_program;
using lumra::testing::PulseDaemon;

double rms(const std::vector<float>& v) {
  double s = 0;
  for (float x : v) s += double(x) * x;
  return v.empty() ? 0 : std::sqrt(s / double(v.size()));
}

// The strongest frequency (10 Hz resolution) and its share of the signal's power.
std::pair<double, double> dominant(const std::vector<float>& v) {
  double best = 0, best_f = 0, total = 0;
  for (float x : v) total += double(x) * x;
  for (double f = 50; f < 8000; f += 10) {
    double re = 0, im = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
      double a = 2 * std::numbers::pi * f * double(i) / kFrameRate;
      re += v[i] * std::cos(a);
      im += v[i] * std::sin(a);
    }
    double p = (re * re + im * im) * 2 / double(v.size());
    if (p > best) {
      best = p;
      best_f = f;
    }
  }
  return {best_f, total > 0 ? best / total : 0};
}

class PulseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PulseDaemon::available()) {
      GTEST_SKIP() << "no pulseaudio program on PATH: real-audio capture not tested";
    }
    ASSERT_NO_THROW(daemon_.emplace(
        "load-module module-null-sink sink_name=speakers rate=48000 channels=2 "
        "format=float32le sink_properties=device.description=Speakers\n"
        "load-module module-null-sink sink_name=micsink rate=44100 channels=2 format=s16le "
        "sink_properties=device.description=MicFeed\n"
        "load-module module-remap-source source_name=mic master=micsink.monitor "
        "source_properties=device.description=TestMic\n"
        "set-default-sink speakers\nset-default-source mic\n"));
    dir_ = daemon_->dir();
    ::setenv("PULSE_SERVER", daemon_->server().c_str(), 1);
    host_ = pa::make_pulse_host();
  }

  void TearDown() override {
    players_.clear();
    if (HasFailure() && daemon_) {
      std::fprintf(stderr, "--- daemon log ---\n%s", daemon_->log().c_str());
    }
    daemon_.reset();
  }

  int pactl(const std::vector<std::string>& args) {
    static const auto prog = find_program("pactl");
    if (prog.empty()) return -1;
    std::vector<std::string> all{prog.string()};
    all.insert(all.end(), args.begin(), args.end());
    return lumra::testing::run(all).exit_code;
  }

  // Plays a tone with paplay (or pacat) into a sink; returns its process.
  pid_t play(double freq, const std::string& sink, const std::string& program = "paplay",
             double seconds = 20, const std::vector<std::string>& more = {}) {
    const fs::path prog = find_program(program);
    if (prog.empty()) return -1;
    fs::path wav = dir_ / ("tone" + std::to_string(int(freq)) + ".wav");
    if (!fs::exists(wav)) lumra::testing::write_tone_wav(wav, freq, seconds);
    std::vector<std::string> args{prog.string(), "--device=" + sink};
    if (!program.ends_with("paplay")) args.push_back("--file-format=wav");
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(wav.string());
    lumra::testing::ChildOptions options;
    options.stdout_path = dir_ / "player.log";
    options.stderr_path = options.stdout_path;
    players_.push_back(Child::start(args, options));
    return players_.back().pid();
  }

  void stop_player(pid_t pid) {
    for (auto& p : players_)
      if (p.pid() == pid) p.stop();
  }

  Capture start(CaptureOptions o) {
    o.check_every = 1000ms;
    auto c = Capture::start(std::move(o), {host_, nullptr});
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }

  // Waits (really, bounded) for a status matching `pred`; the others are collected.
  template <class P>
  std::optional<Status> wait_status(Capture& c, P pred, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto s = c.status.recv_timeout(50ms);
      if (!s) continue;
      seen_.push_back(*s);
      if (pred(*s)) return *s;
    }
    return std::nullopt;
  }
  std::optional<Status::Opened> wait_opened(Capture& c, std::chrono::milliseconds limit = 15s) {
    auto s = wait_status(
        c, [](const Status& s) { return std::holds_alternative<Status::Opened>(s.value); }, limit);
    if (!s) return std::nullopt;
    return std::get<Status::Opened>(s->value);
  }
  std::string seen() const {
    std::string out;
    for (const auto& s : seen_) {
      if (auto* o = std::get_if<Status::Opened>(&s.value)) out += "[opened " + o->name + "] ";
      if (auto* n = std::get_if<Status::Note>(&s.value)) out += "[note " + n->text + "] ";
      if (auto* a = std::get_if<Status::AppSound>(&s.value))
        out += "[app " + a->app + (a->capturing ? " on" : " off") + "] ";
      if (std::holds_alternative<Status::Permission>(s.value)) out += "[permission] ";
    }
    return out;
  }

  // Collects samples of loud frames until `n` samples or the limit.
  std::vector<float> loud(Capture& c, std::size_t n, std::chrono::milliseconds limit = 15s) {
    std::vector<float> out;
    auto until = std::chrono::steady_clock::now() + limit;
    while (out.size() < n && std::chrono::steady_clock::now() < until) {
      auto f = c.frames.recv_timeout(100ms);
      if (!f) continue;
      EXPECT_EQ(f->size(), kFrameSamples);
      if (rms(*f) > 0.05) out.insert(out.end(), f->begin(), f->end());
    }
    return out;
  }

  // Receives `n` frames, each handed to `each`, waiting up to a minute; how long they
  // took to come, or nothing when fewer came.
  template <class F>
  std::optional<std::chrono::steady_clock::duration> paced(Capture& c, std::size_t n, F each) {
    c.frames.drain();
    const auto t0 = std::chrono::steady_clock::now();
    std::size_t got = 0;
    while (got < n && std::chrono::steady_clock::now() - t0 < 60s) {
      if (auto f = c.frames.recv_timeout(100ms)) {
        ++got;
        each(*f);
      }
    }
    if (got < n) return std::nullopt;
    return std::chrono::steady_clock::now() - t0;
  }

  // The tone alone, clean over one window at least: on a loaded machine a player or the
  // capture is cut short now and then, which breaks the phase of the windows around it,
  // while a second application's sound would spoil every window.
  void expect_tone(const std::vector<float>& s, double freq) {
    ASSERT_GE(s.size(), 8000u) << "too little sound arrived; " << seen();
    double level = 0, f = 0, share = 0;
    for (std::size_t end = s.size(); end >= 8000; end -= 4000) {
      std::vector<float> part(s.begin() + static_cast<std::ptrdiff_t>(end - 8000),
                              s.begin() + static_cast<std::ptrdiff_t>(end));
      auto [wf, wshare] = dominant(part);
      if (wshare > share) std::tie(level, f, share) = std::tuple(rms(part), wf, wshare);
      if (share > 0.9 || end < 12000) break;
    }
    EXPECT_NEAR(level, 0.5 / std::sqrt(2.0), 0.06);
    EXPECT_NEAR(f, freq, 15);
    EXPECT_GT(share, 0.9);
  }

  std::optional<PulseDaemon> daemon_;
  fs::path dir_;
  std::vector<Child> players_;
  std::shared_ptr<pa::Host> host_;
  std::vector<Status> seen_;
};

TEST_F(PulseTest, DevicesAreSinksAndSources) {
  auto out = device::devices(*host_, true);
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, (std::vector<DeviceInfo>{{"Speakers", true}, {"MicFeed", false}}));
  auto in = device::devices(*host_, false);
  ASSERT_TRUE(in.has_value());
  EXPECT_EQ(*in, (std::vector<DeviceInfo>{{"TestMic", true}}));  // monitors are not inputs
  auto none = device::find(*host_, false, "speakers");
  EXPECT_EQ(none.error().message(), "no audio device matching \"speakers\"");
  EXPECT_EQ(pactl({"set-default-sink", "micsink"}), 0);
  EXPECT_EQ(*device::devices(*host_, true),
            (std::vector<DeviceInfo>{{"Speakers", false}, {"MicFeed", true}}));
}

TEST_F(PulseTest, SystemSoundAndMicrophoneCarryATone) {
  if (find_program("paplay").empty()) GTEST_SKIP() << "no paplay program";
  auto sys = [&] {
    CaptureOptions o;
    o.source = Source::SystemAudio;
    return start(o);
  }();
  auto opened = wait_opened(sys);
  ASSERT_TRUE(opened) << seen();
  EXPECT_EQ(*opened, (Status::Opened{"Speakers", 2, 48000}));
  play(1000, "speakers");
  expect_tone(loud(sys, 48000), 1000);

  // Frames keep real-time pace, about 31 a second: 60 of them keep coming and take
  // nearly their 1.9 s (what the stream held back may come at once). A slow machine
  // only makes them later.
  auto took = paced(sys, 60, [](const auto&) {});
  ASSERT_TRUE(took) << "the frames stopped coming; " << seen();
  EXPECT_GE(*took, 1s);
  EXPECT_EQ(sys.dropped_frames(), 0u);

  CaptureOptions m;
  m.device = "testmic";
  auto mic = start(m);
  auto mo = wait_opened(mic);
  ASSERT_TRUE(mo) << seen();
  EXPECT_EQ(*mo, (Status::Opened{"TestMic", 2, 44100}));
  play(440, "micsink");
  expect_tone(loud(mic, 48000), 440);
}

TEST_F(PulseTest, OneApplicationsSound) {
  auto pacat = find_program("pacat");
  if (pacat.empty() || find_program("paplay").empty()) GTEST_SKIP() << "no paplay/pacat";
  // paplay is pacat under another name; a copy is a program of its own.
  fs::path tone = dir_ / "lumra-tone";
  fs::copy_file(pacat, tone);
  ::chmod(tone.c_str(), 0755);
  // It tells the server a name of its own, as most programs do.
  pid_t player = play(1000, "speakers", tone.string(), 20, {"--client-name=Talker"});
  play(440, "speakers", "paplay");
  for (int i = 0; i < 300 && app::apps(*host_).size() < 2; ++i) std::this_thread::sleep_for(50ms);
  auto apps = app::apps(*host_);
  std::string listed;
  for (const auto& a : apps) listed += a.id + "/" + a.name + "/" + std::to_string(a.pid) + " ";
  ASSERT_EQ(apps.size(), 2u) << listed;
  auto listed_tone =
      std::find_if(apps.begin(), apps.end(), [](const AppInfo& a) { return a.id == "lumra-tone"; });
  ASSERT_NE(listed_tone, apps.end()) << listed;
  EXPECT_EQ(listed_tone->name, "Talker") << listed;
  EXPECT_EQ(listed_tone->pid, static_cast<std::uint32_t>(player));
  EXPECT_EQ(listed_tone->path, tone.string());

  CaptureOptions o;
  o.source = Source::SystemAudio;
  o.app = "LUMRA-TONE";
  auto c = start(o);
  auto opened = wait_opened(c);
  ASSERT_TRUE(opened) << seen();
  EXPECT_EQ(opened->channels, 1);
  EXPECT_EQ(opened->sample_rate, 48000u);
  for (const auto& s : seen_)  // no AppSound: capturing as expected
    EXPECT_FALSE(std::holds_alternative<Status::AppSound>(s.value)) << seen();
  expect_tone(loud(c, 48000), 1000);  // only the player's tone, not the other one

  // The application quits: the capture falls back to the whole sound, and the notice
  // names the application as the list did, not by its program.
  stop_player(player);
  auto closed = wait_status(
      c,
      [](const Status& s) {
        auto* a = std::get_if<Status::AppSound>(&s.value);
        return a && !a->capturing;
      },
      15s);
  ASSERT_TRUE(closed) << seen();
  EXPECT_EQ(std::get<Status::AppSound>(closed->value).app, "Talker") << seen();
  EXPECT_EQ(app::installed(*host_, " lumra-TONE ").name, "Talker");
  auto whole = wait_opened(c);
  ASSERT_TRUE(whole) << seen();
  EXPECT_EQ(whole->name, "Speakers");
  bool told = false;
  for (const auto& s : seen_)
    if (auto* n = std::get_if<Status::Note>(&s.value)) told = told || n->text == "the app closed";
  EXPECT_TRUE(told) << seen();

  // It plays again.
  seen_.clear();
  play(1000, "speakers", tone.string());
  auto back = wait_status(
      c,
      [](const Status& s) {
        auto* a = std::get_if<Status::AppSound>(&s.value);
        return a && a->capturing;
      },
      15s);
  ASSERT_TRUE(back) << seen();
  ASSERT_FALSE(seen_.empty());
  EXPECT_EQ(seen_.front(), (Status{Status::Note{"the app runs again", true}})) << seen();
  ASSERT_TRUE(wait_opened(c));
  expect_tone(loud(c, 48000), 1000);
}

TEST_F(PulseTest, VanishingDeviceIsReportedAndReopened) {
  if (find_program("pactl").empty()) GTEST_SKIP() << "no pactl program";
  CaptureOptions m;
  m.device = "TestMic";
  auto c = start(m);
  ASSERT_TRUE(wait_opened(c)) << seen();

  // A source that delivers nothing is bridged with silence at real-time pace.
  ASSERT_EQ(pactl({"suspend-source", "mic", "1"}), 0);
  std::this_thread::sleep_for(500ms);
  auto took = paced(c, 60, [](const auto& f) { EXPECT_EQ(rms(f), 0.0); });
  ASSERT_TRUE(took) << "the silence stopped coming; " << seen();
  EXPECT_GE(*took, 1s);
  ASSERT_EQ(pactl({"suspend-source", "mic", "0"}), 0);

  ASSERT_EQ(pactl({"unload-module", "module-remap-source"}), 0);
  auto gone = wait_status(
      c,
      [](const Status& s) {
        auto* n = std::get_if<Status::Note>(&s.value);
        return n && n->text == "no audio device matching \"testmic\"";
      },
      15s);
  ASSERT_TRUE(gone) << seen();
  // The running stream's failure was told first, in the library's own words.
  std::vector<std::string> notes;
  for (const auto& s : seen_)
    if (auto* n = std::get_if<Status::Note>(&s.value)) notes.push_back(n->text);
  ASSERT_GE(notes.size(), 2u) << seen();
  EXPECT_FALSE(notes.front().empty());
  EXPECT_NE(notes.front(), notes.back()) << seen();
  ASSERT_EQ(pactl({"load-module", "module-remap-source", "source_name=mic",
                   "master=micsink.monitor", "source_properties=device.description=TestMic"}),
            0);
  auto again = wait_opened(c);
  ASSERT_TRUE(again) << seen();
  EXPECT_EQ(again->name, "TestMic");
}

// The default microphone unloaded: the server's fallback is a sink's monitor, which is no
// microphone; the capture says none is there until one comes back.
TEST_F(PulseTest, TheDefaultMicrophoneGoneIsNoDeviceNotAMonitor) {
  if (find_program("pactl").empty()) GTEST_SKIP() << "no pactl program";
  auto c = start(CaptureOptions{});
  auto first = wait_opened(c);
  ASSERT_TRUE(first) << seen();
  EXPECT_EQ(first->name, "TestMic");
  ASSERT_EQ(pactl({"unload-module", "module-remap-source"}), 0);
  auto none = wait_status(
      c,
      [](const Status& s) {
        auto* n = std::get_if<Status::Note>(&s.value);
        return n && n->text == "no audio device found";
      },
      15s);
  ASSERT_TRUE(none) << seen();
  EXPECT_FALSE(host_->default_input()) << "a monitor taken for the microphone";
  for (const auto& s : seen_) {
    if (auto* o = std::get_if<Status::Opened>(&s.value)) {
      EXPECT_EQ(o->name, "TestMic") << seen();
    }
  }
  ASSERT_EQ(pactl({"load-module", "module-remap-source", "source_name=mic",
                   "master=micsink.monitor", "source_properties=device.description=TestMic"}),
            0);
  auto again = wait_opened(c);
  ASSERT_TRUE(again) << seen();
  EXPECT_EQ(again->name, "TestMic");
}

TEST_F(PulseTest, ServerThatGoesAwayIsReportedAndTheHandleStillStops) {
  CaptureOptions o;
  o.source = Source::SystemAudio;
  auto c = start(o);
  ASSERT_TRUE(wait_opened(c)) << seen();
  daemon_->kill();
  auto note = wait_status(
      c, [](const Status& s) { return std::holds_alternative<Status::Note>(s.value); }, 15s);
  ASSERT_TRUE(note) << seen();
  auto refused = wait_status(
      c,
      [](const Status& s) {
        auto* n = std::get_if<Status::Note>(&s.value);
        return n && n->text == "no audio device found";  // no server, no default device
      },
      15s);
  EXPECT_TRUE(refused) << seen();
  // Nothing real arrives any more, yet dropping the handle returns: one stuck on the
  // vanished server hangs here.
  { auto gone = std::move(c); }
  EXPECT_TRUE(device::devices(*host_, true).error().message().starts_with("audio system error: "));
}

}  // namespace
}  // namespace lumra::audio
