// Reading aloud with the real service: eSpeak NG's voices played on a private PulseAudio
// daemon's null sinks, what each sink plays recorded from its monitor.

#include <gtest/gtest.h>

#include <mutex>

#include "fakes.hpp"
#include "lumra/platform/audio.hpp"
#include "lumra/testing/env.hpp"
#include "lumra/testing/pulse.hpp"

namespace lumra::host {
namespace {

using namespace test;
namespace pa = platform::audio;
namespace ev = core::event;

constexpr std::uint32_t kRate = 48000;

// Samples of what a sink plays that are louder than a whisper.
class Monitor {
 public:
  Monitor(pa::Host& host, const std::string& sink) {
    auto devices = host.devices();
    if (!devices) throw std::runtime_error(devices.error().message);
    for (const auto& d : *devices) {
      if (d.id != sink) continue;
      auto s = host.build_input_stream(
          d, true, pa::StreamConfig{1, kRate, pa::SampleFormat::F32},
          [this](const pa::Samples& x) {
            const auto* f = static_cast<const float*>(x.data);
            std::lock_guard lk(mu_);
            for (std::size_t i = 0; i < x.count; ++i) loud_ += std::abs(f[i]) > 0.05f;
          },
          [](const pa::AudioError&) {});
      if (!s || !(*s)->play()) throw std::runtime_error("cannot record " + sink);
      stream_ = std::move(*s);
      return;
    }
    throw std::runtime_error("no sink " + sink);
  }
  std::size_t loud() const {
    std::lock_guard lk(mu_);
    return loud_;
  }

 private:
  mutable std::mutex mu_;
  std::size_t loud_ = 0;
  std::unique_ptr<pa::Stream> stream_;  // last: stopped first
};

// The sound server the process's audio layer speaks to, for one test.
struct SoundServer {
  SoundServer()
      : daemon(
            "load-module module-null-sink sink_name=phones rate=48000 channels=2 "
            "format=float32le sink_properties=device.description=Earphones\n"
            "load-module module-null-sink sink_name=speakers rate=44100 channels=2 "
            "format=s16le sink_properties=device.description=Speakers\n"
            "set-default-sink speakers\n"),
        env("PULSE_SERVER", daemon.server().c_str()),
        host(pa::make_pulse_host()) {
    pa::set_default_host(host);
  }
  ~SoundServer() { pa::set_default_host(nullptr); }
  testing::PulseDaemon daemon;
  testing::ScopedEnv env;
  std::shared_ptr<pa::Host> host;
};

// A run of the host reading aloud with the real service, in `language` on `device`.
struct Reading {
  Reading(std::string language, std::string device) {
    r.w.speech = std::make_shared<Speech>();
    r.host = std::make_unique<EngineHost>(r.w.neighbours(), nullptr, std::make_shared<Tracer>());
    request.config.language = std::move(language);
    request.config.output_device = std::move(device);
  }
  void start() { r.host->start_run(config(), request, false, false, false); }
  Rig r;
  ReadAloud request;
};

TEST(ReadingAloudOnTheSoundServer, ACaptionIsSpokenOnTheChosenOutputOnly) {
  if (!testing::PulseDaemon::available()) GTEST_SKIP() << "no pulseaudio program";
  SoundServer server;
  Monitor phones(*server.host, "phones");
  Monitor speakers(*server.host, "speakers");
  Reading t("ko", "Earphones");
  ASSERT_TRUE(t.r.w.speech->reads_locally(t.request));
  t.start();
  auto& r = t.r;
  auto e = r.w.sessions->engine(0);
  ASSERT_TRUE(e);
  ASSERT_TRUE(eventually([&] { return !r.w.log->engine("offer-whisper").empty(); }));
  e->send(ev::Line{line(1, "Good morning, everyone.", "모두 좋은 아침입니다.")});
  // A spoken sentence: a quarter of a second of loud samples at the least.
  EXPECT_TRUE(eventually([&] { return phones.loud() > kRate / 4; }));
  EXPECT_TRUE(eventually([&] {
    return r.host->whisper_counts() == std::array<std::uint64_t, 4>{1, 1, 0, 0};
  }));
  EXPECT_EQ(speakers.loud(), 0u);
  EXPECT_TRUE(r.w.log->engine("notice").empty());
}

TEST(ReadingAloudOnTheSoundServer, EarphonesThatAreNotThereAreToldAsSuch) {
  if (!testing::PulseDaemon::available()) GTEST_SKIP() << "no pulseaudio program";
  SoundServer server;
  Reading t("en", "Headset");
  t.start();
  auto& r = t.r;
  ASSERT_TRUE(eventually([&] { return !r.w.log->engine("notice").empty(); }));
  auto notice = r.w.log->engine("notice")[0];
  EXPECT_EQ(notice["reason"], "whisper-no-device");
  EXPECT_EQ(notice["error"].get<std::string>().rfind("output device: ", 0), 0u) << notice;
  EXPECT_EQ(r.host->whisper_counts(), std::nullopt);
}

}  // namespace
}  // namespace lumra::host
