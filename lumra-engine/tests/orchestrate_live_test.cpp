// The translation thread against the real llama-server serving the tiny generated model
// (random weights: its answers are gibberish, so they are re-asked and flagged), with
// finished lines fed straight into the session's queue.

#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <set>
#include <string>

#include "lumra/engine/orchestrate/session.hpp"
#include "lumra/testing/llama_server.hpp"
#include "lumra/testing/tiny_gguf.hpp"
#include "orchestrate_support.hpp"

namespace lumra::engine::orchestrate::test {
namespace {

core::EngineConfig live_config() {
  static const testing::TinyGguf model = testing::tiny_gguf(LUMRA_GGUF_PY, LUMRA_LLAMA_VOCAB_DIR);
  auto config = core::EngineConfig::make(
      "/unused", testing::llama_server_with_threads(LUMRA_LLAMA_SERVER), model.model);
  config.pack = *core::pack("en-es");
  // Joined, not private: the test takes a second handle on the same server to kill it.
  config.server_choice = false;
  return config;
}

bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

struct Live {
  core::EngineConfig config = live_config();
  std::shared_ptr<core::StopperSlot> stoppers = std::make_shared<core::StopperSlot>();

  Running::Body body() {
    return [this](base::Receiver<core::ToTranslator> in, core::EventSender events,
                  core::Flag stop, core::ClockRef) {
      TranslationArgs args;
      args.queue = std::move(in);
      args.events = events;
      args.stop = stop;
      args.clock = core::real_clock_ref();
      args.pair = *tr::pack("en-es");
      args.memory.kept = std::make_shared<Kept>(events);
      args.stoppers = stoppers;
      translate(std::move(args));
    };
  }
};

pid_t server_pid(const core::EngineConfig& config) {
  auto stop = std::atomic<bool>(false);
  auto handle = llama::SharedServer::join(llama_config(config.server), false, stop);
  if (!handle) return -1;
  return handle->server()->process() ? handle->server()->process()->pid() : -1;
}

TEST(LiveTranslation, LinesComeBackAfterTheServerIsKilledAndNothingIsLeftRunning) {
  Live live;
  pid_t first_pid = -1;
  pid_t second_pid = -1;
  {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto started = start_translator(live.config, stop);
    ASSERT_TRUE(started) << started.error().message();
    auto loaded = std::make_unique<Loaded>();
    loaded->translator = std::move(*started);
    first_pid = server_pid(live.config);
    ASSERT_TRUE(alive(first_pid));

    Running run(live.body());
    run.send(msg::Translator{std::move(loaded)});
    ASSERT_TRUE(run.next_notice<core::notice::TranslationReady>());
    std::vector<std::string> texts = {"We need more time.", "The plan has 5 steps.",
                                      "We will not ship on Friday.", "See you tomorrow."};
    auto now = [] { return std::chrono::steady_clock::now(); };
    std::set<std::uint64_t> finished;
    auto collect = [&](std::uint64_t until) {
      while (finished.size() < until) {
        auto line = run.next_of<core::event::Line>();
        ASSERT_TRUE(line) << "line " << finished.size();
        finished.insert(line->line.id);
        // Gibberish never passes as a translation: it is either flagged untranslated (the
        // line shown as heard), flagged for its numbers, or a failure with its text.
        const auto& l = line->line;
        if (l.error) continue;
        if (l.untranslated) {
          EXPECT_EQ(l.target, l.source);
        }
        if (l.source.find('5') != std::string::npos && !l.untranslated &&
            l.target.find('5') == std::string::npos) {
          EXPECT_FALSE(l.numbers.empty()) << l.target;
        }
      }
    };
    run.send(heard(0, texts[0], now()));
    run.send(heard(1, texts[1], now()));
    collect(2);

    ASSERT_EQ(::kill(first_pid, SIGKILL), 0);
    EXPECT_TRUE(eventually([&] { return !alive(first_pid); }));
    run.send(heard(2, texts[2], now()));
    run.send(heard(3, texts[3], now()));
    ASSERT_TRUE(run.next_notice<core::notice::TranslationRestored>());
    // The line that failed while the server was down is sent again under its id.
    std::set<std::uint64_t> ids;
    for (const auto& e : run.seen()) {
      if (auto* l = as<core::event::Line>(e)) ids.insert(l->line.id);
    }
    while (ids.size() < 4) {
      auto line = run.next_of<core::event::Line>();
      ASSERT_TRUE(line);
      ids.insert(line->line.id);
    }
    EXPECT_EQ(ids, (std::set<std::uint64_t>{0, 1, 2, 3}));
    // A line that failed while the server was down says so; once the new server answers,
    // it is translated again and sent under its id as a retranslation, unless the tiny
    // model's gibberish is refused (then it keeps its failure). The new server translates
    // the next line too. A question is answered only after the missed lines are done.
    run.send(heard(4, texts[0], now()));
    run.send(msg::Ask{1, "what was decided?"});
    ASSERT_TRUE(run.next_of<core::event::Answer>());
    std::map<std::uint64_t, core::Line> last;
    std::set<std::uint64_t> failed;
    for (const auto& e : run.seen()) {
      auto* l = as<core::event::Line>(e);
      if (!l) continue;
      if (l->line.error) {
        EXPECT_EQ(l->line.error->rfind(std::string(kRestarting), 0), 0u) << *l->line.error;
        EXPECT_FALSE(last.contains(l->line.id)) << "only a first version fails";
        failed.insert(l->line.id);
      } else if (failed.contains(l->line.id)) {
        EXPECT_EQ(l->line.via, "retranslated") << l->line.id;
        EXPECT_FALSE(l->line.untranslated);
      }
      last[l->line.id] = l->line;
    }
    EXPECT_EQ(last.size(), 5u);
    EXPECT_FALSE(last[4].error) << *last[4].error;
    second_pid = server_pid(live.config);
    EXPECT_NE(second_pid, first_pid);
    EXPECT_TRUE(alive(second_pid));
    run.send(msg::ListeningEnded{});
    run.send(msg::FinishNotes{});
    ASSERT_TRUE(run.next_of<core::event::FinalNotes>());
    run.close();  // the end card's questions are over
    EXPECT_TRUE(run.ended());
  }
  {
    std::lock_guard lock(live.stoppers->mutex);
    if (live.stoppers->stopper) (*live.stoppers->stopper)();
  }
  EXPECT_TRUE(eventually([&] { return !alive(second_pid); }));
}

TEST(LiveTranslation, TheWarmKeeperHoldsTheStartedServerForTheNextSession) {
  auto config = live_config();
  auto warm = core::Warm::make(std::make_shared<core::Services>());
  config.warm = warm;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  pid_t pid = -1;
  for (int session = 0; session < 2; ++session) {
    SCOPED_TRACE(session);
    auto started = start_translator(config, stop);
    ASSERT_TRUE(started) << started.error().message();
    EXPECT_TRUE(warm.has_server(config.server));
    pid_t now = server_pid(config);
    if (session == 1) {
      EXPECT_EQ(now, pid) << "the second session joins the kept server";
    }
    pid = now;
    // The session ends: it stops its server and lets its handle go.
    (*started)->backend()->server()->stopper()();
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(alive(pid));
  warm.release();
  EXPECT_TRUE(eventually([&] { return !alive(pid); }));
}

TEST(LiveTranslation, TheWarmKeeperStartsTheServerAheadOfTheSession) {
  auto config = live_config();
  core::Services services;
  fill(services);
  auto warm = core::Warm::make(std::make_shared<core::Services>(std::move(services)));
  config.warm = warm;
  warm.prepare(config);
  EXPECT_TRUE(eventually([&] { return warm.state() != core::WarmState::Preparing; }));
  ASSERT_TRUE(warm.has_server(config.server));
  EXPECT_TRUE(llama::SharedServer::running(llama_config(config.server)));
  const pid_t pid = server_pid(config);
  ASSERT_TRUE(alive(pid));
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto started = start_translator(config, flag);
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(server_pid(config), pid) << "the session joins the prepared server";
  (*started)->backend()->server()->stopper()();
  started->reset();
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(alive(pid)) << "the keeper still holds it";
  warm.release();
  EXPECT_TRUE(eventually([&] { return !alive(pid); }));
}

TEST(LiveTranslation, TheNotesModelIsTheLocalServerOverTheReversePair) {
  auto config = live_config();
  config.cloud = core::CloudSettings{"http://127.0.0.1:9", true};
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto stoppers = std::make_shared<core::StopperSlot>();
  {
    auto loaded = notes_loader(config, stop, stoppers)();
    auto* translator = std::get_if<std::unique_ptr<tr::TranslatorCore>>(&loaded);
    ASSERT_TRUE(translator && *translator);
    EXPECT_EQ((*translator)->pack().key, "es-en");
    auto answer = (*translator)->ask("Answer with one word.", "Hello", 4);
    EXPECT_TRUE(answer) << answer.error().message();
    std::lock_guard lock(stoppers->mutex);
    ASSERT_TRUE(stoppers->stopper);  // the session stops this server when it ends
    (*stoppers->stopper)();
  }
  stop->store(true);
  EXPECT_TRUE(std::holds_alternative<notes::Stopping>(notes_loader(config, stop, stoppers)()));
}

}  // namespace
}  // namespace lumra::engine::orchestrate::test
