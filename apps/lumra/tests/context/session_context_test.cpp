// The session context as the application binds it: a settings change reaches the running
// session's automatic packs, and nothing is sent while no session runs.

#include "context/session_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <variant>

#include "lumra/testing/env.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::context {
namespace {

using Strings = std::vector<std::string>;

TEST(SessionContext, ASettingsChangeSendsTheRunningSessionItsAutomaticPacks) {
  testing::TempDir dir("lumra-session-context");
  // No glossary folder of the user's: the built-in packs alone.
  testing::ScopedEnv named("LUMRA_CONFIG", (dir / "config.json").c_str());
  auto [to_translator, received] = base::unbounded<engine::core::ToTranslator>();
  bool running = false;
  SessionContext context([&]() -> std::optional<engine::core::Controls> {
    if (!running) return std::nullopt;
    engine::core::Controls c;
    c.to_translator = to_translator;
    return c;
  });
  auto sent = [&]() -> std::optional<Strings> {
    auto next = received.try_recv();
    if (!next) return std::nullopt;
    auto* packs = std::get_if<engine::core::to_translator::AutoPacks>(&*next);
    if (!packs) return Strings{"(another message)"};
    Strings ids;
    for (const auto& p : packs->packs) ids.push_back(p.id);
    return ids;
  };

  settings::Settings s;
  s.meeting_pair = "en-ko";
  s.term_packs = {"it"};
  context.set_auto_packs(s);
  EXPECT_EQ(sent(), std::nullopt) << "no session runs";

  running = true;
  context.set_auto_packs(s);
  auto ids = sent();
  ASSERT_TRUE(ids);
  EXPECT_FALSE(ids->empty());
  EXPECT_EQ(std::find(ids->begin(), ids->end(), "it"), ids->end()) << "chosen, so not watched";
  EXPECT_NE(std::find(ids->begin(), ids->end(), "finance"), ids->end());

  // Switched off: the session is told to watch nothing rather than keep its packs.
  s.auto_term_packs = false;
  context.set_auto_packs(s);
  EXPECT_EQ(sent(), Strings{});
  EXPECT_EQ(sent(), std::nullopt);
}

}  // namespace
}  // namespace lumra::context
