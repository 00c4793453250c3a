// The reading-aloud service over the in-process audio host, whose output a pump plays
// as a device would, with scripted system voices and neural voices.

#include "lumra/speech/whisper.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fakes.hpp"
#include "lumra/platform/audio_standin.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/testing/recorder.hpp"

namespace lumra::speech {
namespace {

namespace pa = platform::audio;
namespace pv = platform::voices;
using testing::eventually;
using Calls = std::vector<std::string>;

pa::Device output(std::string id, std::string name) {
  pa::Device d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.output = true;
  d.output_config = pa::StreamConfig{2, 48000, pa::SampleFormat::F32};
  return d;
}

// A voice elsewhere that gives `pieces` pieces and then fails or succeeds.
class Remote final : public RemoteVoice {
 public:
  Remote(int pieces, bool fails) : pieces_(pieces), fails_(fails) {}
  std::string describe() const override { return "remote"; }
  [[nodiscard]] std::expected<void, Error> speak(std::string_view text, std::string_view,
                                                 const SpeechSink& sink, double) override {
    calls.add("remote: " + std::string(text));
    for (int i = 0; i < pieces_; ++i) sink(Speech{std::vector<float>(2400, 0.3f), 24000});
    if (fails_) return std::unexpected(Error::synthesis("the cloud voice refused"));
    return {};
  }
  testing::Recorder calls;

 private:
  int pieces_;
  bool fails_;
};

class Lower final : public Lowering {
 public:
  void started() override { calls.add("started"); }
  void quiet() override { calls.add("quiet"); }
  testing::Recorder calls;
};

class WhisperTest : public ::testing::Test {
 protected:
  WhisperTest() {
    host_->add_device(output("phones", "Earphones"));
    host_->add_device(output("speakers", "Speakers"));
    host_->set_default_output("phones");
    synth_->list = {fakes::system_voice("Daniel", {"en-GB"}, pv::Gender::Male),
                    fakes::system_voice("Karen", {"en-AU"}, pv::Gender::Female),
                    fakes::system_voice("Moira", {"en-IE"}, pv::Gender::Female),
                    fakes::system_voice("Monica", {"es-ES"}, pv::Gender::Female)};
    config_.language = "en";
    pump_ = std::jthread([this](std::stop_token stop) {
      std::vector<float> buf(2 * 480);
      while (!stop.stop_requested()) {
        if (!paused_ && host_->pull(buf)) {
          std::size_t n = 0;
          for (std::size_t i = 0; i < buf.size(); i += 2) n += buf[i] != 0;
          played_ += n;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }

  std::unique_ptr<Whisper> start() {
    auto w = Whisper::start(config_, sources_, host_);
    EXPECT_TRUE(w.has_value()) << w.error().message();
    return w ? std::move(*w) : nullptr;
  }

  // The texts the system voices were asked to read, with the voice.
  Calls spoken() const {
    Calls out;
    for (const auto& u : synth_->utterances()) out.push_back(u.voice + ": " + u.text);
    return out;
  }

  static bool settled(const Whisper& w, std::uint64_t given) {
    auto c = w.tally()->counts();
    return c.given == given && c.read + c.skipped + c.failed == given;
  }

  std::shared_ptr<pa::StandinHost> host_ = std::make_shared<pa::StandinHost>();
  std::shared_ptr<fakes::NeuralVoices> neural_ = std::make_shared<fakes::NeuralVoices>();
  std::shared_ptr<fakes::Synthesizer> synth_ = std::make_shared<fakes::Synthesizer>();
  VoiceSources sources_{neural_, std::make_shared<SystemVoices>(synth_)};
  WhisperConfig config_;
  std::atomic<bool> paused_{false};
  std::atomic<std::size_t> played_{0};
  std::jthread pump_;  // last: stopped first
};

TEST_F(WhisperTest, ABurstOfCaptionsReadsOnlyTheNewest) {
  paused_ = true;  // the first caption stays in hand until the device plays
  auto w = start();
  ASSERT_TRUE(w);
  w->say("first", "en");
  ASSERT_TRUE(eventually([&] { return synth_->utterances().size() == 1; }));
  for (int i = 1; i <= 50; ++i) w->say_by("  caption " + std::to_string(i) + "\n", "en", 1);
  w->say("   ", "en");
  w->say("", "en");
  paused_ = false;
  ASSERT_TRUE(eventually([&] { return settled(*w, 51); }));
  EXPECT_EQ(w->tally()->counts(), (Tally::Counts{51, 2, 49, 0}));
  EXPECT_EQ(spoken(), (Calls{"id:Daniel: first", "id:Daniel: caption 50"}));
  EXPECT_EQ(base::dump_json(w->tally()->to_json()),
            R"({"failed":0,"given":51,"read":2,"skipped":49})");
}

TEST_F(WhisperTest, DroppingTheServiceFinishesTheCaptionInHandAndTheNewest) {
  paused_ = true;
  auto w = start();
  ASSERT_TRUE(w);
  w->say("one", "en");
  ASSERT_TRUE(eventually([&] { return synth_->utterances().size() == 1; }));
  w->say("two", "en");
  w->say("three", "en");
  auto tally = w->tally();
  std::atomic<bool> dropped{false};
  std::thread dropper([&] {
    w.reset();
    dropped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(dropped.load());
  paused_ = false;
  dropper.join();
  EXPECT_EQ(tally->counts(), (Tally::Counts{3, 2, 1, 0}));
  EXPECT_EQ(spoken(), (Calls{"id:Daniel: one", "id:Daniel: three"}));
  // Both were played to their end: 300 and 500 samples at 22 050 Hz, at 48 000 Hz. The
  // pump counts what it pulled a moment after the service saw it taken.
  EXPECT_TRUE(eventually([&] { return played_.load() >= 653u + 1088u; }));
  EXPECT_EQ(played_.load(), 653u + 1088u);
}

TEST_F(WhisperTest, SpeakersAreReadWithTheirCastVoices) {
  synth_->list.push_back(fakes::system_voice("Samantha", {"en-US"}));
  config_.per_speaker = true;
  config_.language = "en-US";
  config_.voices = {{"en", "system:Karen"}, {"es", "system:Monica"}};
  auto w = start();
  ASSERT_TRUE(w);
  ASSERT_NE(w->cast(), nullptr);
  // The chosen voice leads although the tag is wider than the language code.
  EXPECT_EQ(w->cast()->voice(1).id, "system:Karen");
  for (auto [text, language, speaker] :
       {std::tuple{"a", "en", 1u}, {"b", "en-GB", 2u}, {"c", "es", 2u}, {"d", "en", 3u}}) {
    w->say_by(text, language, speaker);
    ASSERT_TRUE(eventually([&] { return settled(*w, w->tally()->counts().given); }));
  }
  w->say("e", "en");
  ASSERT_TRUE(eventually([&] { return settled(*w, 5); }));
  // Karen leads; Daniel and Samantha differ from her (or say nothing), Moira does not.
  EXPECT_EQ(spoken(), (Calls{"id:Karen: a", "id:Daniel: b", "id:Monica: c", "id:Samantha: d",
                             "id:Karen: e"}));
}

TEST_F(WhisperTest, AKoreanLanguageNoVoiceCanReadIsNoticedOnce) {
  config_.language = "ko-KR";
  config_.voice_model_dir = "/models/voices";
  neural_->korean = true;
  neural_->korean_pace = 0.3;
  ::testing::internal::CaptureStderr();
  auto w = start();
  ASSERT_TRUE(w);
  ASSERT_TRUE(eventually([&] { return neural_->calls.has("load korean"); }));
  std::optional<std::string> notice;
  ASSERT_TRUE(eventually([&] { return (notice = w->lost_voice()).has_value(); }));
  EXPECT_EQ(notice, "ko-KR");
  EXPECT_EQ(w->lost_voice(), std::nullopt);
  w->say("안녕", "ko");
  ASSERT_TRUE(eventually([&] { return settled(*w, 1); }));
  EXPECT_EQ(w->tally()->counts().failed, 1u);
  EXPECT_EQ(w->lost_voice(), std::nullopt);
  w.reset();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("slower than speech"), std::string::npos);
}

TEST_F(WhisperTest, AKoreanVoiceThatKeepsPaceReadsAndNothingIsNoticed) {
  config_.language = "ko";
  config_.voice_model_dir = "/models/voices";
  neural_->korean = true;
  auto w = start();
  ASSERT_TRUE(w);
  w->say("안녕", "ko");
  ASSERT_TRUE(eventually([&] { return settled(*w, 1); }));
  EXPECT_EQ(w->tally()->counts().read, 1u);
  EXPECT_EQ(w->lost_voice(), std::nullopt);
  // Four pieces of 1920 at 24 000 Hz, counted by the pump a moment after they were taken.
  EXPECT_TRUE(eventually([&] { return played_.load() >= 4u * 3840; }));
  EXPECT_EQ(played_.load(), 4u * 3840);
}

TEST_F(WhisperTest, TheRemoteVoiceComesFirstAndFallsBackOnlyBeforeAudio) {
  struct Case {
    int pieces;
    bool fails;
    Calls local;  // what the system voice read
    Tally::Counts counts;
  };
  for (const Case& c :
       {Case{2, false, {}, {1, 1, 0, 0}}, Case{0, true, {"id:Daniel: hello"}, {1, 1, 0, 0}},
        Case{1, true, {}, {1, 1, 0, 0}},      // its one piece was played
        Case{0, false, {}, {1, 0, 0, 1}}}) {  // success without audio
    auto remote = std::make_shared<Remote>(c.pieces, c.fails);
    config_.remote = remote;
    config_.language = "de";  // no voice here: the remote voice is enough to start
    auto w = start();
    ASSERT_TRUE(w);
    w->say("hello", "en");
    ASSERT_TRUE(eventually([&] { return settled(*w, 1); }));
    EXPECT_EQ(w->tally()->counts(), c.counts) << c.pieces << " " << c.fails;
    EXPECT_EQ(remote->calls.calls(), (Calls{"remote: hello"}));
    EXPECT_EQ(spoken(), c.local);
    EXPECT_EQ(w->lost_voice(), std::nullopt);
    w.reset();
    synth_ = std::make_shared<fakes::Synthesizer>();
    synth_->list = {fakes::system_voice("Daniel", {"en-GB"})};
    sources_.system = std::make_shared<SystemVoices>(synth_);
  }
}

TEST_F(WhisperTest, HeldSpeechFailsUntilTheUserLetsItPlayAloud) {
  auto w = start();
  ASSERT_TRUE(w);
  host_->remove_device("phones");
  host_->set_default_output("speakers");
  ASSERT_TRUE(host_->output_error({pa::AudioError::Kind::DeviceNotAvailable, ""}));
  w->say("one", "en");
  ASSERT_TRUE(eventually([&] { return settled(*w, 1); }));
  EXPECT_EQ(w->tally()->counts().failed, 1u);
  EXPECT_EQ(w->hold()->held(), "Speakers");
  EXPECT_EQ(played_.load(), 0u);
  w->hold()->play_aloud();
  w->say("two", "en");
  ASSERT_TRUE(eventually([&] { return settled(*w, 2); }));
  EXPECT_EQ(w->tally()->counts(), (Tally::Counts{2, 1, 0, 1}));
  EXPECT_EQ(w->hold()->held(), std::nullopt);
  EXPECT_TRUE(eventually([&] { return played_.load() > 0u; }));
}

// A fault inside one caption ends that caption only: it is counted, the host is told, and
// the next is read. A caption of a megabyte is read only up to the limit.
TEST_F(WhisperTest, ACaptionThatFailsInsideEndsOnlyItselfAndALongOneIsCut) {
  testing::Recorder failures;
  config_.on_failure = [&](const std::string& text) { failures.add(text); };
  synth_->respond = [](const pv::Utterance& u, const pv::BufferCallback& buffer) {
    if (u.text == "boom") throw std::bad_alloc();
    std::vector<std::int16_t> samples(100, 8192);
    buffer(pv::Buffer{true, 22050, pa::SampleFormat::I16, 100, 1, samples.data()});
    buffer(pv::Buffer{});
  };
  auto w = start();
  ASSERT_TRUE(w);
  w->say("boom", "en");
  ASSERT_TRUE(eventually([&] { return settled(*w, 1); }));
  w->say("after", "en");
  ASSERT_TRUE(eventually([&] { return settled(*w, 2); }));
  EXPECT_EQ(w->tally()->counts(), (Tally::Counts{2, 1, 0, 1}));
  EXPECT_EQ(failures.calls(), (Calls{"internal error in reading aloud: std::bad_alloc"}));

  std::string huge;
  while (huge.size() < (1u << 20)) huge += "lorem ipsum ";
  w->say(huge, "en");
  ASSERT_TRUE(eventually([&] { return settled(*w, 3); }));
  EXPECT_EQ(w->tally()->counts(), (Tally::Counts{3, 2, 0, 1}));
  const std::string read = synth_->utterances().back().text;
  EXPECT_LE(read.size(), kMostCaptionChars);
  EXPECT_GT(read.size(), kMostCaptionChars * 9 / 10);
  EXPECT_TRUE(read.ends_with("lorem") || read.ends_with("ipsum")) << read.substr(read.size() - 20);
  EXPECT_EQ(failures.calls().size(), 1u);
}

TEST_F(WhisperTest, LoweringStartsWithTheFirstAudioAndEndsWhenReadingPauses) {
  auto lower = std::make_shared<Lower>();
  config_.lowering = lower;
  auto w = start();
  ASSERT_TRUE(w);
  w->say("one", "en");
  ASSERT_TRUE(eventually([&] { return lower->calls.calls().size() == 2; }));
  EXPECT_EQ(lower->calls.calls(), (Calls{"started", "quiet"}));
  w->say("two", "en");
  w.reset();
  EXPECT_EQ(lower->calls.calls(), (Calls{"started", "quiet", "started", "quiet", "quiet"}));
}

TEST_F(WhisperTest, StartFailsWithoutAVoiceOrADevice) {
  config_.language = "de";
  auto none = Whisper::start(config_, sources_, host_);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "no installed voice speaks de");

  config_.language = "en";
  config_.device = "Headset";
  auto missing = Whisper::start(config_, sources_, host_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "output device: no output device named like \"headset\"");

  config_.device = "speak";
  auto named = start();
  ASSERT_TRUE(named);
  named->say("hi", "en");
  ASSERT_TRUE(eventually([&] { return settled(*named, 1); }));
  EXPECT_EQ(host_->streams().front().device_id, "speakers");
}

TEST_F(WhisperTest, ReadsLocallyWithAStockOrASystemVoice) {
  config_.language = "ja";
  EXPECT_FALSE(reads_locally(config_, sources_));
  neural_->stock["ja"] = {"jf_alpha"};
  EXPECT_FALSE(reads_locally(config_, sources_));  // no folder given
  config_.voice_model_dir = "/models/voices";
  EXPECT_TRUE(reads_locally(config_, sources_));
  config_.language = "en-AU";
  config_.voice_model_dir.reset();
  EXPECT_TRUE(reads_locally(config_, sources_));
}

}  // namespace
}  // namespace lumra::speech
