#include "myspeech/session.hpp"

#include <gtest/gtest.h>

#include "lumra/testing/eventually.hpp"
#include "support.hpp"

namespace lumra::myspeech {
namespace {

using namespace std::chrono_literals;

struct Sent {
  std::string label, event;
  Json payload;
};

struct Rig {
  std::mutex mutex;
  std::vector<Sent> sent;
  Settings settings;
  bool preview = true;
  std::vector<ScriptStep> script;
  std::unique_ptr<MySpeech> speech;
  std::atomic<int> typing_rooms = 0;
  bool meeting_fits = true;

  struct Around final : Quiet<> {
    explicit Around(Rig& r) : rig(r) {}
    void make_room_for_typing() override { ++rig.typing_rooms; }
    std::expected<void, engine::core::NoRoomAlongside> room(const EngineConfig&) override {
      if (rig.meeting_fits) return {};
      return std::unexpected(engine::core::NoRoomAlongside{100, 900});
    }
    void emit_to(const std::string& l, const std::string& e, const Json& p) override {
      std::lock_guard lk(rig.mutex);
      rig.sent.push_back({l, e, p});
    }
    Settings settings() override { return rig.settings; }
    bool preview() override { return rig.preview; }
    std::vector<ScriptStep> script() override { return rig.script; }
    Rig& rig;
  };

  Rig() { speech = std::make_unique<MySpeech>(std::make_shared<Around>(*this), test::no_camera()); }
  std::vector<Sent> taken() {
    std::lock_guard lk(mutex);
    return std::exchange(sent, {});
  }
  std::vector<std::string> labels_of(const std::string& event) {
    std::vector<std::string> out;
    std::lock_guard lk(mutex);
    for (const auto& s : sent)
      if (s.event == event) out.push_back(s.label);
    return out;
  }
};

TEST(MySpeech, OnlyTheThreeLabelsJoinAndTheRoomSharesTheMicrophone) {
  Rig rig;
  EXPECT_FALSE(rig.speech->join("captions"));
  EXPECT_TRUE(rig.speech->join("speak"));
  EXPECT_TRUE(rig.speech->join("speak"));
  EXPECT_TRUE(rig.speech->join("room"));
  EXPECT_EQ(rig.speech->viewers(), (std::vector<std::string>{"room", "speak"}));
  EngineConfig meeting;
  rig.speech->complete(meeting);
  ASSERT_TRUE(meeting.microphone);
  EXPECT_TRUE(meeting.microphone->on());
  rig.speech->start_for("captions");  // does nothing
  EXPECT_TRUE(rig.taken().empty());
}

TEST(MySpeech, EventsReachTheWatchersAndTheUsersWordsTheCaptionWindows) {
  Rig rig;
  rig.speech->join("meeting");
  // Only the meeting watches: no "my-speech", but the caption windows get the words.
  rig.speech->emit(Json{{"kind", "line"}, {"id", 3}, {"source", " 안녕 "}, {"tail", "하세요"}});
  auto sent = rig.taken();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].label, "captions");
  EXPECT_EQ(sent[0].event, "my-line");
  EXPECT_EQ(sent[0].payload,
            (Json{{"kind", "line"}, {"id", 3}, {"said", "안녕 하세요"}, {"mine", true}}));
  EXPECT_EQ(sent[1].label, "room");

  rig.speech->join("speak");
  struct Case {
    Json value;
    std::size_t lines;  // "my-line" events sent
  };
  const std::vector<Case> cases = {
      {Json{{"kind", "line"}, {"id", 4}, {"source", ""}, {"tail", " "}}, 0},
      {Json{{"kind", "partial"}, {"id", 5}}, 2},
      {Json{{"kind", "line"}, {"id", 6}, {"source", "x"}, {"via", "retranslated"}}, 0},
      {Json{{"kind", "line"}, {"id", 6}, {"source", "x"}, {"via", "refined"}}, 0},
      {Json{{"kind", "discard"}, {"id", 7}}, 2},
      {Json{{"kind", "line"}, {"id", -1}, {"source", "x"}}, 0},
      {Json{{"no", "kind"}}, 0},
  };
  for (const auto& c : cases) {
    rig.speech->emit(c.value);
    auto out = rig.taken();
    std::size_t lines = 0, speech = 0;
    for (const auto& s : out) {
      lines += s.event == "my-line";
      if (s.event == "my-speech") {
        ++speech;
        EXPECT_EQ(s.label, "speak");
      }
    }
    EXPECT_EQ(lines, c.lines) << c.value.dump();
    EXPECT_EQ(speech, 1u) << c.value.dump();
  }
}

TEST(MySpeech, ARefusalStopsCountingAsRunningAndIsReplayed) {
  Rig rig;
  rig.script = {{Json{{"kind", "state"}, {"state", "listening"}, {"device", "Mic"}}, 0}};
  rig.speech->start_for("speak");
  ASSERT_TRUE(testing::eventually([&] { return !rig.labels_of("my-speech").empty(); }));
  EXPECT_TRUE(rig.speech->is_running());
  rig.speech->refuse("no-room", Json{{"free_mb", 10}, {"needed_mb", 900}});
  EXPECT_FALSE(rig.speech->is_running());
  rig.taken();
  rig.speech->join("room");
  rig.speech->replay("room");
  auto sent = rig.taken();
  ASSERT_EQ(sent.size(), 1u);  // the state; no voice value was told yet
  EXPECT_EQ(sent[0].label, "room");
  EXPECT_EQ(sent[0].payload, (Json{{"kind", "state"},
                                   {"state", "failed"},
                                   {"code", "no-room"},
                                   {"free_mb", 10},
                                   {"needed_mb", 900}}));
}

TEST(MySpeech, AStartingMeetingFirstMakesSpeakToTypeGiveWayThenStopsARunThatDoesNotFit) {
  Rig rig;
  rig.speech->make_room_for_meeting(EngineConfig{});
  EXPECT_EQ(rig.typing_rooms, 1);  // even with my speech not running

  rig.script = {{Json{{"kind", "state"}, {"state", "listening"}, {"device", "Mic"}}, 0}};
  rig.speech->start_for("speak");
  ASSERT_TRUE(testing::eventually([&] { return !rig.labels_of("my-speech").empty(); }));
  rig.speech->make_room_for_meeting(EngineConfig{});
  EXPECT_EQ(rig.typing_rooms, 2);
  EXPECT_TRUE(rig.speech->is_running());

  rig.meeting_fits = false;
  rig.taken();
  rig.speech->make_room_for_meeting(EngineConfig{});
  EXPECT_EQ(rig.typing_rooms, 3);
  EXPECT_FALSE(rig.speech->is_running());
  auto sent = rig.taken();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().payload.value("code", ""), "meeting-first");
}

TEST(MySpeech, ASecondWindowCatchesUpWithoutASecondRun) {
  Rig rig;
  rig.script = {{Json{{"kind", "state"}, {"state", "listening"}, {"device", "Mic"}}, 0},
                {Json{{"kind", "line"}, {"id", 1}, {"source", "a"}, {"target", "A"}}, 0}};
  rig.speech->start_for("speak");
  ASSERT_TRUE(testing::eventually([&] { return rig.labels_of("my-line").size() == 2; }));
  rig.speech->start_reader();  // reading is off: the windows learn it
  rig.taken();
  rig.speech->start_for("room");
  auto sent = rig.taken();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].payload["state"], "listening");
  EXPECT_EQ(sent[1].payload, (Json{{"kind", "voice"}, {"state", "off"}}));
  // The speak window goes: the room still watches, the run goes on.
  rig.speech->leave("speak");
  EXPECT_TRUE(rig.speech->is_running());
  rig.speech->leave("room");
  EXPECT_FALSE(rig.speech->is_running());
}

TEST(MySpeech, AReaderThatCannotPlanSaysWhy) {
  Rig rig;
  rig.speech->join("speak");
  rig.settings.my_speech_speak = true;
  rig.speech->start_reader();
  auto sent = rig.taken();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload,
            (Json{{"kind", "voice"}, {"state", "failed"}, {"code", "same-device"}}));
}

TEST(MySpeech, FollowingAMeetingNeedsAllFourSettings) {
  struct Case {
    const char* name;
    std::function<void(Settings&)> change;
    bool follows;
  };
  auto base = [](Settings& s) {
    s.my_words = true;
    s.notice_accepted = 4;
    s.profile = "meeting";
    s.source = "system";
  };
  const std::vector<Case> cases = {
      {"all", [](Settings&) {}, true},
      {"empty profile", [](Settings& s) { s.profile = ""; }, true},
      {"mic", [](Settings& s) { s.source = "mic"; }, false},
      {"viewing", [](Settings& s) { s.profile = "viewing"; }, false},
      {"notice 3", [](Settings& s) { s.notice_accepted = 3; }, false},
      {"my words off", [](Settings& s) { s.my_words = false; }, false},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.preview = false;  // no my-speech configuration can be built here: nothing starts
    base(rig.settings);
    c.change(rig.settings);
    rig.speech->join("meeting");
    rig.speech->join("speak");
    rig.speech->follow_meeting(true);
    const auto v = rig.speech->viewers();
    EXPECT_EQ(std::ranges::find(v, "meeting") != v.end(), c.follows) << c.name;
  }
}

TEST(Reply, FollowsTheOtherSidesLanguageOnly) {
  Reply reply;
  EXPECT_EQ(reply.pack().name, "ko-en");
  struct Case {
    PairPack heard;
    bool changed;
    std::string now;
  };
  const std::vector<Case> cases = {
      {{"ja-ko", "ja", "ko"}, true, "ko-ja"},  {{"ja-ko", "ja", "ko"}, false, "ko-ja"},
      {{"ko-en", "ko", "en"}, false, "ko-ja"},  // Korean: the user's own
      {{"en-en", "en", "en"}, false, "ko-ja"},  // same language both ways
      {{"de-ko", "de", "ko"}, false, "ko-ja"},  // outside the four
      {{"en-ko", "en", "ko"}, true, "ko-en"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reply.heard(c.heard), c.changed) << c.heard.name;
    EXPECT_EQ(reply.pack().name, c.now) << c.heard.name;
  }
}

TEST(ForWindow, OnlyTheListedNoticesPass) {
  EXPECT_TRUE(window_json(Json{{"kind", "notice"}, {"notice", "recognition-on-cpu"}}));
  EXPECT_FALSE(window_json(Json{{"kind", "notice"}, {"notice", "recognition-on"}}));
  EXPECT_FALSE(window_json(Json{{"kind", "heard"}}));
  EXPECT_EQ((*window_json(Json{{"kind", "draft"}, {"id", 1}}))["mine"], true);
  EXPECT_EQ(*window_json(Json{{"kind", "discard"}, {"id", 1}}),
            (Json{{"kind", "discard"}, {"id", 1}}));
}

}  // namespace
}  // namespace lumra::myspeech
