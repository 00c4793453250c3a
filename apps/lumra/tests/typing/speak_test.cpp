#include "typing/speak.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "lumra/engine/core/events.hpp"
#include "myspeech/events.hpp"

namespace lumra::typing {
namespace {

using namespace std::chrono_literals;
using Kind = Command::Kind;
using Json = base::Json;

constexpr Target kApp{.has = true, .pid = 7, .window = 0x700001};

struct FakeRun final : DictationRun {
  bool* alive;
  bool started = true;  // takes a tone
  std::vector<std::pair<Tone, std::vector<std::uint64_t>>>* tones;
  FakeRun(bool* a, std::vector<std::pair<Tone, std::vector<std::uint64_t>>>* t)
      : alive(a), tones(t) {
    *alive = true;
  }
  ~FakeRun() override { *alive = false; }
  void stop() override {}
  bool ended() override { return false; }
  bool set_tone(Tone tone, const std::vector<std::uint64_t>& redo) override {
    tones->emplace_back(tone, redo);
    return started;
  }
};

struct FakeDictation final : Dictation {
  std::vector<std::string> languages;
  std::optional<Refusal> refuse;
  bool alive = false;
  std::vector<std::pair<Tone, std::vector<std::uint64_t>>> tones;
  std::expected<std::unique_ptr<DictationRun>, Refusal> start(const std::string& language, Tone,
                                                              EngineSink) override {
    if (refuse) return std::unexpected(*refuse);
    languages.push_back(language);
    return std::make_unique<FakeRun>(&alive, &tones);
  }
};

struct SpeakTest : ::testing::Test {
  SteppingClock clock;
  FakeDictation dictation;
  SpeakSettings settings{.on = true, .language = "en", .keys = "Alt+Space"};
  std::vector<Json> views;
  std::vector<std::string> keys;  // "+Escape", "-Escape", ...
  std::vector<std::string> inserted;
  std::optional<InsertError> insert_fails;
  std::vector<Target> undone;
  int closed = 0;
  std::shared_ptr<ViewSlot> slot = std::make_shared<ViewSlot>();
  std::pair<base::Sender<Command>, base::Receiver<Command>> channel = base::unbounded<Command>();
  std::unique_ptr<Controller> c;

  struct Around final : SpeakToType::Surroundings {
    explicit Around(SpeakTest& t) : test(t) {}
    SpeakSettings settings() override { return test.settings; }
    Dictation* dictation() override { return &test.dictation; }
    Target focused() override { return kApp; }
    std::expected<bool, InsertError> insert(const Target& t, const std::string& text,
                                            Method m) override {
      EXPECT_EQ(t, kApp);
      if (test.insert_fails) return std::unexpected(*test.insert_fails);
      test.inserted.push_back(text);
      return m == Method::Type;
    }
    std::string unsure_part() override { return "the part after the stall"; }
    std::string untyped_part() override { return "the part not typed"; }
    std::expected<void, InsertError> undo(const Target& t) override {
      test.undone.push_back(t);
      return {};
    }
    void show(const Json& v, bool) override { test.views.push_back(v); }
    void close_window() override { ++test.closed; }
    void grab_key(const std::string& k, bool on) override {
      test.keys.push_back((on ? "+" : "-") + k);
    }
    void save_tone(Tone) override {}
    const base::Clock& clock() override { return test.clock; }
    SpeakTest& test;
  };

  void SetUp() override {
    c = std::make_unique<Controller>(std::make_shared<Around>(*this), channel.first, slot);
  }
  void send(Kind kind, std::string action = {}) {
    c->handle(Command{.kind = kind, .action = action});
  }
  void event(Json e, std::uint64_t run = 0) {
    c->handle(
        Command{.kind = Kind::EngineEvent, .event = std::move(e), .run = run ? run : c->runs()});
  }
  void listening() { event({{"kind", "state"}, {"state", "listening"}}); }
  void line(std::uint64_t id, std::string target) {
    event({{"kind", "line"}, {"id", id}, {"target", target}, {"source", "src"}});
  }
  // Time passes in ticks of 100 ms, as on the controller's thread.
  void pass(base::Duration d) {
    for (auto end = clock.now() + d; clock.now() < end;) {
      clock.advance(100ms);
      c->tick();
    }
  }
  std::string phase() const { return views.empty() ? "" : views.back().value("phase", ""); }
  // An engine notice as the dictation's run hands it on.
  void notice(engine::core::Notice n) {
    auto e = myspeech::for_window(engine::core::notice_event(std::move(n)));
    ASSERT_TRUE(e);
    event(std::move(*e));
  }
};

TEST_F(SpeakTest, DictateFinishPreviewInsertAndTakeBack) {
  send(Kind::Press);
  EXPECT_EQ(phase(), "loading");
  listening();
  EXPECT_EQ(phase(), "listening");
  line(1, " Hello ");
  event({{"kind", "draft"}, {"id", 2}, {"target", "wor"}});
  EXPECT_EQ(views.back()["text"], "Hello");
  EXPECT_EQ(views.back()["draft"], "wor");
  send(Kind::Release);
  EXPECT_EQ(phase(), "finishing");
  pass(3s);  // a draft keeps finishing open
  EXPECT_EQ(phase(), "finishing");
  line(2, "world");
  pass(1100ms);
  EXPECT_EQ(phase(), "finishing");
  pass(200ms);
  ASSERT_EQ(phase(), "preview");
  EXPECT_EQ(views.back()["text"], "Hello world");
  EXPECT_EQ(keys, (std::vector<std::string>{"+Escape", "+Enter", "+Tab"}));

  send(Kind::Enter);
  ASSERT_EQ(inserted, (std::vector<std::string>{"Hello world"}));
  EXPECT_EQ(views[views.size() - 2]["phase"], "typing");
  EXPECT_EQ(phase(), "done");
  EXPECT_EQ(views.back()["method"], "pasted");
  EXPECT_EQ(views.back()["undo"], true);
  pass(7s);
  send(Kind::Escape);
  EXPECT_EQ(undone.size(), 1u);
  EXPECT_EQ(phase(), "undone");
  send(Kind::Escape);  // once only
  EXPECT_EQ(undone.size(), 1u);
  EXPECT_TRUE(dictation.alive);  // warm
  pass(61s);
  EXPECT_FALSE(dictation.alive);
  EXPECT_GE(closed, 1);
  EXPECT_EQ(keys.back(), "-Escape");
}

TEST_F(SpeakTest, UndoEndsAfterEightSeconds) {
  send(Kind::Press);
  listening();
  line(1, "Hi");
  send(Kind::Release);
  pass(1300ms);
  send(Kind::Enter);
  pass(8s);
  send(Kind::Escape);
  EXPECT_TRUE(undone.empty());
}

TEST_F(SpeakTest, ReleasedBeforeTheEngineListensIsNotReady) {
  send(Kind::Press);
  send(Kind::Release);
  EXPECT_EQ(phase(), "not_ready");
  EXPECT_TRUE(dictation.alive);
  // Warm and listening now: the next dictation starts listening at once.
  listening();
  send(Kind::Press);
  EXPECT_EQ(phase(), "listening");
  send(Kind::Release);
  EXPECT_EQ(phase(), "finishing");
  pass(1300ms);
  EXPECT_EQ(phase(), "nothing");
  EXPECT_EQ(dictation.languages.size(), 1u);  // reused
  settings.language = "ja";
  send(Kind::Press);
  EXPECT_EQ(dictation.languages, (std::vector<std::string>{"en", "ja"}));
}

TEST_F(SpeakTest, TheTwelveSecondLimitKeepsTheDraft) {
  settings.language = "ja";
  send(Kind::Press);
  listening();
  line(1, "今日は");
  event({{"kind", "draft"}, {"id", 2}, {"target", "晴れ"}});
  send(Kind::Release);
  pass(11900ms);
  EXPECT_EQ(phase(), "finishing");
  pass(200ms);
  ASSERT_EQ(phase(), "preview");
  EXPECT_EQ(views.back()["text"], "今日は晴れ");  // no space in Japanese
}

TEST_F(SpeakTest, ToggleModeFinishesOnTheSecondPress) {
  settings.toggle = true;
  send(Kind::Press);
  listening();
  send(Kind::Release);
  EXPECT_EQ(phase(), "listening");
  EXPECT_EQ(views.back()["toggle"], true);
  send(Kind::Press);
  EXPECT_EQ(phase(), "finishing");
}

TEST_F(SpeakTest, ToneRewriteWaitsAndGivesUpAfterTwentySeconds) {
  send(Kind::Press);
  listening();
  line(1, "one");
  line(2, "two");
  send(Kind::Release);
  pass(1300ms);
  ASSERT_EQ(phase(), "preview");
  send(Kind::Tab);
  EXPECT_EQ(views.back()["tone"], "casual");
  EXPECT_EQ(views.back()["rewriting"], true);
  EXPECT_EQ(dictation.tones.back(),
            (std::pair<Tone, std::vector<std::uint64_t>>{Tone::Casual, {1, 2}}));
  send(Kind::Enter);  // nothing while rewriting
  EXPECT_TRUE(inserted.empty());
  line(1, "ONE");
  EXPECT_EQ(views.back()["rewriting"], true);
  line(7, "unknown");  // not a line of this preview
  pass(20s);
  EXPECT_EQ(views.back()["rewriting"], false);
  EXPECT_EQ(views.back()["text"], "ONE two");
  send(Kind::Enter);
  EXPECT_EQ(inserted, (std::vector<std::string>{"ONE two"}));
}

TEST_F(SpeakTest, EventsOfAnEarlierRunChangeNothing) {
  send(Kind::Press);
  listening();
  line(1, "kept");
  event({{"kind", "line"}, {"id", 2}, {"target", "stale"}}, 99);
  event({{"kind", "line"}, {"id", 3}, {"target", ""}, {"source", " "}});
  EXPECT_EQ(views.back()["text"], "kept");
}

TEST_F(SpeakTest, Failures) {
  // A line dictated and inserted, which the insertion answers with `e`.
  auto inserting_fails = [](InsertError e) {
    return [e](SpeakTest& t) {
      t.insert_fails = e;
      t.send(Kind::Press);
      t.listening();
      t.line(1, "text");
      t.send(Kind::Release);
      t.pass(1300ms);
      t.send(Kind::Act, "insert");
    };
  };
  struct Case {
    const char* name;
    std::function<void(SpeakTest&)> act;
    Json expected;
  } cases[] = {
      {"engine failed",
       [](SpeakTest& t) {
         t.send(Kind::Press);
         t.event({{"kind", "state"}, {"state", "failed"}, {"error", "boom"}});
       },
       {{"phase", "failed"}, {"code", "engine"}, {"error", "boom"}}},
      {"microphone refused",
       [](SpeakTest& t) {
         t.send(Kind::Press);
         t.event({{"kind", "state"}, {"state", "permission"}, {"denied", true}});
       },
       {{"phase", "failed"}, {"code", "mic-denied"}}},
      {"no room",
       [](SpeakTest& t) {
         t.dictation.refuse = Refusal{"no-room", {{"free_mb", 100}, {"needed_mb", 900}}};
         t.send(Kind::Press);
       },
       {{"phase", "failed"}, {"code", "no-room"}, {"free_mb", 100}, {"needed_mb", 900}}},
      {"target gone",
       inserting_fails(InsertError::NoTarget),
       {{"phase", "failed"}, {"code", "insert-no-target"}, {"text", "text"}}},
      {"the window did not confirm the keys",
       inserting_fails(InsertError::Unconfirmed),
       {{"phase", "failed"}, {"code", "insert-unconfirmed"}, {"text", "text"}}},
      {"the window may have read some keys as other characters",
       inserting_fails(InsertError::Unsure),
       {{"phase", "failed"},
        {"code", "insert-unsure"},
        {"text", "text"},
        {"unsure", "the part after the stall"}}},
      {"a key was held down for longer than typing waits",
       inserting_fails(InsertError::Held),
       {{"phase", "failed"},
        {"code", "insert-held"},
        {"text", "text"},
        {"rest", "the part not typed"}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    SetUp();
    views.clear();
    dictation = FakeDictation{};
    insert_fails.reset();
    k.act(*this);
    ASSERT_FALSE(views.empty());
    Json got = views.back();
    for (const char* extra : {"toggle", "tone", "undo", "keys"}) got.erase(extra);
    EXPECT_EQ(got, k.expected);
    EXPECT_EQ(c->phase(), Phase::Idle);
  }
}

// Notices carry no line id; one that says recognition is slow turns "nothing heard" into
// "slow", others leave it.
TEST_F(SpeakTest, AnEngineNoticeIsTakenAsThatNotice) {
  namespace nt = engine::core::notice;
  const struct {
    const char* name;
    engine::core::Notice notice;
    const char* ended;
  } cases[] = {
      {"recognition-slow", nt::RecognitionSlow{true}, "slow"},
      {"recognition-on-cpu", nt::RecognitionOnCpu{100, 900}, "slow"},
      {"caught-up", nt::CaughtUp{}, "nothing"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    SetUp();
    views.clear();
    send(Kind::Press);
    listening();
    line(1, "kept");
    ASSERT_FALSE(myspeech::for_window(engine::core::notice_event(k.notice))->contains("id"));
    EXPECT_NO_THROW(notice(k.notice));
    EXPECT_EQ(views.back()["text"], "kept");  // no line of its own
    send(Kind::Escape);
    send(Kind::Press);
    listening();
    EXPECT_NO_THROW(notice(k.notice));
    send(Kind::Release);
    pass(1300ms);
    EXPECT_EQ(phase(), k.ended);
  }
}

// The words a dictation ends with stay for 2.2 s, then the window closes.
TEST_F(SpeakTest, AnEndingMessageStaysTwoSecondsThenTheWindowCloses) {
  const struct {
    const char* phase;
    std::function<void(SpeakTest&)> act;
  } cases[] = {
      {"nothing",
       [](SpeakTest& t) {
         t.send(Kind::Press);
         t.listening();
         t.send(Kind::Release);
       }},
      {"slow",
       [](SpeakTest& t) {
         t.send(Kind::Press);
         t.listening();
         t.notice(engine::core::notice::RecognitionSlow{true});
         t.send(Kind::Release);
       }},
      {"expired",
       [](SpeakTest& t) {
         t.send(Kind::Press);
         t.listening();
         t.line(1, "x");
         t.send(Kind::Release);
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.phase);
    SetUp();
    views.clear();
    k.act(*this);
    // A tick at a time until the words show.
    for (int i = 0; i < 1000 && phase() != k.phase; ++i) pass(100ms);
    ASSERT_EQ(phase(), k.phase);
    const int shown = closed;
    pass(1s);
    EXPECT_EQ(closed, shown) << "closed within a second";
    pass(1300ms);
    EXPECT_GT(closed, shown) << "still open 2.3 s after";
  }
}

TEST_F(SpeakTest, PreviewExpiresAndCancelWorksOnlyWhileDictating) {
  send(Kind::Act, "cancel");
  EXPECT_TRUE(views.empty());
  send(Kind::Press);
  listening();
  line(1, "x");
  send(Kind::Release);
  pass(1300ms);
  pass(60s);
  EXPECT_EQ(phase(), "expired");
  send(Kind::Press);
  send(Kind::Act, "cancel");
  EXPECT_EQ(phase(), "cancelled");
  EXPECT_EQ(slot->view["phase"], "cancelled");
}

TEST(PlaceCard, CentredHalfAWindowAboveTheBottom) {
  EXPECT_EQ(place_card(0, 0, 1920, 1080, 600, 150), (CardPlace{660, 855}));
  EXPECT_EQ(place_card(1920, 100, 1280, 1024, 600, 150), (CardPlace{2260, 899}));
  EXPECT_EQ(place_card(0, 0, 500, 100, 600, 150), (CardPlace{0, 0}));
}

}  // namespace
}  // namespace lumra::typing
