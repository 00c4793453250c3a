// The session commands against a recording engine host: what reaches the session, what is
// told to the pages when no session runs, and the preview branches.

#include <gtest/gtest.h>

#include "support.hpp"

namespace lumra::commands {
namespace {

using test::no;
using test::Recorder;
using test::World;
using test::yes;

// A host whose session notes what it is handed.
class RecordingSession final : public EngineSession {
 public:
  RecordingSession(Handle h, Recorder& rec, bool running)
      : EngineSession(h), rec_(rec), running_(running) {}
  bool has_controls() override { return running_; }
  bool is_running() override { return running_; }
  void reply(std::string t) override { rec_.add("reply " + t); }
  void ask(std::uint64_t id, std::string q) override {
    rec_.add("ask " + std::to_string(id) + " " + q);
  }
  void recall(std::uint32_t n) override { rec_.add("recall " + std::to_string(n)); }
  void take_notes() override { rec_.add("take_notes"); }
  void retranslate(std::uint64_t id) override { rec_.add("retranslate " + std::to_string(id)); }
  void retranslate_as(std::uint64_t id, std::string src) override {
    rec_.add("retranslate_as " + std::to_string(id) + " [" + src + "]");
  }
  void merge_speakers(std::uint32_t a, std::uint32_t b) override {
    rec_.add("merge " + std::to_string(a) + ">" + std::to_string(b));
  }
  void name_speaker(std::uint32_t n, std::optional<std::string> name) override {
    rec_.add("name " + std::to_string(n) + " " + name.value_or("-"));
  }
  void set_consent(bool v, bool n) override {
    rec_.add(std::string("consent ") + (v ? "v" : "") + (n ? "n" : ""));
  }
  void face_turn(bool mine) override { rec_.add(mine ? "turn mine" : "turn theirs"); }
  void pause(bool on) override { rec_.add(on ? "pause" : "resume"); }
  void start() override { rec_.add("start"); }
  void set_whisper(bool on) override { rec_.add(on ? "whisper on" : "whisper off"); }
  void whisper_play_aloud() override { rec_.add("play aloud"); }

 private:
  Recorder& rec_;
  bool running_;
};

class RecordingNearby final : public NearbySharing {
 public:
  RecordingNearby(Handle h, Recorder& rec) : NearbySharing(h), rec_(rec) {}
  void invalidate_confirmation(std::uint64_t id) override {
    rec_.add("invalidate " + std::to_string(id));
  }

 private:
  Recorder& rec_;
};

void record_session(World& w, bool running) {
  w.parts.session = std::make_shared<RecordingSession>(w.h, w.rec, running);
  w.parts.nearby = std::make_shared<RecordingNearby>(w.h, w.rec);
  w.use();
}

TEST(Session, WhatReachesARunningSession) {
  World w;
  record_session(w, true);
  struct Case {
    const char* name;
    Json args;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"reply", {{"text", "   "}}, {}},
      {"reply", {{"text", "  see you "}}, {"reply see you"}},
      {"ask", {{"id", 7}, {"question", " why? "}}, {"ask 7 why?"}},
      {"ask", {{"id", 8}, {"question", "\t"}}, {}},
      {"recall", {{"seconds", 0}}, {"recall 10"}},
      {"recall", {{"seconds", 45}}, {"recall 45"}},
      {"recall", {{"seconds", 600}}, {"recall 120"}},
      {"take_notes", Json::object(), {"take_notes"}},
      {"retranslate", {{"id", 5}, {"source", ""}}, {"invalidate 5", "retranslate 5"}},
      {"retranslate",
       {{"id", 5}, {"source", " a b "}},
       {"invalidate 5", "retranslate_as 5 [ a b ]"}},
      {"retranslate", {{"id", 6}}, {"invalidate 6", "retranslate 6"}},
      {"merge_speakers", {{"retired", 3}, {"kept", 1}}, {"merge 3>1"}},
      {"name_speaker", {{"speaker", 2}, {"name", nullptr}}, {"name 2 -"}},
      {"name_speaker", {{"speaker", 2}}, {"name 2 -"}},
      {"name_speaker", {{"speaker", 2}, {"name", "   "}}, {"name 2 -"}},
      {"name_speaker", {{"speaker", 2}, {"name", " Ann "}}, {"name 2 Ann"}},
      {"set_consent", {{"voices", true}, {"names", false}}, {"consent v"}},
      {"face_turn", {{"mine", false}}, {"turn theirs"}},
      {"pause", {{"on", true}}, {"pause"}},
      {"start", Json::object(), {"start"}},
      {"set_whisper", {{"on", true}}, {"whisper on"}},
      {"whisper_play_aloud", Json::object(), {"play aloud"}},
  };
  for (const Case& c : cases) {
    w.rec.clear();
    EXPECT_EQ(w.call(c.name, c.args), yes()) << c.name << " " << c.args.dump();
    EXPECT_EQ(w.rec.calls(), c.calls) << c.name << " " << c.args.dump();
  }
  EXPECT_TRUE(w.events("engine").empty());
}

TEST(Session, WithoutASessionQuestionsAreAnsweredUnavailable) {
  World w;
  record_session(w, false);
  EXPECT_EQ(w.call("ask", {{"id", 9}, {"question", "who?"}}), yes());
  EXPECT_EQ(w.call("reply", {{"text", "hi"}}), yes());
  EXPECT_EQ(w.call("recall", {{"seconds", 30}}), yes());
  EXPECT_EQ(w.call("retranslate", {{"id", 4}}), yes());
  EXPECT_EQ(w.rec.calls(), std::vector<std::string>{"invalidate 4"});
  EXPECT_EQ(
      w.events("engine"),
      (std::vector<Json>{
          {{"kind", "answer"}, {"id", 9}, {"question", "who?"}, {"outcome", "unavailable"}}}));
}

TEST(Session, ReadingAloudAndWarmAnswers) {
  World w;
  struct Reading final : EngineSession {
    using EngineSession::EngineSession;
    std::optional<std::string> speaker_voice(std::uint32_t n) override {
      if (n == 1) return "Nova";
      return std::nullopt;
    }
    std::optional<std::string> next_speaker_voice(std::uint32_t) override { return "Kai"; }
    int warm_state() override { return warm; }
    std::optional<std::array<std::uint64_t, 4>> whisper_counts() override { return counts; }
    int warm = 0;
    std::optional<std::array<std::uint64_t, 4>> counts;
  };
  auto reading = std::make_shared<Reading>(w.h);
  int& warm = reading->warm;
  auto& counts = reading->counts;
  w.parts.session = reading;
  w.use();
  EXPECT_EQ(w.call("speaker_voice", {{"speaker", 1}}), yes("Nova"));
  EXPECT_EQ(w.call("speaker_voice", {{"speaker", 2}}), yes());
  EXPECT_EQ(w.call("next_speaker_voice", {{"speaker", 2}}), yes("Kai"));
  for (auto [state, name] : {std::pair{0, "cold"}, {1, "preparing"}, {2, "ready"}}) {
    warm = state;
    EXPECT_EQ(w.call("warm_state"), yes(name));
  }
  EXPECT_EQ(w.call("whisper_counts"), yes());
  counts = std::array<std::uint64_t, 4>{4, 3, 1, 0};
  EXPECT_EQ(w.call("whisper_counts"),
            yes(Json{{"given", 4}, {"read", 3}, {"skipped", 1}, {"failed", 0}}));
}

TEST(Session, PreviewModeAnswersFromTheScripts) {
  World w;
  record_session(w, true);
  testing::ScopedEnv preview("LUMRA_PREVIEW", " yes ");
  EXPECT_EQ(w.call("reply", {{"text", "hello"}}), yes());
  EXPECT_EQ(w.call("take_notes"), yes());
  EXPECT_EQ(w.call("recall", {{"seconds", 500}}), yes());
  EXPECT_EQ(w.call("retranslate", {{"id", 3}}), yes());
  EXPECT_EQ(w.call("ask", {{"id", 11}, {"question", "what?"}}), yes());
  // Nothing went to the session but the confirmation that a retranslation drops.
  EXPECT_EQ(w.rec.calls(), std::vector<std::string>{"invalidate 3"});
  ASSERT_TRUE(test::eventually([&] { return w.events("engine").size() == 5; }));
  auto engine = w.events("engine");
  EXPECT_EQ(engine[0]["kind"], "reply");
  EXPECT_EQ(engine[1], (Json{{"kind", "notice"}, {"notice", "notes-ready"}}));
  EXPECT_EQ(engine[2]["kind"], "recall");
  EXPECT_EQ(engine[3]["kind"], "not-retranslated");
  EXPECT_EQ(engine[3]["id"], 3);
  EXPECT_EQ(engine[4]["kind"], "answer");  // about 1.5 s after the command answered
  EXPECT_EQ(engine[4]["id"], 11);
}

TEST(Session, PreviewModeIsOffForFalseAndZero) {
  for (const char* value : {"False", " 0 ", ""}) {
    World w;
    record_session(w, true);
    testing::ScopedEnv preview("LUMRA_PREVIEW", value);
    EXPECT_EQ(w.call("reply", {{"text", "hello"}}), yes());
    EXPECT_EQ(w.rec.calls(), std::vector<std::string>{"reply hello"}) << value;
  }
}

TEST(Session, TheEngineHostItselfAnswers) {
  World w(Settings{}, false, true);
  w.open("captions");
  EXPECT_EQ(w.call("warm_state"), yes("cold"));
  EXPECT_EQ(w.call("whisper_counts"), yes());
  EXPECT_EQ(w.call("speaker_voice", {{"speaker", 1}}), yes());
  // No models here: the start ends in a state the pages are told of.
  EXPECT_EQ(w.call("start"), yes());
  EXPECT_TRUE(test::eventually([&] { return !w.events("engine", "captions").empty(); }));
  EXPECT_EQ(w.call("ask", {{"id", 2}, {"question", "who?"}}), yes());
  EXPECT_TRUE(test::eventually([&] {
    for (const auto& e : w.events("engine", "captions"))
      if (e.value("kind", "") == "answer") return true;
    return false;
  }));
}

}  // namespace
}  // namespace lumra::commands
