// Live notes and one question against the real llama-server on the tiny model, whose
// answers are gibberish: they must be refused as the notes and questions say, and the
// notebook must come through.

#include <gtest/gtest.h>

#include "lumra/engine/notes/ask.hpp"
#include "lumra/engine/notes/thread.hpp"
#include "lumra/llama/hub.hpp"
#include "lumra/testing/tiny_gguf.hpp"
#include "notes_support.hpp"

namespace lumra::engine::notes {
namespace {

using namespace testing;
using Server = llama::SharedServer;

llama::ServerConfig tiny_config() {
  static const auto model = lumra::testing::tiny_gguf(LUMRA_GGUF_PY, LUMRA_LLAMA_VOCAB_DIR);
  auto c = llama::ServerConfig::make(LUMRA_LLAMA_SERVER, model.model);
  c.context = 4096;
  // One compute thread: on a busy machine llama.cpp's waiting workers spin against the load.
  c.threads = 1;
  c.ready_timeout = std::chrono::seconds(60);
  return c;
}

std::vector<NoteLine> meeting() {
  std::vector<NoteLine> lines;
  const char* said[] = {"예산 회의를 시작하겠습니다", "김 씨가 금요일까지 보고서를 씁니다",
                        "다음 안건은 채용입니다", "네 좋습니다"};
  const char* rendered[] = {"Let's start the budget meeting", "Kim writes the report by Friday",
                            "The next item is hiring", "Yes, good"};
  for (std::uint64_t i = 0; i < 4; ++i) {
    lines.push_back({said[i], rendered[i], "Speaker " + std::to_string(i % 2 + 1), i + 1});
  }
  return lines;
}

TEST(NotesRealServer, GibberishNotesAreRefusedAndTheFinalNotesStillCome) {
  llama::StopFlag stopped{false};
  auto server = Server::start(tiny_config(), stopped);
  ASSERT_TRUE(server) << server.error().message();
  auto shared = std::make_shared<Server>(std::move(*server));

  auto [events, events_rx] = base::unbounded<core::Event>();
  auto [queue, queue_rx] = base::unbounded<ToNotes>();
  NotesStarter starter(std::make_shared<std::atomic<bool>>(false), ko_en(), events,
                       [shared]() -> Loaded {
                         return std::make_unique<Translator<std::shared_ptr<Server>>>(shared,
                                                                                      ko_en());
                       });
  events = {};
  auto thread = starter(std::move(queue_rx));
  ASSERT_TRUE(thread);
  for (auto& line : meeting()) ASSERT_TRUE(queue.send(to_notes::Line{line}));
  ASSERT_TRUE(queue.send(to_notes::Finish{}));
  thread->join();
  std::vector<core::Event> seen;
  while (auto e = events_rx.try_recv()) seen.push_back(std::move(*e));
  ASSERT_GE(seen.size(), 3U);
  const auto* final_notes = std::get_if<core::event::FinalNotes>(&seen.back());
  ASSERT_NE(final_notes, nullptr);
  // Whatever the model wrote, nothing it made up about the meeting is kept.
  EXPECT_TRUE(final_notes->notes.decisions.empty());
  EXPECT_TRUE(final_notes->notes.actions.empty());

  // The notebook itself across a few updates: each gibberish answer is refused.
  Translator<std::shared_ptr<Server>> translator(shared, ko_en());
  Notebook book;
  base::ManualClock clock;
  for (auto& line : meeting()) book.add(line, false, clock.now());
  for (int i = 0; i < 3 && !book.waiting().empty(); ++i) {
    auto r = book.update(translator, "", clock, [] { return false; });
    ASSERT_TRUE(r) << r.error().message();
  }
  EXPECT_TRUE(book.notes().decisions.empty());
  EXPECT_TRUE(book.notes().actions.empty());
  EXPECT_TRUE(book.waiting().empty() || book.failures() == 1);
}

TEST(NotesRealServer, GibberishAnswersToAQuestionAreNotShown) {
  llama::StopFlag stopped{false};
  auto server = Server::start(tiny_config(), stopped);
  ASSERT_TRUE(server) << server.error().message();
  Translator<Server> translator(std::move(*server), ko_en());
  ask::Transcript transcript;
  for (auto& line : meeting()) transcript.add(line);
  auto r = ask::answer(translator, transcript, {}, "", ask::Asked::received("Who writes the report?", 4),
                       [] { return false; });
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(*r);
  const auto& answered = (*r)->answered;
  EXPECT_FALSE(std::holds_alternative<ask::answered::NoLines>(answered));
  if (const auto* found = std::get_if<ask::answered::Found>(&answered)) {
    // Only an answer every word of which the lines bear out may be shown.
    for (auto id : found->lines) EXPECT_TRUE(id >= 1 && id <= 4);
  }
  EXPECT_EQ((*r)->id, 4U);
}

}  // namespace
}  // namespace lumra::engine::notes
