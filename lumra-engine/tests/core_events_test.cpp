#include <gtest/gtest.h>

#include "lumra/engine/core/events.hpp"

namespace lumra::engine::core {
namespace {

TEST(Events, NoticeCodesInOrder) {
  // One per notice kind, so a moved or renamed variant shows here.
  const std::vector<std::pair<Notice, std::string_view>> cases = {
      {notice::AcceleratorUnavailable{}, "accelerator-unavailable"},
      {notice::RecognitionOn{}, "recognition-on"},
      {notice::RecognitionOnCpu{}, "recognition-on-cpu"},
      {notice::RecognitionInCloud{}, "recognition-in-cloud"},
      {notice::RecognizerReplaced{}, "recognizer-replaced"},
      {notice::TranslationReady{}, "translation-ready"},
      {notice::CloudRestored{}, "cloud-restored"},
      {notice::ReverseUnheard{}, "reverse-unheard"},
      {notice::NoSound{}, "no-sound"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(code(n), text);
  EXPECT_EQ(Notice(notice::RecognitionSkipped{}).index(), 6u);
  EXPECT_EQ(Notice(notice::NoSound{}).index(), 34u);
}

TEST(Events, KindsAndStates) {
  EXPECT_EQ(kind(state_event(SessionState::paused())), "state");
  EXPECT_EQ(kind(Event(event::Notes{})), "notes");
  EXPECT_EQ(kind(Event(event::FinalNotes{})), "notes");
  EXPECT_EQ(kind(Event(event::NotRetranslated{})), "not-retranslated");
  EXPECT_EQ(kind(Event(event::Timing{})), "timing");
  EXPECT_EQ(Event(event::Timing{}).index(), 20u);
  EXPECT_EQ(state_text(SessionState::Kind::Permission), "permission");
  EXPECT_EQ(state_text(SessionState::Kind::Failed), "failed");
  EXPECT_EQ(reason_text(Fallback::Reason::CrashedLastTime), "crashed-last-time");
  // A notice without fields is still a notice event with its code.
  auto e = notice_event(notice::CaughtUp{});
  ASSERT_TRUE(std::holds_alternative<event::Notice>(e));
  EXPECT_EQ(code(std::get<event::Notice>(e).notice), "caught-up");
}

}  // namespace
}  // namespace lumra::engine::core
