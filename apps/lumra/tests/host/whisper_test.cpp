// Reading aloud during a run, against a fake reading-aloud service.

#include "host/whisper.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "fakes.hpp"

namespace lumra::host {
namespace {

using namespace test;
namespace ev = core::event;

struct Said {
  std::string text, language;
  std::optional<std::uint32_t> speaker;
  bool operator==(const Said&) const = default;
};

// What the fake service was given and what it will report, shared with the test.
struct Voices {
  std::mutex mu;
  std::vector<Said> said;
  std::deque<std::optional<std::string>> held;  // answers of held(), the last repeats
  std::optional<std::string> lost;
  std::atomic<int> played_aloud{0};
};

class FakeTally : public Tally {
 public:
  explicit FakeTally(std::shared_ptr<Voices> v) : v_(std::move(v)) {}
  std::array<std::uint64_t, 4> counts() const override {
    std::lock_guard lk(v_->mu);
    return {v_->said.size(), 0, 0, 0};
  }

 private:
  std::shared_ptr<Voices> v_;
};

class FakeCast : public Cast {
 public:
  Voice voice(std::uint32_t s) override { return {"v", names_[(s + shift_) % 2]}; }
  Voice next(std::uint32_t s) override {
    ++shift_;
    return voice(s);
  }

 private:
  std::array<std::string, 2> names_{"Ava", "Bo"};
  std::uint32_t shift_ = 0;
};

class FakeHold : public OutputHold {
 public:
  explicit FakeHold(std::shared_ptr<Voices> v) : v_(std::move(v)) {}
  std::optional<std::string> held() override {
    std::lock_guard lk(v_->mu);
    if (v_->held.empty()) return std::nullopt;
    auto h = v_->held.front();
    if (v_->held.size() > 1) v_->held.pop_front();
    return h;
  }
  void play_aloud() override { ++v_->played_aloud; }

 private:
  std::shared_ptr<Voices> v_;
};

class FakeWhisper : public Whisper {
 public:
  FakeWhisper(std::shared_ptr<Voices> v, bool cast)
      : v_(std::move(v)),
        tally_(std::make_shared<FakeTally>(v_)),
        cast_(cast ? std::make_shared<FakeCast>() : nullptr),
        hold_(std::make_shared<FakeHold>(v_)) {}
  void say_by(std::string text, std::string language,
              std::optional<std::uint32_t> speaker) override {
    std::lock_guard lk(v_->mu);
    v_->said.push_back({std::move(text), std::move(language), speaker});
  }
  std::optional<std::string> lost_voice() override {
    std::lock_guard lk(v_->mu);
    return std::exchange(v_->lost, std::nullopt);
  }
  std::shared_ptr<Tally> tally() const override { return tally_; }
  std::shared_ptr<Cast> cast() const override { return cast_; }
  std::shared_ptr<OutputHold> hold() const override { return hold_; }

 private:
  std::shared_ptr<Voices> v_;
  std::shared_ptr<Tally> tally_;
  std::shared_ptr<Cast> cast_;
  std::shared_ptr<OutputHold> hold_;
};

class FakeSpeech : public Speech {
 public:
  std::expected<std::unique_ptr<Whisper>, SpeechError> start(const ReadAloud& r) override {
    on_failure = r.on_failure;
    if (error) return std::unexpected(*error);
    return std::make_unique<FakeWhisper>(voices, cast);
  }
  bool reads_locally(const ReadAloud&) override { return local; }
  bool has_voice(std::string_view language) override { return language == "ko"; }

  std::shared_ptr<Voices> voices = std::make_shared<Voices>();
  std::optional<SpeechError> error;
  std::function<void(const std::string&)> on_failure;  // what the host gave the service
  bool cast = false;
  bool local = true;
};

ReadAloud korean() {
  ReadAloud r;
  r.config.language = "ko";
  return r;
}

struct Reading {
  Reading() { speech = std::make_shared<FakeSpeech>(); }
  void start(WhisperRequest request = korean()) {
    r.w.speech = speech;
    r.host = std::make_unique<EngineHost>(r.w.neighbours(), nullptr, std::make_shared<Tracer>());
    r.host->start_run(config(), std::move(request), false, false, false);
    e = r.w.sessions->engine(0);
    ASSERT_TRUE(e);
  }
  void line(std::uint64_t id, const char* via = "device", std::uint32_t speaker = 0) {
    auto l = test::line(id);
    l.via = via;
    if (speaker) l.speaker = {true, speaker};
    e->send(ev::Line{l});
    ++lines;
    ASSERT_TRUE(eventually([&] { return r.w.log->engine("line").size() >= lines; }));
  }
  std::vector<Said> said() {
    std::lock_guard lk(speech->voices->mu);
    return speech->voices->said;
  }
  std::shared_ptr<FakeSpeech> speech;
  Rig r;
  std::shared_ptr<FakeEngine> e;
  std::size_t lines = 0;
};

TEST(ReadingAloud, OffSendsNothingAndLeavesNoParts) {
  Reading t;
  t.start(std::nullopt);
  t.line(1);
  EXPECT_TRUE(t.r.w.log->engine("notice").empty());
  EXPECT_TRUE(t.r.w.log->engine("offer-whisper").empty());
  EXPECT_EQ(t.r.host->whisper_counts(), std::nullopt);
  EXPECT_EQ(t.r.host->speaker_voice(1), std::nullopt);
  EXPECT_TRUE(t.said().empty());
}

TEST(ReadingAloud, WhyItDidNotStart) {
  using K = SpeechError::Kind;
  struct Case {
    std::optional<SpeechError> error;
    std::optional<std::string> refusal;
    const char* json;
  };
  const Case table[] = {
      {std::nullopt, "whisper-same-device",
       R"({"kind":"notice","notice":"whisper-unavailable","reason":"whisper-same-device"})"},
      {SpeechError{K::NoVoice, "no installed voice speaks ko", "ko", false}, std::nullopt,
       R"({"bundled":true,"kind":"notice","language":"ko","notice":"whisper-unavailable","reason":"whisper-no-voice"})"},
      {SpeechError{K::NoDevice, "output device: Earbuds", "", false}, std::nullopt,
       R"({"error":"output device: Earbuds","kind":"notice","notice":"whisper-unavailable","reason":"whisper-no-device"})"},
      {SpeechError{K::DeviceFailed, "output device would not open: busy", "", true}, std::nullopt,
       R"({"error":"output device would not open: busy","kind":"notice","notice":"whisper-unavailable","reason":"whisper-device-busy"})"},
      {SpeechError{K::DeviceFailed, "output device would not open: gone", "", false}, std::nullopt,
       R"({"error":"output device would not open: gone","kind":"notice","notice":"whisper-unavailable","reason":"whisper-device-failed"})"},
      {SpeechError{K::Other, "speech synthesis: no voice data", "", false}, std::nullopt,
       R"({"kind":"notice","notice":"whisper-unavailable","reason":"speech synthesis: no voice data"})"},
  };
  for (const auto& c : table) {
    Reading t;
    t.speech->error = c.error;
    WhisperRequest request = korean();
    if (c.refusal) request = std::unexpected(*c.refusal);
    t.start(std::move(request));
    ASSERT_TRUE(eventually([&] { return !t.r.w.log->engine("notice").empty(); }));
    EXPECT_EQ(base::dump_json(t.r.w.log->engine("notice")[0]), c.json);
    t.line(1);  // captions go on
    EXPECT_TRUE(t.r.w.log->engine("offer-whisper").empty());
  }
}

TEST(ReadingAloud, ARemoteVoiceWithoutALocalOneIsOfferedAndWarnedAbout) {
  Reading t;
  t.speech->local = false;
  auto request = korean();
  struct Silent final : RemoteVoice {
    std::string describe() const override { return "Silent"; }
    std::expected<void, speech::Error> speak(std::string_view, std::string_view,
                                             const speech::SpeechSink&, double) override {
      return {};
    }
  };
  request.remote = std::make_shared<Silent>();
  t.start(request);
  ASSERT_TRUE(eventually([&] { return t.r.w.log->engine().size() >= 2; }));
  auto shown = t.r.w.log->engine();
  EXPECT_EQ(shown[0]["kind"], "offer-whisper");
  EXPECT_EQ(base::dump_json(shown[1]),
            R"({"kind":"notice","language":"ko","notice":"whisper-no-local-voice"})");
}

TEST(ReadingAloud, FinishedLinesAreReadUnlessTheyReplaceOneAlreadyRead) {
  Reading t;
  t.start();
  t.line(1, "device", 2);
  t.line(1, "refined");
  t.line(1, "retranslated");
  t.line(2, "fallback");
  EXPECT_EQ(t.said(),
            (std::vector<Said>{{"안녕하세요.", "ko", 2}, {"안녕하세요.", "ko", std::nullopt}}));
  EXPECT_EQ(t.r.host->whisper_counts(), (std::array<std::uint64_t, 4>{2, 0, 0, 0}));
  t.r.host->set_whisper(false);
  t.line(3);
  t.r.host->set_whisper(true);
  t.line(4);
  EXPECT_EQ(t.said().size(), 3u);
}

TEST(ReadingAloud, HeldSpeechIsToldOncePerChange) {
  Reading t;
  {
    std::lock_guard lk(t.speech->voices->mu);
    t.speech->voices->held = {"Speakers", "Speakers", "Speakers", "TV", std::nullopt};
  }
  t.start();
  ASSERT_TRUE(eventually([&] { return t.r.w.log->engine("notice", "speech-held").size() == 3; }));
  auto held = t.r.w.log->engine("notice", "speech-held");
  EXPECT_EQ(base::dump_json(held[0]),
            R"({"device":"Speakers","held":true,"kind":"notice","notice":"speech-held"})");
  EXPECT_EQ(held[1]["device"], "TV");
  EXPECT_EQ(base::dump_json(held[2]),
            R"({"device":"","held":false,"kind":"notice","notice":"speech-held"})");
  std::this_thread::sleep_for(400ms);  // several more passes, nothing new
  EXPECT_EQ(t.r.w.log->engine("notice", "speech-held").size(), 3u);
  t.r.host->whisper_play_aloud();
  EXPECT_EQ(t.speech->voices->played_aloud, 1);
}

TEST(ReadingAloud, ALostVoiceIsToldOnceAndNothingMoreIsRead) {
  Reading t;
  t.start();
  t.line(1);
  {
    std::lock_guard lk(t.speech->voices->mu);
    t.speech->voices->lost = "ko";
  }
  ASSERT_TRUE(
      eventually([&] { return !t.r.w.log->engine("notice", "whisper-unavailable").empty(); }));
  EXPECT_EQ(
      base::dump_json(t.r.w.log->engine("notice", "whisper-unavailable")[0]),
      R"({"bundled":false,"kind":"notice","language":"ko","notice":"whisper-unavailable","reason":"whisper-no-voice"})");
  t.line(2);
  EXPECT_EQ(t.said().size(), 1u);
  EXPECT_EQ(t.r.host->whisper_counts(), std::nullopt);
}

TEST(ReadingAloud, ACaptionThatFailedInsideTheServiceGoesIntoTheProblemReport) {
  Reading t;
  t.start();
  // The run starts the service on its own thread, then offers it (the log's lock orders both).
  ASSERT_TRUE(eventually([&] { return !t.r.w.log->engine("offer-whisper").empty(); }));
  ASSERT_TRUE(t.speech->on_failure);
  t.speech->on_failure("internal error in reading aloud: std::bad_alloc");
  const auto recorded = t.r.w.reports->recorded();
  EXPECT_EQ(std::ranges::count(recorded, Json{{"kind", "notice"}, {"notice", "whisper-failed"}}),
            1);
  t.line(1);  // reading goes on
  EXPECT_EQ(t.said().size(), 1u);
  EXPECT_TRUE(t.r.w.log->engine("notice", "whisper-failed").empty());  // not a page's notice
}

TEST(ReadingAloud, SpeakersVoicesAreOfferedAndOutliveTheRunOnlyInTheTally) {
  Reading t;
  t.speech->cast = true;
  t.start();
  ASSERT_TRUE(eventually([&] { return !t.r.w.log->engine("offer-speaker-voices").empty(); }));
  EXPECT_EQ(t.r.host->speaker_voice(1), "Bo");
  EXPECT_EQ(t.r.host->next_speaker_voice(1), "Ava");
  t.line(1);
  t.r.host->stop();
  EXPECT_EQ(t.r.host->speaker_voice(1), std::nullopt);
  EXPECT_EQ(t.r.host->whisper_counts(), (std::array<std::uint64_t, 4>{1, 0, 0, 0}));
}

}  // namespace
}  // namespace lumra::host
