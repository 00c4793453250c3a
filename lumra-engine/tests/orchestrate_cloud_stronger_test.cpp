#include <gtest/gtest.h>

#include <string>

#include "lumra/engine/orchestrate/cloud.hpp"
#include "lumra/engine/orchestrate/session.hpp"
#include "lumra/testing/cloud_chat_fake.hpp"
#include "orchestrate_support.hpp"

namespace lumra::engine::orchestrate::test {
namespace {

using lumra::testing::ChatReply;
using lumra::testing::ChatService;
using lumra::testing::gemini_answer;

// The thread as a session runs it: its arguments are the session's own, not a test's.
Running::Body session_thread() {
  return [](base::Receiver<core::ToTranslator> in, core::EventSender events, core::Flag stop,
            core::ClockRef clock) {
    core::TranslationThread thread;
    thread.config.pack.name = "en-es";
    thread.queue = std::move(in);
    thread.events = std::move(events);
    thread.stop = std::move(stop);
    translate(translation_args(thread, std::move(clock)));
  };
}

core::ToTranslator translator_with_key(ChatService& svc, FakeChat local) {
  core::CloudSettings settings;
  settings.api_key = "KEY";
  settings.base_url = svc.url();
  ServerBox server = std::make_shared<FakeServer>(std::move(local));
  auto [events, unused] = base::unbounded<core::Event>();
  auto backend = cloud::model(server, settings, events);
  auto loaded = std::make_unique<Loaded>();
  loaded->translator = std::make_unique<Translator>(
      std::make_shared<Backend>(server, std::move(backend)), *tr::pack("en-es"));
  return msg::Translator{std::move(loaded)};
}

TEST(SessionRetranslation, ALineTheDeviceTranslatedGoesToTheCloud) {
  ChatService svc{false};
  Running run(session_thread());
  run.send(translator_with_key(svc, table_chat({{"we need more time", "Necesitamos tiempo"}})));
  ASSERT_TRUE(run.next_notice<core::notice::TranslationReady>());

  // The cloud refuses the line, so the device translates it.
  svc.push(ChatReply::status_only(400));
  run.send(heard(1, "we need more time.", run.now()));
  auto shown = run.next_of<core::event::Line>();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->line.via, "fallback");
  EXPECT_EQ(shown->line.target, "Necesitamos tiempo");

  svc.push(ChatReply::json(gemini_answer({"Necesitamos más tiempo."})));
  run.send(msg::Retranslate{1});
  auto better = run.next_of<core::event::Line>();
  ASSERT_TRUE(better);
  EXPECT_EQ(better->line.id, 1u);
  EXPECT_EQ(better->line.via, "retranslated");
  EXPECT_EQ(better->line.target, "Necesitamos más tiempo.");
  ASSERT_EQ(svc.count(), 2u);
  EXPECT_EQ(svc.seen()[1].target, "/v1beta/models/gemini-flash-lite-latest:generateContent");
}

}  // namespace
}  // namespace lumra::engine::orchestrate::test
