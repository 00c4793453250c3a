// The quick phrases' voice: its configuration, its one service, its refusals, its idling.

#include "meeting/phrases.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "lumra/testing/eventually.hpp"
#include "meeting/feature/meetings.hpp"
#include "settings/queries.hpp"

namespace lumra::meeting::phrases {
namespace {

using namespace std::chrono_literals;
using Settings = settings::Settings;

// What the fake services were asked, and a gate that holds their end.
struct Record {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> started;  // the output device of each start
  std::vector<std::pair<std::string, std::string>> said;
  int ended = 0;
  bool hold_end = false;
  std::optional<speech::Error> refuse;

  // The fake services; the stock voices are `bundled`, and `asked` notes the language asked
  // for.
  std::shared_ptr<PhraseVoice::Surroundings> voices(bool bundled = false,
                                                    std::string* asked = nullptr) {
    struct Fake final : Service {
      explicit Fake(Record& r) : r(r) {}
      ~Fake() override {
        std::unique_lock lock(r.mu);
        r.changed.wait(lock, [&] { return !r.hold_end; });
        ++r.ended;
        r.changed.notify_all();
      }
      void say(std::string_view text, std::string_view language) override {
        std::lock_guard lock(r.mu);
        r.said.emplace_back(text, language);
      }
      Record& r;
    };
    struct Voices final : PhraseVoice::Surroundings {
      Voices(Record& r, bool bundled, std::string* asked) : r(r), bundled(bundled), asked(asked) {}
      std::expected<std::unique_ptr<Service>, speech::Error> start(
          const settings::WhisperConfig& c) override {
        std::lock_guard lock(r.mu);
        if (r.refuse) return std::unexpected(*r.refuse);
        r.started.push_back(c.output_device.value_or(""));
        return std::make_unique<Fake>(r);
      }
      bool has_voice(std::string_view language) override {
        if (asked) *asked = language;
        return bundled;
      }
      Record& r;
      bool bundled;
      std::string* asked;
    };
    return std::make_shared<Voices>(*this, bundled, asked);
  }
  void release() {
    std::lock_guard lock(mu);
    hold_end = false;
    changed.notify_all();
  }
  template <class F>
  auto read(F f) {
    std::lock_guard lock(mu);
    return f();
  }
};

Settings meeting_settings() {
  Settings s;
  s.source = "mic";
  s.whisper = false;  // phrases speak whatever the reading-aloud switch says
  s.whisper_device = "Earphones";
  s.voice_per_speaker = true;
  return s;
}

settings::WhisperConfig config_of(const Settings& s) {
  auto c = voice(s, "/nowhere");
  EXPECT_TRUE(c.has_value());
  return c ? *c : settings::WhisperConfig{};
}

TEST(PhraseConfig, ReadingAloudInTheMeetingLanguageWithOneVoice) {
  Settings s = meeting_settings();
  auto c = voice(s, "/nowhere");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->language, settings::phrase_language(s));
  EXPECT_EQ(c->output_device, "Earphones");
  EXPECT_FALSE(c->per_speaker);

  // Listening to what the earphones play: nothing can be heard there.
  s.source = "system";
  s.device = "Earphones";
  auto refused = voice(s, "/nowhere");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "same-device");
}

TEST(PhraseVoice, OneServiceWhileTheSettingsStayAndANewOneWithoutWaitingForTheOld) {
  Record r;
  auto v = PhraseVoice::make(r.voices(), 1h);
  Settings s = meeting_settings();
  ASSERT_TRUE(v->say(config_of(s), "Sorry, could you repeat that?"));
  ASSERT_TRUE(v->say(config_of(s), "One moment, please."));
  EXPECT_EQ(r.read([&] { return r.started; }), std::vector<std::string>{"Earphones"});

  // The old service ends on its own thread: the answer does not wait for it.
  r.read([&] { return r.hold_end = true; });
  s.whisper_device = "Headset";
  ASSERT_TRUE(v->say(config_of(s), "I agree."));
  EXPECT_EQ(r.read([&] { return r.started; }), (std::vector<std::string>{"Earphones", "Headset"}));
  EXPECT_EQ(r.read([&] { return r.ended; }), 0);
  r.release();
  EXPECT_TRUE(testing::eventually([&] { return r.read([&] { return r.ended; }) == 1; }));
  const auto lang = settings::phrase_language(s);
  EXPECT_EQ(r.read([&] { return r.said; }), (std::vector<std::pair<std::string, std::string>>{
                                                {"Sorry, could you repeat that?", lang},
                                                {"One moment, please.", lang},
                                                {"I agree.", lang}}));
}

TEST(PhraseVoice, RefusalsAreTheirCodes) {
  struct Case {
    speech::Error error;
    bool bundled;
    std::string code;
  };
  const Case cases[] = {
      {speech::Error::no_voice("ja"), true, "no-voice-bundled"},
      {speech::Error::no_voice("sw"), false, "no-voice"},
      {speech::Error::open("Device or resource busy", true), false,
       "output: output device would not open: Device or resource busy"},
      {speech::Error::device("no such device"), false, "output: output device: no such device"},
  };
  for (const auto& c : cases) {
    Record r;
    r.refuse = c.error;
    std::string asked;
    auto v = PhraseVoice::make(r.voices(c.bundled, &asked), 1h);
    auto said = v->say(config_of(meeting_settings()), "Let me check on that.");
    ASSERT_FALSE(said) << c.code;
    EXPECT_EQ(said.error().code(), c.code);
    EXPECT_FALSE(v->ready()) << "a refused start keeps nothing";
    if (c.error.kind() == speech::Error::Kind::NoVoice) {
      EXPECT_EQ(asked, c.error.detail());
    }
  }
}

TEST(PhraseVoice, AnIdleServiceIsLetGoAndStartedAgainByTheNextPhrase) {
  Record r;
  auto v = PhraseVoice::make(r.voices(), 200ms);
  const auto c = config_of(meeting_settings());
  ASSERT_TRUE(v->say(c, "Could you spell that for me?"));
  EXPECT_TRUE(v->ready());
  EXPECT_TRUE(testing::eventually([&] { return !v->ready(); }));
  EXPECT_EQ(r.read([&] { return r.ended; }), 1);
  ASSERT_TRUE(v->say(c, "Could you spell that for me?"));
  EXPECT_EQ(r.read([&] { return r.started.size(); }), 2u);
}

// The command's side in the feature: a refused configuration starts nothing.
TEST(PhraseVoice, TheFeatureAnswersTheSameDeviceWithoutStarting) {
  Record r;
  Meetings m(nullptr, {.phrase_voice = r.voices(), .phrase_idle = 1h});
  Settings s = meeting_settings();
  s.source = "system";
  s.device = "Earphones";
  auto said = m.say_phrase(s, "I agree.");
  ASSERT_FALSE(said);
  EXPECT_EQ(said.error(), "same-device");
  EXPECT_TRUE(r.read([&] { return r.started.empty(); }));
  s.source = "mic";
  EXPECT_TRUE(m.say_phrase(s, "I agree."));
  EXPECT_EQ(r.read([&] { return r.started.size(); }), 1u);
}

}  // namespace
}  // namespace lumra::meeting::phrases
