#include <gtest/gtest.h>

#include "lumra/engine/core/config.hpp"
#include "lumra/engine/core/services.hpp"

namespace lumra::engine::core {
namespace {

// The engine's default services must translate: without them a session would drain its
// lines untranslated and report nothing.
TEST(StandardServices, StartTheTranslationServer) {
  auto config = EngineConfig::make("/unused", "/nonexistent/llama-server", "/nonexistent/model.gguf");
  config.pack = *pack("en-es");
  auto [to_translator, from] = base::unbounded<ToTranslator>();
  auto [events, events_in] = base::unbounded<Event>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto go = standard_services()->load_translator(config, to_translator, events, stop);
  EXPECT_EQ(go.kind, TranslatorGo::Kind::Failed);
  EXPECT_FALSE(go.error.empty());
  EXPECT_FALSE(standard_services()->server_running(config.server));
  EXPECT_FALSE(standard_services()->join_server(config.server));
}

}  // namespace
}  // namespace lumra::engine::core
