// Whole sessions: espeak-ng speech in a recording, the real voice listener and a scripted
// recogniser, then live translation on the real llama server (killed mid-session),
// same-language captions, and English to Spanish through Apertium.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "listen_recording.hpp"
#include "lumra/base/text.hpp"
#include "lumra/engine/core/engine.hpp"
#include "lumra/engine/listen/audio.hpp"
#include "lumra/engine/orchestrate/translation.hpp"
#include "lumra/engine/listen/hear.hpp"
#include "lumra/engine/orchestrate/session.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/testing/llama_server.hpp"
#include "lumra/testing/tiny_gguf.hpp"
#include "lumra/translate/translator/apertium.hpp"

namespace lumra::engine::orchestrate {
namespace {

using namespace std::chrono_literals;
namespace support = listen::support;

const std::vector<std::string> kSaid = {"please send me the report before tomorrow morning.",
                                        "we need five more days for the plan.",
                                        "thank you very much for your help."};

// English spoken by the system voice, with pauses, as one WAV file.
struct Recording : support::Recording {
  Recording() : support::Recording(american(kSaid)) {}
  static std::vector<support::Sentence> american(const std::vector<std::string>& texts) {
    std::vector<support::Sentence> out;
    for (const auto& t : texts) out.push_back({"en-us", t});
    return out;
  }
};

bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

pid_t server_pid(const core::EngineConfig& config) {
  std::atomic<bool> stop{false};
  auto handle = llama::SharedServer::join(llama_config(config.server), false, stop);
  if (!handle || !handle->server()->process()) return -1;
  return handle->server()->process()->pid();
}

struct Outcome {
  std::vector<core::Event> events;
  std::map<std::uint64_t, std::vector<core::Line>> lines;
};

// Every line has a caption without an error.
bool all_captioned(const Outcome& out) {
  if (out.lines.size() < kSaid.size()) return false;
  for (const auto& [id, versions] : out.lines) {
    if (versions.back().error) return false;
  }
  return true;
}

// Runs the recording through a session until `done` accepts what came; `during` sees
// each event as it comes, with the session's controls.
Outcome run(const Recording& recording, core::EngineConfig config,
            std::function<void(const core::Event&, const core::Controls&)> during = {},
            std::function<bool(const Outcome&)> done = all_captioned) {
  auto families = std::make_shared<support::OneFamily>();
  families->make = [track = std::make_shared<const support::Track>(recording.track)] {
    auto [r, script] = asr::FakeRecognizer::make();
    support::answer_by(*script, track);
    return std::move(r);
  };
  core::Services services;
  services.families = families;
  fill(services);
  auto samples = listen::read_wav_file(recording.wav);
  EXPECT_TRUE(samples) << samples.error().message();
  config.model_dir = recording.dir.path();
  config.input.kind = core::Input::Kind::Recording;
  config.input.samples = std::make_shared<std::vector<float>>(std::move(*samples));
  Outcome out;
  auto engine = core::Engine::start(std::move(config), listen::with_listening(std::move(services)));
  auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!done(out) && std::chrono::steady_clock::now() < deadline) {
    auto e = engine->events().recv_timeout(50ms);
    if (!e) continue;
    if (auto* l = std::get_if<core::event::Line>(&*e)) out.lines[l->line.id].push_back(l->line);
    if (during) during(*e, engine->controls());
    out.events.push_back(std::move(*e));
  }
  engine.reset();
  return out;
}

core::EngineConfig base_config() {
  auto config = core::EngineConfig::make("/unused", "/bin/true", "/none.gguf");
  config.pack = *core::pack("en-es");
  config.restore_language = false;
  return config;
}

TEST(Session, LinesComeBackTranslatedAfterTheirDraftsAndSurviveAServerKill) {
  static const auto model = testing::tiny_gguf(LUMRA_GGUF_PY, LUMRA_LLAMA_VOCAB_DIR);
  Recording recording;
  auto config = base_config();
  config.server =
      core::ServerConfig::make(testing::llama_server_with_threads(LUMRA_LLAMA_SERVER), model.model);
  config.server_choice = false;  // joined, so the test can find and kill the server
  pid_t killed = -1;
  auto probe = config;
  std::set<std::uint64_t> heard;
  // A question is answered only once the lines missed during the restart were tried again.
  bool asked = false, answered = false;
  auto out = run(
      recording, config,
      [&](const core::Event& e, const core::Controls& controls) {
        if (auto* h = std::get_if<core::event::Heard>(&e)) heard.insert(h->id);
        if (killed < 0 && std::holds_alternative<core::event::Line>(e)) {
          killed = server_pid(probe);
          ASSERT_TRUE(alive(killed));
          ::kill(killed, SIGKILL);
        }
        auto* n = std::get_if<core::event::Notice>(&e);
        if (!asked && n && std::holds_alternative<core::notice::TranslationRestored>(n->notice)) {
          controls.ask(1, "what was decided?");
          asked = true;
        }
        answered |= std::holds_alternative<core::event::Answer>(e);
      },
      [&](const Outcome& o) { return o.lines.size() >= kSaid.size() && answered; });
  ASSERT_EQ(out.lines.size(), kSaid.size());
  for (const auto& [id, versions] : out.lines) {
    SCOPED_TRACE(id);
    const auto& last = versions.back();
    EXPECT_EQ(last.language, "en");
    EXPECT_EQ(last.target_language, "es");
    if (last.error) {
      // Missed while the server restarted, and the new server's gibberish was refused
      // when the line was tried again.
      EXPECT_EQ(last.error->rfind(std::string(kRestarting), 0), 0u) << *last.error;
      continue;
    }
    // Tried again after a failure: a retranslation the page takes in place of the failure.
    if (versions.front().error) {
      EXPECT_EQ(last.via, "retranslated");
    }
    // The tiny model's gibberish is caught: shown as heard and flagged untranslated, or
    // with its lost numbers named.
    if (!last.untranslated) {
      EXPECT_TRUE(last.source.find("five") == std::string::npos || !last.numbers.empty())
          << last.target;
    } else {
      EXPECT_EQ(last.target, last.source);
    }
  }
  bool restarted = false, restored = false;
  for (const auto& e : out.events) {
    if (auto* n = std::get_if<core::event::Notice>(&e)) {
      restarted |= std::holds_alternative<core::notice::TranslationRestarting>(n->notice);
      restored |= std::holds_alternative<core::notice::TranslationRestored>(n->notice);
    }
  }
  EXPECT_TRUE(restarted);
  EXPECT_TRUE(restored);
  EXPECT_FALSE(alive(killed));
  // The session is gone: no server of its own is left running.
  auto server = llama_config(config.server);
  EXPECT_TRUE(lumra::testing::eventually([&] { return !llama::SharedServer::running(server); }));
}

TEST(Session, SameLanguageCaptionsShowWhatWasSaid) {
  Recording recording;
  auto config = base_config();
  config.same_language = true;
  auto out = run(recording, config);
  ASSERT_EQ(out.lines.size(), kSaid.size());
  std::size_t k = 0;
  for (const auto& [id, versions] : out.lines) {
    const auto& line = versions.back();
    EXPECT_EQ(line.target, line.source);
    EXPECT_EQ(base::text::lower(line.source), kSaid[k++]);
    EXPECT_EQ(line.target_language, "en");
  }
}

TEST(Session, EnglishToSpanishThroughApertiumIsRealSpanish) {
  Recording recording;
  auto config = base_config();
  auto outside = std::make_shared<OutsideEngines>();
  outside->translator = std::make_shared<translate::translator::Apertium>();
  config.outside_translator = outside;
  auto out = run(recording, config);
  ASSERT_EQ(out.lines.size(), kSaid.size());
  std::vector<std::string> targets;
  for (const auto& [id, versions] : out.lines) targets.push_back(versions.back().target);
  EXPECT_NE(targets[0].find("informe"), std::string::npos) << targets[0];
  EXPECT_NE(targets[1].find("ecesitamos"), std::string::npos) << targets[1];
  EXPECT_NE(targets[2].find("gracias"), std::string::npos) << targets[2];
}

}  // namespace
}  // namespace lumra::engine::orchestrate
