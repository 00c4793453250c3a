// The other side's lines of same-language captions, translated by the real llama-server
// serving the tiny generated model (random weights: its answers are gibberish).

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "lumra/engine/core/engine.hpp"
#include "lumra/engine/orchestrate/session.hpp"
#include "lumra/testing/llama_server.hpp"
#include "lumra/testing/tiny_gguf.hpp"
#include "orchestrate_support.hpp"

namespace lumra::engine::orchestrate::test {
namespace {

TEST(LiveOtherSide, ALineOfTheOtherPairComesBackFromTheLocalModelAndItsServerStops) {
  static const testing::TinyGguf model = testing::tiny_gguf(LUMRA_GGUF_PY, LUMRA_LLAMA_VOCAB_DIR);
  auto config = core::EngineConfig::make(
      "/unused", testing::llama_server_with_threads(LUMRA_LLAMA_SERVER), model.model);
  config.pack = *core::pack("en-es");
  config.same_language = true;
  config.translate_others = true;
  // Joined, not private: the test takes a second handle on the same server for its pid.
  config.server_choice = false;
  // Cloud settings are left out for the other side: nothing may try to reach them.
  config.cloud = core::CloudSettings{"https://127.0.0.1:9/unreachable", true};
  auto stoppers = std::make_shared<core::StopperSlot>();
  pid_t pid = -1;
  {
    // Through the session's own caption service, as a session starts it.
    core::Services services;
    fill(services);
    Running run([&](base::Receiver<core::ToTranslator> in, core::EventSender events,
                    core::Flag stop, core::ClockRef) {
      core::TranslationThread thread{config,
                                     std::move(in),
                                     std::nullopt,
                                     events,
                                     stop,
                                     nullptr,
                                     stoppers,
                                     std::make_shared<std::atomic<std::uint8_t>>(0),
                                     core::hints_of(config)};
      services.transcribe(thread);
    });
    core::HeardLine line;
    line.id = 3;
    line.text = "Nos vemos mañana a las 5.";
    line.pair = "es-en";
    line.heard_at = line.sent_at = run.now();
    run.send(msg::Line{line});
    auto shown = run.next_of<core::event::Line>();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->line.via, "device");
    auto translated = run.next_of<core::event::Line>();
    ASSERT_TRUE(translated);
    const auto& l = translated->line;
    EXPECT_EQ(l.id, 3u);
    EXPECT_EQ(l.via, "refined");
    EXPECT_EQ(l.language, "es");
    EXPECT_EQ(l.target_language, "en");
    // Gibberish is either given back as heard or checked for the line's number.
    if (l.untranslated) {
      EXPECT_EQ(l.target, l.source);
      EXPECT_TRUE(l.misses.empty());
    } else if (l.target.find('5') == std::string::npos) {
      EXPECT_FALSE(l.numbers.empty()) << l.target;
    }
    {
      std::atomic<bool> never{false};
      auto handle = llama::SharedServer::join(llama_config(config.server), false, never);
      ASSERT_TRUE(handle);
      ASSERT_TRUE(handle->server()->process());
      pid = handle->server()->process()->pid();
    }
    run.close();
    EXPECT_TRUE(run.ended());
  }
  {
    std::lock_guard lock(stoppers->mutex);
    ASSERT_TRUE(stoppers->stopper);
    (*stoppers->stopper)();
  }
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }));
}

}  // namespace
}  // namespace lumra::engine::orchestrate::test
