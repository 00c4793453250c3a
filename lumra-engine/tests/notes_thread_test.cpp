#include <gtest/gtest.h>

#include <thread>

#include "lumra/engine/notes/thread.hpp"
#include "notes_support.hpp"

namespace lumra::engine::notes {
namespace {

using namespace testing;
using core::Event;

// Events compared by what the notes side puts in them.
std::string seen(const Event& e) {
  if (const auto* n = std::get_if<core::event::Notice>(&e)) {
    std::string out(core::code(n->notice));
    if (const auto* u = std::get_if<core::notice::NotesUnavailable>(&n->notice)) {
      out += ": " + u->reason;
    }
    return out;
  }
  auto notes = [](std::string kind, const core::Notes& n) {
    return kind + ": " + (n.summary ? n.summary->text : std::string()) + " /" + std::to_string(n.topics.size()) + "/" +
           std::to_string(n.decisions.size()) + "/" + std::to_string(n.actions.size());
  };
  if (const auto* n = std::get_if<core::event::Notes>(&e)) return notes("notes", n->notes);
  if (const auto* n = std::get_if<core::event::FinalNotes>(&e)) return notes("final", n->notes);
  return "other";
}
using Seen = std::vector<std::string>;

struct Session {
  FakeChat chat;
  base::ManualClock clock;
  core::Flag stop = std::make_shared<std::atomic<bool>>(false);
  std::pair<core::EventSender, base::Receiver<Event>> events = base::unbounded<Event>();
  std::pair<base::Sender<ToNotes>, base::Receiver<ToNotes>> queue = base::unbounded<ToNotes>();
  std::vector<Loaded> loads;  // taken in order; the last one repeats
  std::jthread thread;

  ModelLoader loader() {
    return [this]() -> Loaded {
      if (loads.empty()) return std::make_unique<Translator<FakeChat>>(chat, ko_en());
      Loaded next = std::move(loads.front());
      loads.erase(loads.begin());
      return next;
    };
  }
  void start() {
    NotesStarter starter(stop, *translate::translator::pack("ko-en"), events.first, loader(),
                         clock);
    events.first = {};
    auto t = starter(std::move(queue.second));
    ASSERT_TRUE(t);
    thread = std::move(*t);
  }
  void send(ToNotes m) { ASSERT_TRUE(queue.first.send(std::move(m))); }
  void line(std::uint64_t id, std::string text) {
    send(to_notes::Line{{std::move(text), "", std::nullopt, id}});
  }
  // Lets the thread take what was sent and go back to waiting.
  void settle() {
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    std::this_thread::sleep_for(30ms);
    ASSERT_TRUE(clock.wait_for_sleepers(1));
  }
  std::string next_event() {
    auto e = events.second.recv_timeout(5s);
    return e ? seen(*e) : "nothing";
  }
  Seen rest_after_end() {
    if (thread.joinable()) thread.join();
    Seen out;
    while (auto e = events.second.try_recv()) out.push_back(seen(*e));
    return out;
  }
};


TEST(NotesThread, FinishWithoutAModelGivesEmptyFinalNotes) {
  Session s;
  s.loads.emplace_back(LoadFailed{"no server"});
  s.start();
  s.line(1, "안녕하세요 여러분");
  s.send(to_notes::Finish{});
  auto events = s.rest_after_end();
  EXPECT_EQ(events, (Seen{"notes-loading", "notes-unavailable: no server", "final:  /0/0/0"}));
  EXPECT_EQ(s.chat.call_count(), 0U);
}

TEST(NotesThread, NowLoadsAgainAndKeptLinesAreAskedWhenDue) {
  Session s;
  s.loads.emplace_back(LoadFailed{"no server"});
  s.start();
  s.line(1, "첫 번째 줄");
  s.line(2, "두 번째 줄");
  s.send(to_notes::Glossary{"  \n "});
  s.send(to_notes::Now{});
  s.settle();
  s.clock.advance(29s);  // a pause, but the oldest line is only 29 s old
  s.settle();
  EXPECT_EQ(s.chat.call_count(), 0U);
  s.chat.push_text("{}");
  s.clock.advance(1s);
  s.settle();
  s.send(to_notes::Finish{});
  auto events = s.rest_after_end();
  ASSERT_EQ(s.chat.call_count(), 1U);
  auto call = s.chat.calls()[0];
  EXPECT_EQ(call.messages[0].content, ko_en().notes);
  EXPECT_EQ(call.messages[1].content,
            "Summary so far: (none)\nCurrent topic: (none)\n\nNew lines:\n[1] 첫 번째 줄\n"
            "[2] 두 번째 줄\n");
  // The empty answer changed nothing, so no notes event before the final one.
  EXPECT_EQ(events, (Seen{"notes-loading", "notes-unavailable: no server", "notes-loading",
                          "notes-ready", "final:  /0/0/0"}));
}

TEST(NotesThread, ChangedNotesAreSentAndNowForcesNothing) {
  Session s;
  s.start();
  s.line(7, "We discussed the budget report today and agreed to ship on Friday");
  s.send(to_notes::Now{});
  s.settle();
  EXPECT_EQ(s.chat.call_count(), 0U);
  s.chat.push_text(R"({"summary": "We discussed the budget report."})");
  s.clock.advance(60s);
  EXPECT_EQ(s.next_event(), "notes-loading");
  EXPECT_EQ(s.next_event(), "notes-ready");
  EXPECT_EQ(s.next_event(), "notes: We discussed the budget report. /0/0/0");
  s.send(to_notes::Finish{});
  EXPECT_EQ(s.rest_after_end(), (Seen{"final: We discussed the budget report. /0/0/0"}));
}

TEST(NotesThread, EndsWithoutFinalNotesWhenQueueClosesOrSessionStops) {
  {
    Session s;
    s.start();
    s.line(1, "x");
    s.queue.first = {};
    auto events = s.rest_after_end();
    EXPECT_EQ(events.size(), 2U);  // loading, ready
  }
  {
    Session s;
    s.start();
    s.settle();
    s.stop->store(true);
    s.clock.advance(200ms);
    auto events = s.rest_after_end();
    EXPECT_EQ(events.size(), 2U);
  }
  {
    Session s;
    s.loads.emplace_back(Stopping{});
    s.start();
    // The thread may have ended on the stopped load already and refuse it.
    (void)s.queue.first.send(to_notes::Finish{});
    auto events = s.rest_after_end();
    EXPECT_EQ(events, (Seen{"notes-loading"}));
  }
}

TEST(NotesThread, ThreadIsNamed) {
  Session s;
  s.loads.emplace_back(LoadFailed{"x"});
  s.start();
  s.settle();
  char name[32] = {};
  pthread_getname_np(s.thread.native_handle(), name, sizeof name);
  EXPECT_STREQ(name, "lumra-notes");
  s.send(to_notes::Finish{});
  s.rest_after_end();
}

struct TranslationSide {
  Bench b;
  std::deque<core::ToTranslator> pending;
  std::pair<base::Sender<core::ToTranslator>, base::Receiver<core::ToTranslator>> queue =
      base::unbounded<core::ToTranslator>();
  std::atomic<bool> stop{false};

  std::optional<Notes> take(bool drafts = false) {
    return take_notes({b.book, b.translator, "", drafts, pending, queue.second, stop, b.clock()});
  }
};

TEST(NotesTranslationThread, GivesWayToTranslationWorkUntilThreeTimeOuts) {
  TranslationSide t;
  t.b.hear(1, "We discussed the budget report today and agreed to ship on Friday");
  ASSERT_TRUE(t.queue.first.send(core::to_translator::Line{}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(t.take(), std::nullopt);
    EXPECT_EQ(t.b.book.timeouts(), static_cast<std::uint32_t>(i + 1));
  }
  EXPECT_EQ(t.pending.size(), 1U);  // moved, kept for the translation thread
  t.b.chat.push_text(R"({"summary": "We discussed the budget report."})");
  auto notes = t.take();
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->summary->text, "We discussed the budget report.");
  EXPECT_EQ(t.pending.size(), 1U);
}

TEST(NotesTranslationThread, WhichWaitingMessagesInterrupt) {
  using namespace core::to_translator;
  struct Case {
    const char* what;
    core::ToTranslator message;
    bool drafts;
    bool interrupts;
  } cases[] = {
      {"glossary", Glossary{"x"}, false, false},
      {"slide", Slide{"x"}, false, false},
      {"screen", Screen{}, false, false},
      {"audience", Audience{}, false, false},
      {"bilingual notes", BilingualNotes{true}, false, false},
      {"consent", Consent{}, false, false},
      {"behind", Behind{}, false, false},
      {"draft, drafts off", Draft{}, false, false},
      {"discard, drafts off", Discard{}, false, false},
      {"draft, drafts on", Draft{}, true, true},
      {"line", Line{}, false, true},
      {"question", Ask{}, false, true},
      {"take notes", TakeNotes{}, false, true},
      {"finish notes", FinishNotes{}, false, true},
  };
  for (auto& c : cases) {
    TranslationSide t;
    t.b.hear(1, "x");
    ASSERT_TRUE(t.queue.first.send(std::move(c.message)));
    t.b.chat.push_text("{}");
    (void)t.take(c.drafts);
    EXPECT_EQ(t.b.book.timeouts() == 1, c.interrupts) << c.what;
    EXPECT_EQ(t.pending.size(), 1U) << c.what;
  }
  TranslationSide stopped;
  stopped.b.hear(1, "x");
  stopped.stop = true;
  EXPECT_EQ(stopped.take(), std::nullopt);
  EXPECT_EQ(stopped.b.book.timeouts(), 1U);
}

}  // namespace
}  // namespace lumra::engine::notes
