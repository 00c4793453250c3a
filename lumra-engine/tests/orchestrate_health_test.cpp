#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "orchestrate_support.hpp"

namespace lumra::engine::orchestrate::test {
namespace {

// A translation thread over one scripted server whose restarts go to `starter`.
struct Rig {
  FakeChat chat = table_chat({});
  std::shared_ptr<ServerScript> script = std::make_shared<ServerScript>();
  Starter starter = [](const core::Flag&) -> std::expected<ServerBox, Error> {
    return std::unexpected(Error::stopped("translation server: stopped"));
  };

  Running::Body body() {
    return [this](base::Receiver<core::ToTranslator> in, core::EventSender events, core::Flag stop,
                  core::ClockRef clock) {
      auto args = thread_args(std::move(in), events, stop, clock);
      args.starter = starter;
      translate(std::move(args));
    };
  }
  // Every request fails with `reply`; the warm-up fails too, but the check after it passes.
  void failing(tr::Reply reply) {
    chat = FakeChat();
    chat.set_responder([reply](const tr::Call&) { return reply; });
    script->checks.push_back({});
  }
};

std::vector<std::string> restart_reasons(const std::vector<core::Event>& seen) {
  std::vector<std::string> out;
  for (const auto& e : seen) {
    if (auto* n = notice_of<core::notice::TranslationRestarting>(e)) out.push_back(n->reason);
  }
  return out;
}

TEST(ServerHealth, AFailedLineIsToldApartByWhatTheServerSays) {
  const std::string timeout = "translation request: timeout after 20 s";
  const std::string refused = "translation server: connection refused";
  const std::string restarting = std::string(kRestarting) + ": ";
  using K = ProbeOutcome::Kind;
  // One line: what the probe finds after its time-out, and the line's error.
  struct Step {
    ProbeOutcome probe;
    bool more_time;
    std::string error;
  };
  const Step counted{{K::Unclear, {}}, false, timeout};
  struct Case {
    const char* name;
    bool timed_out;
    std::optional<std::string> check;  // the health check after a failure that is no time-out
    std::vector<Step> lines;
    std::optional<std::string> reason;
  };
  for (const auto& c : {
           Case{"time-out, health fails",
                true,
                {},
                {{{K::HealthFailed, "no /health"}, false, restarting + timeout}},
                "no /health"},
           Case{"time-out, slots answer: the count starts again",
                true,
                {},
                {counted, {{K::Answered, {}}, false, timeout}, counted},
                {}},
           Case{"time-out, unclear with more time: the count starts again",
                true,
                {},
                {counted, {{K::Unclear, {}}, true, timeout}, counted},
                {}},
           Case{"time-out, unclear at the cap, twice",
                true,
                {},
                {counted, {{K::Unclear, {}}, false, restarting + timeout}},
                "not answering: " + timeout},
           Case{"time-out, no request loop",
                true,
                {},
                {{{K::NoLoop, "loop stuck"}, false, "loop stuck"},
                 {{K::NoLoop, "loop stuck"}, false, restarting + "loop stuck"}},
                "not answering: loop stuck"},
           Case{"other error, healthy",
                false,
                {},
                {{{}, false, refused}, {{}, false, restarting + refused}},
                "not answering: " + refused},
           Case{"other error, check fails",
                false,
                "down",
                {{{}, false, restarting + refused}},
                "down"},
       }) {
    SCOPED_TRACE(c.name);
    Rig f;
    f.failing(c.timed_out ? tr::Reply::timeout()
                          : tr::Reply::error(tr::Error::server("connection refused")));
    if (c.check) f.script->checks.push_back(std::unexpected(Error(*c.check)));
    Running run(f.body());
    run.send(translator_message(std::make_shared<FakeServer>(f.chat, f.script)));
    ASSERT_TRUE(run.next_notice<core::notice::TranslationReady>());
    std::uint64_t id = 1;
    for (const auto& step : c.lines) {
      {
        std::lock_guard lock(f.script->mutex);
        f.script->probe = step.probe;
        f.script->more_time = step.more_time;
      }
      run.send(heard(id++, "we need more time.", run.now()));
      auto line = run.next_of<core::event::Line>();
      ASSERT_TRUE(line);
      EXPECT_EQ(line->line.error, step.error);
    }
    auto reasons = restart_reasons(run.seen());
    EXPECT_EQ(reasons, c.reason ? std::vector<std::string>{*c.reason} : std::vector<std::string>{});
  }
}

// An in-process server that streams its answer in pieces 100 ms apart on the session's clock.
class Streaming final : public Forwarding<Server> {
 public:
  Streaming(FakeServer& inner, base::ManualClock& clock, std::vector<std::string> pieces)
      : inner_(inner), clock_(clock), pieces_(std::move(pieces)) {}

  tr::Answer chat_streaming(tr::Messages, std::uint32_t, const tr::OnPiece& on_piece) override {
    std::string all;
    for (const auto& p : pieces_) {
      on_piece(p);
      all += p;
      clock_.advance(100ms);
    }
    return all;
  }
  tr::Answer chat_streaming_for(std::string_view, tr::Messages m, std::uint32_t t,
                                const tr::OnPiece& p) override {
    return chat_streaming(m, t, p);
  }
  std::expected<void, Error> check() override { return inner_.check(); }
  ProbeOutcome probe() override { return inner_.probe(); }
  bool allow_more_time() override { return inner_.allow_more_time(); }
  std::optional<float> generation_speed() override { return inner_.generation_speed(); }
  bool in_process() const override { return true; }
  ServerFacts facts() const override { return inner_.facts(); }
  core::SharedStopper stopper() const override { return inner_.stopper(); }

 protected:
  tr::ChatRef inner() override { return inner_; }

 private:
  FakeServer& inner_;
  base::ManualClock& clock_;
  std::vector<std::string> pieces_;
};

TEST(ServerHealth, StreamedDraftsOfALineComeAtMostOncePer800Milliseconds) {
  Rig f;
  FakeServer plain(f.chat, f.script);
  Running run(f.body());
  // Twelve pieces, 0 to 1100 ms: the first draft at once, the next 800 ms after it.
  std::vector<std::string> pieces{"Neces", "itamos", " más", " tiempo", " para",   " terminar",
                                  " el",   " plan",  " de",  " la",     " semana", "."};
  run.send(translator_message(std::make_shared<Streaming>(plain, run.clock(), pieces)));
  ASSERT_TRUE(run.next_notice<core::notice::TranslationReady>());
  const auto start = run.now();
  run.send(heard(1, "we need more time to finish the plan of the week.", start));
  auto line = run.next_of<core::event::Line>();
  ASSERT_TRUE(line);
  std::vector<std::string> drafts;
  for (const auto& e : run.seen()) {
    if (auto* d = as<core::event::Draft>(e)) {
      EXPECT_EQ(d->id, 1u);
      drafts.push_back(d->target);
    }
  }
  EXPECT_EQ(drafts,
            (std::vector<std::string>{"Neces", "Necesitamos más tiempo para terminar el plan de"}));
}

TEST(ServerHealth, ARestoredServerWithAFallbackIsAnnounced) {
  Rig f;
  f.failing(tr::Reply::error(tr::Error::server("connection refused")));
  f.script->checks.push_back(std::unexpected(Error("no /health")));
  auto fresh = std::make_shared<ServerScript>();
  fresh->facts.device = "cpu0";
  fresh->facts.fallback = core::Fallback{"no GPU here", false, core::Fallback::Reason::NotBuilt};
  fresh->facts.fallback_text = "the GPU build is missing";
  f.starter = [fresh](const core::Flag&) -> std::expected<ServerBox, Error> {
    return std::make_shared<FakeServer>(table_chat({}), fresh);
  };
  ::testing::internal::CaptureStderr();
  Running run(f.body());
  run.send(translator_message(std::make_shared<FakeServer>(f.chat, f.script)));
  auto first = run.next_notice<core::notice::TranslationReady>();
  run.send(heard(1, "we need more time.", run.now()));
  run.ticking(true);
  auto restored = run.next_notice<core::notice::TranslationRestored>();
  auto again = run.next_notice<core::notice::TranslationReady>();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first && restored && again);
  EXPECT_FALSE(first->fallback);
  EXPECT_EQ(again->device, "cpu0");
  EXPECT_TRUE(again->fallback);
  EXPECT_NE(err.find("translation: not as configured: the GPU build is missing\n"),
            std::string::npos)
      << err;
}

TEST(ServerHealth, AnUnavailableServerIsTriedAgainAfterAMinute) {
  Rig f;
  f.failing(tr::Reply::error(tr::Error::server("connection refused")));
  f.script->checks.push_back(std::unexpected(Error("no /health")));
  auto starts = std::make_shared<std::atomic<int>>(0);
  f.starter = [starts](const core::Flag&) -> std::expected<ServerBox, Error> {
    ++*starts;
    return std::unexpected(Error("no model file"));
  };
  Running run(f.body());
  run.send(translator_message(std::make_shared<FakeServer>(f.chat, f.script)));
  ASSERT_TRUE(run.next_notice<core::notice::TranslationReady>());
  run.send(heard(1, "we need more time.", run.now()));
  run.ticking(true);
  ASSERT_TRUE(run.next_notice<core::notice::TranslationUnavailable>());
  run.ticking(false);
  EXPECT_EQ(starts->load(), 3);
  const std::string unavailable = "translation unavailable: no model file";
  auto sent = [&](std::uint64_t id) {
    run.send(heard(id, "we need more time.", run.now()));
    auto line = run.next_of<core::event::Line>();
    return line ? line->line.error : std::nullopt;
  };
  // The clock stood still while nothing was translated: the minute has not passed.
  EXPECT_EQ(sent(2), unavailable);
  EXPECT_EQ(restart_reasons(run.seen()), std::vector<std::string>{"no /health"});
  run.clock().advance(60s);
  EXPECT_EQ(sent(3), unavailable);
  EXPECT_EQ(restart_reasons(run.seen()), (std::vector<std::string>{"no /health", "no model file"}));
  // The second restart runs its three starts out too, and leaves the server unavailable.
  run.ticking(true);
  ASSERT_TRUE(run.next_notice<core::notice::TranslationUnavailable>());
  EXPECT_EQ(starts->load(), 6);
}

}  // namespace
}  // namespace lumra::engine::orchestrate::test
