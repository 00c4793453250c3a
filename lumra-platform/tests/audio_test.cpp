#include "lumra/platform/audio.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "lumra/platform/audio_standin.hpp"
#include "lumra/testing/env.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/pulse.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "lumra/testing/tone.hpp"

namespace lumra::platform::audio {
namespace {

namespace fs = std::filesystem;

TEST(AudioFormats, NamesAndWidths) {
  struct Case {
    SampleFormat f;
    const char* name;
    std::size_t bytes;
  };
  for (Case c : {Case{SampleFormat::I8, "i8", 1}, Case{SampleFormat::I16, "i16", 2},
                 Case{SampleFormat::I24, "i24", 4}, Case{SampleFormat::I32, "i32", 4},
                 Case{SampleFormat::U8, "u8", 1}, Case{SampleFormat::U16, "u16", 2},
                 Case{SampleFormat::F32, "f32", 4}, Case{SampleFormat::F64, "f64", 8},
                 Case{SampleFormat::I64, "i64", 8}, Case{SampleFormat::U24, "u24", 4},
                 Case{SampleFormat::U32, "u32", 4}, Case{SampleFormat::U64, "u64", 8},
                 Case{SampleFormat::DsdU8, "dsdu8", 1}, Case{SampleFormat::DsdU16, "dsdu16", 2},
                 Case{SampleFormat::DsdU32, "dsdu32", 4}}) {
    EXPECT_EQ(format_name(c.f), c.name);
    EXPECT_EQ(format_bytes(c.f), c.bytes) << c.name;
  }
}

TEST(AudioErrors, EveryKindHasItsOwnText) {
  using K = AudioError::Kind;
  const std::pair<K, const char*> texts[] = {
      {K::DeviceBusy,
       "The requested device is temporarily busy. Another application or stream may be using "
       "it."},
      {K::RouteChanged,
       "The audio route changed. The stream was automatically rerouted to a different device."},
      {K::DeviceNotAvailable,
       "The requested audio device is not available. It may have been disconnected."},
      {K::HostUnavailable,
       "The requested audio host is not available. The subsystem or daemon may not be "
       "installed or running."},
      {K::InvalidInput, "Invalid input or argument."},
      {K::Permission, "Permission denied. Grant the required access and retry."},
      {K::RealtimeDenied,
       "Real-time scheduling was refused for the audio thread. Audio may be subject to "
       "increased latency or glitches under load."},
      {K::ResourceLimit,
       "An OS resource limit was reached. Freeing resources and retrying may succeed."},
      {K::StreamInvalidated, "The stream configuration is no longer valid and must be rebuilt."},
      {K::ConfigNotSupported, "The requested stream configuration is not supported by the device."},
      {K::NotSupported, "The requested operation is not supported."},
      {K::BufferXrun, "A buffer underrun or overrun occurred."},
      {K::Backend, "The audio backend returned an unclassified error."},
      {K::Other, "An error occurred."},
  };
  for (const auto& [kind, text] : texts) {
    EXPECT_EQ(kind_text(kind), text);
    EXPECT_EQ((AudioError{kind, ""}).text(), text);
    EXPECT_EQ((AudioError{kind, "Connection refused"}).text(), "Connection refused");
  }
}

TEST(AudioStandin, StreamsStopCallingBackOnceDropped) {
  auto host = std::make_shared<StandinHost>();
  Device d;
  d.id = "m";
  d.name = "Mic";
  d.input = true;
  d.input_config = StreamConfig{1, 16000, SampleFormat::I16};
  host->add_device(d);
  int calls = 0;
  std::size_t last = 0;
  auto s = host->build_input_stream(
      d, false, *d.input_config,
      [&](const Samples& x) {
        ++calls;
        last = x.count;
      },
      [](const AudioError&) {});
  ASSERT_TRUE(s.has_value());
  const std::int16_t two[] = {1, 2};
  EXPECT_FALSE(host->deliver<std::int16_t>(two));  // not started yet
  ASSERT_TRUE((*s)->play().has_value());
  EXPECT_TRUE(host->deliver<std::int16_t>(two));
  EXPECT_TRUE(host->deliver<std::int16_t>({}));  // a zero-length delivery
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(last, 0u);
  s->reset();
  EXPECT_FALSE(host->deliver<std::int16_t>(two));
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(host->streams().empty());
}

TEST(AudioStandin, AppStreamEndsOnce) {
  auto host = std::make_shared<StandinHost>();
  host->add_app({"Player", "player", 42, std::nullopt});
  int ends = 0;
  auto s = host->open_app(
      42, [](std::span<const float>) {}, [&](std::optional<std::string>) { ++ends; });
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(host->app_end(std::nullopt));
  EXPECT_FALSE(host->app_end("late"));
  EXPECT_EQ(ends, 1);
  host->set_app_open_error(AudioError{AudioError::Kind::Permission, ""});
  auto denied = host->open_app(
      42, [](std::span<const float>) {}, [](std::optional<std::string>) {});
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error().kind, AudioError::Kind::Permission);
}

TEST(AudioPulse, WithoutAServerEverythingFailsCleanly) {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/lumra/native", 1);
  auto host = make_pulse_host();
  auto devices = host->devices();
  ASSERT_FALSE(devices.has_value());
  EXPECT_FALSE(devices.error().message.empty());
  EXPECT_FALSE(host->default_input().has_value());
  EXPECT_FALSE(host->default_output().has_value());
  EXPECT_TRUE(host->running_apps().empty());
  auto app = host->open_app(
      1, [](std::span<const float>) {}, [](std::optional<std::string>) {});
  ASSERT_FALSE(app.has_value());
  EXPECT_NE(app.error().kind, AudioError::Kind::Permission);  // no permissions on this platform
  EXPECT_EQ(host->own_pid(), ::getpid());
}

TEST(AudioPulse, InstalledApplicationsFromDesktopFilesAndPath) {
  const lumra::testing::TempDir apps_dir("lumra-apps");
  const fs::path dir = apps_dir.path();
  fs::create_directories(dir / "applications");
  std::ofstream(dir / "applications" / "org.example.Notes.desktop")
      << "[Desktop Action New]\nName=New note\n[Desktop Entry]\nType=Application\nName=Notes\n";
  fs::create_directories(dir / "bin");
  std::ofstream(dir / "bin" / "lumra-fake-tool") << "#!/bin/sh\n";
  fs::permissions(dir / "bin" / "lumra-fake-tool", fs::perms::owner_all);
  ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (dir / "none").c_str(), 1);
  ::setenv("PATH", (dir / "bin").c_str(), 1);
  auto host = make_pulse_host();
  auto notes = host->installed_app("org.example.Notes");
  ASSERT_TRUE(notes.has_value());
  EXPECT_EQ(notes->display_name, "Notes");
  EXPECT_EQ(notes->path, (dir / "applications" / "org.example.Notes.desktop").string());
  auto tool = host->installed_app("lumra-fake-tool");
  ASSERT_TRUE(tool.has_value());
  EXPECT_EQ(tool->path, (dir / "bin" / "lumra-fake-tool").string());
  EXPECT_FALSE(host->installed_app("../bin/lumra-fake-tool").has_value());
  EXPECT_FALSE(host->installed_app("..").has_value());
  EXPECT_FALSE(host->installed_app("missing").has_value());
}

// The applications to listen to, from a real sound server: a program that plays two
// streams at once (as a browser does with two tabs) is one of them, and another program
// beside it is its own.
TEST(AudioPulse, AnApplicationPlayingTwoStreamsIsListedOnce) {
  using lumra::testing::find_program;
  if (!lumra::testing::PulseDaemon::available()) GTEST_SKIP() << "no pulseaudio program";
  const fs::path ffmpeg = find_program("ffmpeg");
  const fs::path paplay = find_program("paplay");
  const fs::path pactl = find_program("pactl");
  if (ffmpeg.empty() || paplay.empty() || pactl.empty()) GTEST_SKIP() << "no ffmpeg/paplay/pactl";
  lumra::testing::PulseDaemon daemon(
      "load-module module-null-sink sink_name=speakers "
      "sink_properties=device.description=Speakers\n"
      "set-default-sink speakers\n");
  lumra::testing::ScopedEnv server("PULSE_SERVER", daemon.server().c_str());
  lumra::testing::ChildOptions quiet;
  quiet.stdout_path = quiet.stderr_path = daemon.dir() / "players.log";
  // Both of its streams carry its one name and process.
  auto both = lumra::testing::Child::start(
      {ffmpeg.string(), "-nostdin", "-hide_banner", "-loglevel", "error",
       "-re",           "-f",       "lavfi",        "-i",        "sine=frequency=440:duration=600",
       "-map",          "0",        "-f",           "pulse",     "-name",
       "Player",        "first",    "-map",         "0",         "-f",
       "pulse",         "-name",    "Player",       "second"},
      quiet);
  const fs::path wav = daemon.dir() / "tone.wav";
  lumra::testing::write_tone_wav(wav, 1000, 600);
  auto other =
      lumra::testing::Child::start({paplay.string(), "--client-name=Other", wav.string()}, quiet);
  const auto inputs = [&] {
    auto r = lumra::testing::run({pactl.string(), "list", "short", "sink-inputs"});
    return std::count(r.out.begin(), r.out.end(), '\n');
  };
  ASSERT_TRUE(lumra::testing::eventually([&] {
    return inputs() == 3 || !both.running() || !other.running();
  })) << daemon.log()
      << lumra::testing::read_file(daemon.dir() / "players.log");
  ASSERT_EQ(inputs(), 3) << lumra::testing::read_file(daemon.dir() / "players.log");

  auto host = make_pulse_host();
  const auto apps = host->running_apps();
  std::string listed;
  for (const auto& a : apps) listed += a.id + "/" + a.name + "/" + std::to_string(a.pid) + " ";
  ASSERT_EQ(apps.size(), 2u) << listed;
  const auto of = [&](pid_t pid) {
    return std::count_if(apps.begin(), apps.end(),
                         [&](const RunningApp& a) { return a.pid == pid; });
  };
  EXPECT_EQ(of(both.pid()), 1) << listed;
  EXPECT_EQ(of(other.pid()), 1) << listed;
  const auto player = std::find_if(apps.begin(), apps.end(),
                                   [&](const RunningApp& a) { return a.pid == both.pid(); });
  ASSERT_NE(player, apps.end());
  EXPECT_EQ(player->name, "Player");
  EXPECT_EQ(player->id, "ffmpeg");
  EXPECT_EQ(player->path, fs::canonical(ffmpeg).string());
}

}  // namespace
}  // namespace lumra::platform::audio
