#include <gtest/gtest.h>

#include "listen_system_support.hpp"
#include "lumra/engine/core/events.hpp"

namespace lumra::engine::listen::system {
namespace {

using namespace std::chrono_literals;
using testing::Provider;
using spoken::Routing;

core::Flag flag() { return std::make_shared<std::atomic<bool>>(false); }

struct Fixture {
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  core::EngineConfig config = core::EngineConfig::make("/m", "/p", "/t");
  std::shared_ptr<Provider> provider = std::make_shared<Provider>();
  std::pair<core::EventSender, base::Receiver<core::Event>> events = base::unbounded<core::Event>();
  std::pair<core::TranslatorSender, base::Receiver<core::ToTranslator>> lines =
      base::unbounded<core::ToTranslator>();
  core::ListenContext context;
  core::Flag stop = flag();
  std::jthread thread;

  Fixture() {
    config.pack = *core::pack("en-ko");
    config.first_line_id = 100;
    context.events = events.first;
    context.to_translator = lines.first;
    context.finishing = flag();
    context.paused = flag();
  }
  ~Fixture() { end(); }
  void run() {
    Engines engines;
    engines.speech = provider;
    thread = std::jthread([this, engines] {
      hear(engines, config, context, stop, clock);
    });
  }
  void end() {
    stop->store(true);
    if (thread.joinable()) thread.join();
  }
  core::Event event() {
    auto e = events.second.recv_timeout(2s);
    EXPECT_TRUE(e) << "no event came";
    return e ? *e : core::Event{};
  }
  core::SessionState state() {
    auto e = event();
    auto* s = std::get_if<core::event::State>(&e);
    EXPECT_TRUE(s) << "not a state event";
    return s ? s->state : core::SessionState{};
  }
  core::HeardLine line() {
    auto l = lines.second.recv_timeout(2s);
    EXPECT_TRUE(l) << "no line came";
    if (!l) return {};
    auto* line = std::get_if<core::to_translator::Line>(&*l);
    EXPECT_TRUE(line);
    return line ? line->line : core::HeardLine{};
  }
  void say(Heard h) { provider->stream()->add(std::move(h)); }
  // Lets everything said so far be worked through.
  void settle() {
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard lock(provider->said->mutex);
        if (provider->said->items.empty()) break;
      }
      std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(10ms);
  }
};

TEST(SystemListening, RoutesAndHints) {
  auto config = core::EngineConfig::make("/m", "/p", "/t");
  config.pack = *core::pack("en-ko");
  config.understood = {"ja-JP"};
  struct Case {
    const char* code;
    bool automatic;
    Route want;
  };
  const Case cases[] = {
      {"en-US", false, {Routing::Forward, {}}}, {"KO", false, {Routing::Shown, "ko"}},
      {"ja", false, {Routing::Shown, "ja-JP"}}, {"es", false, {Routing::Unrouted, {}}},
      {"es", true, {Routing::Other, "es-ko"}},  {"fr", true, {Routing::Unrouted, {}}},
  };
  for (const auto& c : cases) {
    config.auto_other_language = c.automatic;
    EXPECT_EQ(route(config, c.code), c.want) << c.code;
  }
  config.auto_other_language = true;
  EXPECT_EQ(others(config), (std::vector<std::string>{"ko", "es", "zh", "ja"}));
  config.auto_other_language = false;
  EXPECT_EQ(others(config), (std::vector<std::string>{"ko", "ja"}));
}

TEST(SystemListening, ThisProgramHasNoSystemRecognizer) {
  auto none = no_system_speech();
  EXPECT_EQ(none->listen("en", {}).error(), (Error("this app has no system recognizer")));
  EXPECT_EQ(none->capture().error().message(), "this app has no system recognizer");

  Fixture f;
  Engines engines;
  hear(engines, f.config, f.context, f.stop, f.clock);
  EXPECT_EQ(f.state(), core::SessionState::failed("this app has no system recognizer"));
  f.config.system = std::make_shared<core::SystemEngines>();  // a host's record we do not know
  service()(f.config, f.context, f.stop);
  EXPECT_EQ(f.state(), core::SessionState::failed("this app has no system recognizer"));
}

TEST(SystemListening, WithoutHintsLanguagesAreIgnoredAndEveryLineGoesForward) {
  Fixture f;
  f.run();
  EXPECT_EQ(f.state(), core::SessionState::listening("Host Speech"));
  EXPECT_EQ(f.provider->asked.at(0), (std::pair<std::string, std::vector<std::string>>{"en", {}}));
  f.say(heard::Partial{"  hello  "});
  auto partial = std::get<core::event::Partial>(f.event());
  EXPECT_EQ(partial.id, 100u);
  EXPECT_EQ(partial.source, "hello");
  EXPECT_EQ(partial.lang, (std::vector<std::string>{"en", "ko"}));
  f.say(heard::OtherLanguage{"es"});
  f.say(heard::Language{"ko"});
  f.say(heard::Final{" hello there friends "});
  auto line = f.line();
  EXPECT_EQ(line.text, "hello there friends");
  EXPECT_EQ(line.id, 100u);
  EXPECT_EQ(line.language, std::nullopt);
  EXPECT_EQ(line.pair, std::nullopt);
  EXPECT_FALSE(line.span);
  EXPECT_TRUE(line.heard_at && line.sent_at);
}

TEST(SystemListening, AnUnplacedLanguageBorrowsTheLastRouteOnlyForShortTexts) {
  Fixture f;
  f.config.auto_other_language = true;
  f.run();
  (void)f.state();
  f.say(heard::Language{"ko"});  // shown untranslated
  f.say(heard::OtherLanguage{"fr-FR"});
  f.say(heard::Final{"bonjour"});
  auto line = f.line();
  EXPECT_EQ(line.language, "ko") << "one word goes out under the previous routing";

  f.say(heard::Partial{"je ne sais"});
  f.say(heard::Final{"je ne sais pas"});
  f.settle();
  // Its partial was not shown, so there is nothing to discard.
  auto notice = std::get<core::event::Notice>(f.event()).notice;
  EXPECT_EQ(notice, core::Notice(core::notice::OtherLanguage{"fr"}));
  f.say(heard::Final{"encore une phrase ici"});
  f.say(heard::Language{"en"});
  f.say(heard::Final{"back in English"});
  auto english = f.line();
  EXPECT_EQ(english.id, 103u);
  EXPECT_EQ(english.language, std::nullopt);
  EXPECT_FALSE(f.events.second.try_recv()) << "no second notice, no partial shown";
}

TEST(SystemListening, SameShownLanguageIsNoRoutingChange) {
  Fixture f;
  f.config.auto_other_language = true;
  f.config.understood = {"ja"};
  f.run();
  (void)f.state();
  f.say(heard::Language{"ja"});
  f.say(heard::OtherLanguage{"fr"});
  f.say(heard::Final{"un deux trois quatre"});
  f.settle();
  EXPECT_TRUE(std::holds_alternative<core::event::Notice>(f.event()));
  // Back to the same shown language and away again: the routing changed, so a new
  // notice may come; but "ja" again while it is current changes nothing.
  f.say(heard::Language{"ja"});
  f.say(heard::Language{"ja-JP"});
  f.say(heard::Final{"konnichiwa"});
  EXPECT_EQ(f.line().language, "ja");
}

TEST(SystemListening, AStoppedStreamIsWithdrawnAndStartedAgain) {
  Fixture f;
  f.run();
  (void)f.state();
  f.say(heard::Partial{"half a"});
  (void)f.event();
  f.say(heard::Stopped{"the service hung up"});
  EXPECT_EQ(std::get<core::event::Discard>(f.event()).id, 100u);
  ASSERT_TRUE(f.clock->wait_for_sleepers(1));
  f.clock->advance(500ms);
  EXPECT_EQ(f.state(), core::SessionState::listening("Host Speech"));
  EXPECT_EQ(f.provider->listened, 2);
  f.say(heard::Final{"   "});
  f.say(heard::Partial{"x"});
  EXPECT_EQ(std::get<core::event::Partial>(f.event()).id, 102u) << "an empty final used 101";
  f.say(heard::Final{""});
  EXPECT_EQ(std::get<core::event::Discard>(f.event()).id, 102u);
}

TEST(SystemListening, PermissionIsWaitedForAtLeastASecondThenListeningStartsAgain) {
  Fixture f;
  f.provider->listens = {std::unexpected(Error::permission())};
  f.provider->allowed = false;
  f.run();
  EXPECT_EQ(f.state(), core::SessionState::permission(0, 1));
  ASSERT_TRUE(f.clock->wait_for_sleepers(1));
  f.clock->advance(999ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(f.provider->listened, 1) << "not before the second";
  f.provider->allowed = true;
  f.clock->advance(1ms);
  EXPECT_EQ(f.state(), core::SessionState::listening("Host Speech"));
  EXPECT_EQ(f.provider->listened, 2);
}

TEST(SystemListening, FailuresEndListening) {
  Fixture f;
  f.run();
  (void)f.state();
  f.say(heard::Partial{"on its way"});
  (void)f.event();
  f.say(heard::Failed{"the recognizer crashed"});
  EXPECT_EQ(std::get<core::event::Discard>(f.event()).id, 100u);
  EXPECT_EQ(f.state(), core::SessionState::failed("the recognizer crashed"));
  f.thread.join();

  Fixture g;
  g.provider->listens = {std::unexpected(Error("no engine"))};
  g.run();
  EXPECT_EQ(g.state(), core::SessionState::failed("no engine"));
}

TEST(SystemListening, PauseWithdrawsTheOpenLineAndWaits) {
  Fixture f;
  f.run();
  (void)f.state();
  f.say(heard::Partial{"wait"});
  (void)f.event();
  f.context.paused->store(true);
  EXPECT_EQ(std::get<core::event::Discard>(f.event()).id, 100u);
  EXPECT_EQ(f.state(), core::SessionState::paused());
  ASSERT_TRUE(f.clock->wait_for_sleepers(1)) << "waits in 20 ms steps";
  f.context.paused->store(false);
  f.clock->advance(20ms);
  EXPECT_EQ(f.state(), core::SessionState::listening("Host Speech"));
}

}  // namespace
}  // namespace lumra::engine::listen::system
