#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "lumra/engine/orchestrate/captions.hpp"
#include "lumra/engine/orchestrate/session.hpp"
#include "notes/notebook_seam.hpp"
#include "orchestrate_support.hpp"

namespace lumra::engine::orchestrate::test {
namespace {

bool is_notes_request(const tr::Call& call) {
  return call.operation == tr::Operation::ChatOnDeviceUntil ||
         call.operation == tr::Operation::ChatOnDeviceHolding;
}

// A translation thread whose speaker answers the test sends; everything else as the
// translation tests set it up.
struct Thread {
  FakeChat chat = table_chat({{"Q3 results", "Resultados del T3"},
                              {"Next steps", "Próximos pasos"},
                              {"Presupuesto", "Budget"},
                              {"we need more time", "Necesitamos más tiempo"}});
  std::function<void(TranslationArgs&)> adjust;
  base::Sender<core::Said> said;
  std::shared_ptr<std::optional<base::Receiver<core::Said>>> said_in =
      std::make_shared<std::optional<base::Receiver<core::Said>>>();

  Thread() {
    auto [out, in] = base::unbounded<core::Said>();
    said = std::move(out);
    said_in->emplace(std::move(in));
  }
  Running::Body body(bool with_speakers = false) {
    return [this, with_speakers](base::Receiver<core::ToTranslator> in, core::EventSender events,
                                 core::Flag stop, core::ClockRef clock) {
      auto args = thread_args(std::move(in), events, stop, clock);
      if (with_speakers) args.said = std::move(*said_in);
      if (adjust) adjust(args);
      translate(std::move(args));
    };
  }
  ServerBox server() { return std::make_shared<FakeServer>(chat); }
  std::size_t side_requests(std::string_view text) const {
    std::size_t n = 0;
    for (const auto& c : chat.calls()) {
      if (c.operation == tr::Operation::ChatOnDeviceUntil &&
          last_user(c).find(text) != std::string::npos) {
        ++n;
      }
    }
    return n;
  }
};

TEST(TranslationThreadSlides, ASlideBeforeTheTranslatorIsKeptAndTranslatedOnceItArrives) {
  Thread t;
  Running run(t.body());
  run.send(msg::Slide{"Q3 results\nNext steps"});
  ASSERT_TRUE(run.quiet());  // kept, not reported
  run.send(translator_message(t.server()));
  std::optional<core::event::Slide> slide;
  run.ticking(true);  // one line per idle turn, each after the loop's wait
  while ((slide = run.next_of<core::event::Slide>()) && !slide->complete) {
  }
  ASSERT_TRUE(slide);
  EXPECT_EQ(slide->from, "en");
  EXPECT_EQ(slide->language, "es");
  ASSERT_EQ(slide->lines.size(), 2u);
  EXPECT_EQ(slide->lines[0], (core::SlideLine{"Q3 results", "Resultados del T3", true}));
  EXPECT_EQ(slide->lines[1], (core::SlideLine{"Next steps", "Próximos pasos", true}));
  // Shown again: reported at once from what was translated.
  run.send(msg::Slide{"Next steps"});
  auto again = run.next_of<core::event::Slide>();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->complete);
  EXPECT_EQ(t.side_requests("Next steps"), 1u);
}

TEST(TranslationThreadSlides, SlidesOffClosesThemForTheSession) {
  Thread t;
  t.adjust = [](TranslationArgs& a) { a.pace.slides_on = false; };
  Running run(t.body());
  run.send(translator_message(t.server()));
  ASSERT_TRUE(run.next_notice<core::notice::TranslationReady>());
  run.send(msg::Slide{"Q3 results"});
  run.ticking(true);
  std::optional<core::event::Slide> slide;
  while ((slide = run.next_of<core::event::Slide>()) && !slide->complete) {
  }
  ASSERT_TRUE(slide);
  EXPECT_FALSE(slide->lines.at(0).settled);
  EXPECT_TRUE(run.quiet());
  EXPECT_EQ(t.side_requests("Q3 results"), 0u);
}

notes::Notebook notebook_with_topic() {
  notes::Notebook nb;
  notes::NotebookSeam::notes(nb).topics = {{"Presupuesto", 0}};
  return nb;
}

TEST(TranslationThreadBilingual, NotesTextsAreTranslatedWhenSwitchedOn) {
  Thread t;
  t.adjust = [](TranslationArgs& a) { a.memory.notebook = notebook_with_topic(); };
  Running run(t.body());
  run.send(translator_message(t.server()));
  ASSERT_TRUE(run.next_notice<core::notice::TranslationReady>());
  ASSERT_TRUE(run.quiet());  // off by default
  run.send(msg::BilingualNotes{true});
  auto translated = run.next_of<core::event::NotesTranslated>();
  ASSERT_TRUE(translated);
  EXPECT_EQ(translated->from, "es");
  EXPECT_EQ(translated->language, "en");
  EXPECT_TRUE(translated->complete);
  EXPECT_EQ(translated->texts, (std::vector<core::TextPair>{{"Presupuesto", "Budget"}}));
  // Off and on again: the same report, no new request.
  run.send(msg::BilingualNotes{false});
  run.send(msg::BilingualNotes{true});
  run.send(msg::FinishNotes{});
  run.send(msg::ListeningEnded{});
  auto last = run.next_of<core::event::NotesTranslated>();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->texts, translated->texts);
  ASSERT_TRUE(run.next_of<core::event::FinalNotes>());
  EXPECT_EQ(t.side_requests("Presupuesto"), 1u);
}

TEST(TranslationThreadBilingual, NothingWithoutANotebookOrInTheViewingProfile) {
  for (bool viewing : {false, true}) {
    SCOPED_TRACE(viewing ? "viewing" : "no notebook");
    Thread t;
    t.adjust = [viewing](TranslationArgs& a) {
      if (viewing) {
        a.memory.notebook = notebook_with_topic();
        a.memory.viewing = std::make_shared<std::atomic<std::uint8_t>>(1);
      }
    };
    Running run(t.body());
    run.send(translator_message(t.server()));
    run.send(msg::BilingualNotes{true});
    ASSERT_TRUE(run.next_notice<core::notice::TranslationReady>());
    EXPECT_TRUE(run.quiet(300ms));
    EXPECT_EQ(t.side_requests("Presupuesto"), 0u);
  }
}

TEST(TranslationThreadSpeakers, LinesTakeTheSpeakerThreadsLabel) {
  Thread t;
  Running run(t.body(true));
  run.send(translator_message(t.server()));
  ASSERT_TRUE(run.next_notice<core::notice::TranslationReady>());
  // The clock stands still: an answered line, labelled or not, never waits.
  ASSERT_TRUE(t.said.send(core::Said{1, 2, {}, {}}));
  ASSERT_TRUE(t.said.send(core::Said{2, std::nullopt, {}, {}}));
  run.send(heard(1, "we need more time.", run.now()));
  auto first = run.next_of<core::event::Line>();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->line.speaker, (core::Speaker{true, 2}));
  run.send(heard(2, "we need more time.", run.now()));
  auto second = run.next_of<core::event::Line>();
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->line.speaker.known);
  // A speaker the listening side already knew is kept.
  core::HeardLine known;
  known.id = 3;
  known.text = "we need more time.";
  known.speaker = {true, 7};
  run.send(msg::Line{known});
  auto third = run.next_of<core::event::Line>();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->line.speaker, (core::Speaker{true, 7}));
}

TEST(TranslationThreadSpeakers, AnUnansweredLineWaitsHalfASecondOfTheSessionClock) {
  Thread t;
  Running run(t.body(true));
  run.send(translator_message(t.server()));
  ASSERT_TRUE(run.next_notice<core::notice::TranslationReady>());
  run.send(heard(1, "we need more time.", run.now()));
  run.settle();
  run.clock().advance(400ms);
  EXPECT_FALSE(run.next_of<core::event::Line>(150ms));
  run.settle();
  run.clock().advance(100ms);
  auto line = run.next_of<core::event::Line>();
  ASSERT_TRUE(line);
  EXPECT_FALSE(line->line.speaker.known);
}

TEST(MeetingSoFar, TheNextRunGoesOnFromTheTranscriptAndNotes) {
  notes::so_far::MeetingSoFar meeting;
  auto slot = std::make_shared<core::SoFarSlot>();
  slot->kept = std::make_unique<SoFar>(meeting);
  auto run_args = [&](bool notes_on) {
    core::TranslationThread thread;
    thread.config.notes = notes_on;
    thread.config.so_far = slot;
    {
      std::lock_guard lock(slot->mutex);
      thread.so_far = std::move(slot->kept);  // as the engine's start takes it
    }
    auto [events, events_in] = base::unbounded<core::Event>();
    thread.events = events;
    thread.stop = std::make_shared<std::atomic<bool>>(false);
    return translation_args(thread, nullptr);
  };

  Thread t;
  t.adjust = [&](TranslationArgs& a) {
    auto given = run_args(true);
    EXPECT_TRUE(given.memory.transcript.empty());
    ASSERT_TRUE(given.memory.notebook);
    notes::NotebookSeam::notes(*given.memory.notebook).topics = {{"Presupuesto", 0}};
    a.memory.notebook = std::move(given.memory.notebook);
    a.memory.so_far = given.memory.so_far;
  };
  {
    Running run(t.body());
    run.send(translator_message(t.server()));
    run.send(heard(1, "we need more time.", run.now()));
    ASSERT_TRUE(run.next_of<core::event::Line>());
    run.close();
    ASSERT_TRUE(run.ended());
  }
  // The handle is back in the slot for the next run, which takes what the first kept.
  ASSERT_TRUE(slot->kept);
  auto second = run_args(true);
  ASSERT_EQ(second.memory.transcript.size(), 1u);
  EXPECT_EQ(second.memory.transcript[0].source, "we need more time.");
  EXPECT_EQ(second.memory.transcript[0].translation, "Necesitamos más tiempo");
  ASSERT_TRUE(second.memory.notebook);
  EXPECT_EQ(second.memory.notebook->notes().topics.size(), 1u);
  // Taken: a third run of another start finds the memory empty.
  auto third = run_args(false);
  EXPECT_TRUE(third.memory.transcript.empty());
  EXPECT_FALSE(third.memory.notebook);
}

TEST(SpeakerService, TheSessionsSpeakerThreadAnswersLinesAndReportsAMissingModel) {
  auto [requests, requests_in] = base::unbounded<core::ToSpeakers>();
  auto [said, said_in] = base::unbounded<core::Said>();
  auto [events, events_in] = base::unbounded<core::Event>();
  core::SpeakerThread thread{core::SpeakerConfig{std::nullopt, "absent.onnx", true, true},
                             std::move(requests_in), std::move(said), events,
                             std::make_shared<core::SpeakerGuess>(),
                             std::make_shared<std::atomic<bool>>(false)};
  notes::VoiceLoader load = [](const std::filesystem::path& model, std::optional<std::uint32_t>)
      -> std::expected<std::unique_ptr<notes::VoiceModel>, notes::Error> {
    return std::unexpected(notes::Error("no speaker model at " + model.string()));
  };
  std::jthread body([&] { run_speakers(thread, load); });
  ASSERT_TRUE(requests.send(core::to_speakers::LineAudio{std::vector<float>(16000, 0.0F), 1}));
  auto answer = said_in.recv_timeout(5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (core::Said{1, std::nullopt, {}, {}}));
  auto notice = events_in.recv_timeout(5s);
  ASSERT_TRUE(notice);
  auto* unavailable = notice_of<core::notice::SpeakersUnavailable>(*notice);
  ASSERT_TRUE(unavailable);
  EXPECT_EQ(unavailable->reason, "no speaker model at absent.onnx");
  requests = {};
  body.join();
}

TEST(NotesLoader, AServerThatCannotStartLeavesTheNotesUnavailable) {
  auto config = core::EngineConfig::make("/unused", "/nonexistent/llama-server", "/nonexistent/model.gguf");
  config.pack = *core::pack("en-es");
  auto loaded = notes_loader(config, std::make_shared<std::atomic<bool>>(false),
                             std::make_shared<core::StopperSlot>())();
  auto* failed = std::get_if<notes::LoadFailed>(&loaded);
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->reason.empty());
}

// --- the caption thread's notes -----------------------------------------------------

struct Captions {
  FakeChat chat;
  std::shared_ptr<std::atomic<int>> loads = std::make_shared<std::atomic<int>>(0);
  bool with_starter = true;
  bool load_fails = false;
  std::optional<base::Receiver<core::Said>> said;  // taken by the thread
  bool consented = false;
  std::vector<std::string> my_names;

  Captions() {
    chat.set_responder([](const tr::Call& call) {
      if (is_notes_request(call)) return tr::Reply::text(R"({"summary": "We need more time."})");
      return tr::Reply::text("?");
    });
  }
  Running::Body body() {
    return [this](base::Receiver<core::ToTranslator> in, core::EventSender events,
                  core::Flag stop, core::ClockRef clock) {
      auto args = caption_args(std::move(in), events, stop, clock);
      args.said = std::move(said);
      args.consented = consented;
      args.my_names = my_names;
      if (with_starter) {
        notes::ModelLoader load = [this]() -> notes::Loaded {
          ++*loads;
          if (load_fails) return notes::LoadFailed{"no model here"};
          return std::unique_ptr<tr::TranslatorCore>(
              std::make_unique<tr::Translator<FakeChat>>(chat, *tr::pack("es-en")));
        };
        args.notes_starter.emplace(stop, args.pair, events, std::move(load), *clock);
      }
      transcribe(std::move(args));
    };
  }
};

TEST(CaptionThreadNotes, LinesWaitForTheFirstTakeNotesAndReachTheNotes) {
  Captions c;
  Running run(c.body());
  run.send(msg::Glossary{"Kovet (name)"});
  run.send(heard(1, "we need more time to finish the plan", run.now()));
  ASSERT_TRUE(run.next_of<core::event::Line>());
  EXPECT_EQ(c.loads->load(), 0);
  run.send(msg::TakeNotes{});
  ASSERT_TRUE(run.next_notice<core::notice::NotesLoading>());
  ASSERT_TRUE(run.next_notice<core::notice::NotesReady>());
  run.send(msg::TakeNotes{});  // the thread runs: no second start
  run.send(msg::FinishNotes{});
  run.send(msg::ListeningEnded{});
  auto final_notes = run.next_of<core::event::FinalNotes>();
  ASSERT_TRUE(final_notes);
  ASSERT_TRUE(final_notes->notes.summary);
  EXPECT_EQ(final_notes->notes.summary->text, "We need more time.");
  EXPECT_EQ(c.loads->load(), 1);
  bool asked_about_line = false, glossary_sent = false;
  for (const auto& call : c.chat.calls()) {
    for (const auto& m : call.messages) {
      if (m.content.find("we need more time to finish the plan") != std::string::npos) {
        asked_about_line = true;
      }
      if (m.content.find("Kovet") != std::string::npos) glossary_sent = true;
    }
  }
  EXPECT_TRUE(asked_about_line);
  EXPECT_TRUE(glossary_sent);
}

TEST(CaptionThreadNotes, WithoutAStarterOrAModelTheFinalNotesAreEmpty) {
  for (bool with_starter : {false, true}) {
    SCOPED_TRACE(with_starter ? "model fails to load" : "no starter");
    Captions c;
    c.with_starter = with_starter;
    c.load_fails = true;
    Running run(c.body());
    run.send(heard(1, "we need more time to finish the plan", run.now()));
    run.send(msg::TakeNotes{});
    if (with_starter) {
      auto unavailable = run.next_notice<core::notice::NotesUnavailable>();
      ASSERT_TRUE(unavailable);
    }
    run.send(msg::FinishNotes{});
    run.send(msg::ListeningEnded{});
    auto final_notes = run.next_of<core::event::FinalNotes>();
    ASSERT_TRUE(final_notes);
    EXPECT_EQ(final_notes->notes, core::Notes{});
  }
}

TEST(CaptionThreadNotes, ViewingAndBackchannelLinesStayOutOfTheNotes) {
  Captions c;
  Running run(c.body());
  run.send(heard(1, "uh-huh", run.now()));
  ASSERT_TRUE(run.next_of<core::event::Line>());
  run.send(msg::TakeNotes{});
  ASSERT_TRUE(run.next_notice<core::notice::NotesReady>());
  run.send(msg::FinishNotes{});
  run.send(msg::ListeningEnded{});
  auto final_notes = run.next_of<core::event::FinalNotes>();
  ASSERT_TRUE(final_notes);
  EXPECT_EQ(final_notes->notes, core::Notes{});  // nothing heard worth noting
  EXPECT_EQ(c.chat.call_count(), 0u);
}

TEST(CaptionThreadSpeakers, LabelsNamesAndRelabelsFollowEachLine) {
  Captions c;
  auto [said, said_in] = base::unbounded<core::Said>();
  c.said.emplace(std::move(said_in));
  c.consented = true;
  c.my_names = {"Dana"};
  Running run(c.body());
  // Line 1 has no label yet and introduces its speaker; line 2's answer labels it.
  ASSERT_TRUE(said.send(core::Said{1, std::nullopt, {}, {}}));
  run.send(heard(1, "hi, my name is Mirel", run.now()));
  auto first = run.next_of<core::event::Line>();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->line.speaker.known);
  ASSERT_TRUE(said.send(core::Said{2, 2, {{1, 2}}, {{5, 2}}}));
  run.send(heard(2, "Dana, can you share the screen?", run.now()));
  auto second = run.next_of<core::event::Line>();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->line.speaker, (core::Speaker{true, 2}));
  auto called = run.next_of<core::event::NameCalled>();
  ASSERT_TRUE(called);
  EXPECT_EQ(called->line, 2u);
  EXPECT_EQ(called->name, "Dana");
  EXPECT_TRUE(called->addressed);
  auto labelled = run.next_of<core::event::Labelled>();
  ASSERT_TRUE(labelled);
  EXPECT_EQ(labelled->lines, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{{1, 2}}));
  EXPECT_EQ(labelled->merged, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{5, 2}}));
  auto named = run.next_of<core::event::SpeakerName>();
  ASSERT_TRUE(named);
  EXPECT_EQ(named->speaker, 2u);
  EXPECT_EQ(named->name, "Mirel");
  EXPECT_EQ(named->line, 1u);
}

}  // namespace
}  // namespace lumra::engine::orchestrate::test
