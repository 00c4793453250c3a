#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "lumra/engine/orchestrate/captions.hpp"
#include "lumra/engine/orchestrate/finishing.hpp"
#include "lumra/translate/translator/apertium.hpp"
#include "orchestrate_support.hpp"

namespace lumra::engine::orchestrate::test {
namespace {

class Uppercase final : public tr::SystemTranslate {
 public:
  std::expected<std::string, tr::Error> translate(std::string_view text,
                                                  tr::Languages) override {
    if (text.find("fail") != std::string_view::npos) {
      return std::unexpected(tr::Error::request("service refused"));
    }
    return "Hola " + std::string(text);
  }
};

Running::Body captions(std::shared_ptr<tr::SystemTranslate> outside = nullptr,
                       std::shared_ptr<std::atomic<std::uint8_t>> viewing = nullptr,
                       std::string pair = "en-es") {
  return [outside, viewing, pair](base::Receiver<core::ToTranslator> in, core::EventSender events,
                                  core::Flag stop, core::ClockRef clock) {
    CaptionArgs args;
    args.queue = std::move(in);
    args.events = events;
    args.stop = stop;
    args.clock = clock;
    args.pair = *tr::pack(pair);
    args.outside = outside;
    args.viewing = viewing;
    transcribe(std::move(args));
  };
}

TEST(CaptionThread, SameLanguageCaptionsShowTheLineAsHeard) {
  Running run(captions());
  run.send(heard(1, "we need more time", run.now()));
  auto line = run.next_of<core::event::Line>();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->line.target, "we need more time");
  EXPECT_EQ(line->line.language, "en");
  EXPECT_EQ(line->line.target_language, "en");
  EXPECT_EQ(line->line.via, "device");
  EXPECT_FALSE(line->line.brief);
}

TEST(CaptionThread, BackchannelsAreMarkedOutsideTheViewingProfile) {
  for (std::uint8_t viewing : {0, 1}) {
    auto flag = std::make_shared<std::atomic<std::uint8_t>>(viewing);
    Running run(captions(nullptr, flag));
    run.send(heard(1, "uh-huh", run.now()));
    auto line = run.next_of<core::event::Line>();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->line.brief, viewing == 0);
  }
}

TEST(CaptionThread, AnOutsideTranslatorTranslatesAndKeepsItsErrors) {
  Running run(captions(std::make_shared<Uppercase>()));
  run.send(heard(1, "see you soon", run.now()));
  auto line = run.next_of<core::event::Line>();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->line.target, "Hola see you soon");
  EXPECT_EQ(line->line.target_language, "es");
  run.send(heard(2, "this will fail", run.now()));
  auto failed = run.next_of<core::event::Line>();
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->line.target.empty());
  ASSERT_TRUE(failed->line.error);
  EXPECT_NE(failed->line.error->find("service refused"), std::string::npos);
}

// Answers every request with one fixed text, whatever it was asked.
class Fixed final : public tr::SystemTranslate {
 public:
  explicit Fixed(std::string answer) : answer_(std::move(answer)) {}
  std::expected<std::string, tr::Error> translate(std::string_view, tr::Languages) override {
    return answer_;
  }

 private:
  std::string answer_;
};

TEST(CaptionThread, LinesCarryGlossaryMissesAndJargon) {
  struct Case {
    std::string name;
    std::optional<std::string> answer;  // none: same-language captions
    std::uint8_t viewing = 0;
    std::vector<core::GlossaryMiss> misses;
    bool jargon = true;
  };
  const std::vector<Case> cases = {
      {"a translation that drops the glossary's name", "Enviará el plan.", 0, {{"Mirel", "Mirela"}}},
      {"a translation that keeps it", "Mirela enviará el plan.", 0, {}},
      {"an unusable answer shows the source, which is no miss", "", 0, {}},
      {"same-language captions", std::nullopt, 0, {}},
      {"the viewing profile finds no jargon", "Enviará el plan.", 1, {{"Mirel", "Mirela"}}, false},
  };
  const std::string source = "Mirel will touch base and send the plan.";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<tr::SystemTranslate> outside;
    if (c.answer) outside = std::make_shared<Fixed>(*c.answer);
    auto viewing = std::make_shared<std::atomic<std::uint8_t>>(c.viewing);
    Running run([&](base::Receiver<core::ToTranslator> in, core::EventSender events,
                    core::Flag stop, core::ClockRef clock) {
      CaptionArgs args = caption_args(std::move(in), events, std::move(stop), std::move(clock));
      args.outside = outside;
      args.viewing = viewing;
      args.jargon = finishing::session_jargon({core::Term{"touch base", "meet briefly"}});
      transcribe(std::move(args));
    });
    run.send(msg::Glossary{"Mirel (Mirela)"});
    run.send(heard(1, source, run.now()));
    auto line = run.next_of<core::event::Line>();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->line.misses, c.misses);
    ASSERT_EQ(line->line.jargon.size(), c.jargon ? 1u : 0u);
    if (c.jargon) {
      EXPECT_EQ(line->line.jargon[0].term, "touch base");
    }
  }
}

TEST(CaptionThread, AHundredKilobyteLineIsMarkedWhole) {
  std::string source, answer;
  while (source.size() < 100'000) {
    source += "Mirel will touch base and send the plan. ";
    answer += "Enviará el plan y hablamos. ";
  }
  Running run([&](base::Receiver<core::ToTranslator> in, core::EventSender events,
                  core::Flag stop, core::ClockRef clock) {
    CaptionArgs args = caption_args(std::move(in), events, std::move(stop), std::move(clock));
    args.outside = std::make_shared<Fixed>(answer);
    args.jargon = finishing::session_jargon({core::Term{"touch base", "meet briefly"}});
    transcribe(std::move(args));
  });
  run.send(msg::Glossary{"Mirel (Mirela)"});
  run.send(heard(1, source, run.now()));
  auto line = run.next_of<core::event::Line>(120s);
  ASSERT_TRUE(line);
  EXPECT_FALSE(line->line.target.empty());
  EXPECT_EQ(line->line.misses, (std::vector<core::GlossaryMiss>{{"Mirel", "Mirela"}}));
  EXPECT_FALSE(line->line.jargon.empty());
}

TEST(CaptionThread, RequestsThatNeedAModelAreRefused) {
  Running run(captions());
  run.send(msg::Ask{9, std::string(301, 'x')});
  auto answer = run.next_of<core::event::Answer>();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->question.size(), 300u);
  EXPECT_EQ(answer->outcome, "unavailable");
  run.send(msg::Reply{"hola"});
  auto reply = run.next_of<core::event::Reply>();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->error, std::string(kNoModel));
  run.send(msg::Retranslate{4});
  auto stronger = run.next_of<core::event::NotRetranslated>();
  ASSERT_TRUE(stronger);
  EXPECT_EQ(stronger->why, "no-stronger-model");
  run.send(msg::Tone{true, {5, 6}});
  for (std::uint64_t id : {5u, 6u}) {
    auto tone = run.next_of<core::event::NotRetranslated>();
    ASSERT_TRUE(tone);
    EXPECT_EQ(tone->id, id);
    EXPECT_EQ(tone->why, "forgotten");
  }
  run.send(msg::Recall{60s});
  auto recall = run.next_of<core::event::Recall>();
  ASSERT_TRUE(recall);
  EXPECT_FALSE(recall->first_line);
}

TEST(CaptionThread, FinishRunsOnceByWhatListeningSaid) {
  struct Case {
    const char* name;
    bool listen_ended;
    bool held_released;
    std::chrono::seconds before;
    std::chrono::seconds after;
  };
  for (const auto& c : {Case{"plain", false, false, 7s, 8s}, Case{"held", false, true, 19s, 20s},
                        Case{"ended", true, false, 0s, 0s}}) {
    SCOPED_TRACE(c.name);
    Running run(captions());
    if (c.held_released) run.send(msg::ListenEnd{});
    run.send(msg::FinishNotes{});
    if (c.listen_ended) run.send(msg::ListeningEnded{});
    if (c.before > 0s) {
      run.settle();
      run.clock().advance(c.before);
      ASSERT_TRUE(run.quiet());
      run.settle();
      run.clock().advance(c.after - c.before);
    }
    ASSERT_TRUE(run.next_of<core::event::FinalNotes>());
    run.send(msg::FinishNotes{});
    run.settle();
    run.clock().advance(30s);
    EXPECT_TRUE(run.quiet());
    run.send(heard(3, "late", run.now()));
    if (c.listen_ended) {
      auto discard = run.next_of<core::event::Discard>();
      ASSERT_TRUE(discard);
      EXPECT_EQ(discard->id, 3u);
    }
  }
}

// A finish for a next session: "finished" once listening ended, and the notes only when
// the meeting ends after all.
TEST(CaptionThread, AFinishForTheNextSessionTellsFinishedWithoutFinalNotes) {
  Running run(captions());
  run.send(msg::FinishNotes{true});
  run.settle();
  run.clock().advance(30s);
  ASSERT_TRUE(run.quiet());
  run.send(heard(1, "see you soon", run.now()));
  run.send(msg::ListeningEnded{});
  ASSERT_TRUE(run.next_of<core::event::Finished>());
  EXPECT_TRUE(std::ranges::any_of(
      run.seen(), [](const core::Event& e) { return as<core::event::Line>(e) != nullptr; }))
      << "the line comes first";
  run.settle();
  run.clock().advance(30s);
  EXPECT_TRUE(run.quiet());
  run.send(msg::FinishNotes{});
  ASSERT_TRUE(run.next_of<core::event::FinalNotes>());
}

TEST(CaptionThread, RetranslationAsAnotherLanguageThroughTheOutsideTranslator) {
  Running run(captions(std::make_shared<Uppercase>()));
  run.send(heard(1, "see you soon", run.now()));
  ASSERT_TRUE(run.next_of<core::event::Line>());
  run.send(msg::RetranslateAs{1, "fr"});
  auto refused = run.next_of<core::event::NotRetranslated>();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->error, std::string("no language pack from fr into es"));
  run.send(msg::RetranslateAs{1, "es"});
  auto as_spanish = run.next_of<core::event::Line>();
  ASSERT_TRUE(as_spanish);
  EXPECT_EQ(as_spanish->line.target, "see you soon");
  EXPECT_EQ(as_spanish->line.via, "retranslated");
  run.send(msg::RetranslateAs{2, "es"});
  auto forgotten = run.next_of<core::event::NotRetranslated>();
  ASSERT_TRUE(forgotten);
  EXPECT_EQ(forgotten->why, "forgotten");
}

TEST(CaptionThread, ApertiumCaptionsAreRealSpanish) {
  Running run(captions(std::make_shared<tr::Apertium>()));
  run.send(heard(1, "We need more time.", run.now()));
  auto line = run.next_of<core::event::Line>(15s);
  ASSERT_TRUE(line);
  EXPECT_FALSE(line->line.error) << *line->line.error;
  EXPECT_NE(line->line.target.find("Necesitamos"), std::string::npos) << line->line.target;
  EXPECT_NE(line->line.target.find("tiempo"), std::string::npos) << line->line.target;
}

}  // namespace
}  // namespace lumra::engine::orchestrate::test
