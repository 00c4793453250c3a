#include "lumra/llama/slot.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <thread>

#include "lumra/llama/base_model.hpp"
#include "lumra/llama/hub.hpp"
#include "lumra/llama/plan.hpp"
#include "lumra/llama/server.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "slot_testing.hpp"
#include "support.hpp"

namespace lumra::llama {
namespace {

using namespace std::chrono_literals;
using translate::translator::Message;

const std::vector<Message> kAsk = {Message::user("Hello")};

// A model whose every answer is the given body.
class Scripted final : public InProcessModel {
 public:
  using Body = std::function<MaybeAnswer(const OnPiece&, const Until&)>;
  explicit Scripted(Body body) : body_(std::move(body)) {}

  Answer chat(Messages, std::uint32_t) override {
    auto r = body_([](std::string_view) {}, [] { return false; });
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::unexpected(Error::stopped());
    return **r;
  }
  void stop() override {
    stopped = true;
    if (told) *told = true;
  }
  std::optional<float> generation_speed() override { return 12.5f; }
  MaybeAnswer chat_streaming_until(Messages, std::uint32_t, const OnPiece& on_piece,
                                   const Until& until) override {
    return body_(on_piece, until);
  }
  std::atomic<bool> stopped{false};
  std::shared_ptr<std::atomic<bool>> told;  // outlives the model

 private:
  Body body_;
};

class SlotTest : public ::testing::Test {
 protected:
  void SetUp() override { inspect::reset_in_process(); }
  void TearDown() override { inspect::reset_in_process(); }

  std::shared_ptr<Slot> slot_of(Scripted::Body body) {
    auto m = std::make_unique<Scripted>(std::move(body));
    model = m.get();
    return std::make_shared<Slot>(std::move(m));
  }
  Scripted* model = nullptr;
};

MaybeAnswer text(std::string t) { return std::optional<std::string>(std::move(t)); }

TEST_F(SlotTest, AnswersOnAThreadOfItsOwnWithPiecesOnTheCaller) {
  const auto caller = std::this_thread::get_id();
  std::thread::id ran_on;
  std::string name(16, '\0');
  bool base_there = false;
  auto slot = slot_of([&](const OnPiece& on_piece, const Until&) {
    ran_on = std::this_thread::get_id();
    pthread_getname_np(pthread_self(), name.data(), name.size());
    base_there = wants_base_model();
    on_piece("Hal");
    on_piece("lo");
    return text("Hallo");
  });
  EXPECT_EQ(loaded_count(), 1u);
  std::vector<std::string> pieces;
  std::vector<std::thread::id> piece_threads;
  auto out = on_base_model([&] {
    return slot->run(
        5s, 5s, kAsk, 10, [] { return false; },
        [&](std::string_view p) {
          pieces.emplace_back(p);
          piece_threads.push_back(std::this_thread::get_id());
        });
  });
  ASSERT_EQ(out.end, SlotEnd::Done);
  EXPECT_EQ(out.result, text("Hallo"));
  EXPECT_EQ(pieces, (std::vector<std::string>{"Hal", "lo"}));
  for (auto id : piece_threads) EXPECT_EQ(id, caller);
  EXPECT_NE(ran_on, caller);
  EXPECT_EQ(std::string(name.c_str()), "lumra-translate");
  EXPECT_TRUE(base_there);
  EXPECT_FALSE(wants_base_model());
}

TEST_F(SlotTest, GivingUpBeforeTheStartAsksNothing) {
  lumra::testing::TempDir dir;
  watch_crashes(dir / "marker");
  bool called = false;
  auto slot = slot_of([&](const OnPiece&, const Until&) {
    called = true;
    return text("x");
  });
  auto out = slot->run(5s, 5s, kAsk, 10, [] { return true; }, {});
  EXPECT_EQ(out.end, SlotEnd::Done);
  EXPECT_EQ(out.result, MaybeAnswer(std::nullopt));
  EXPECT_FALSE(called);
  EXPECT_FALSE(std::filesystem::exists(dir / "marker"));
}

TEST_F(SlotTest, GivingUpWhileTheModelGenerates) {
  auto slot = slot_of([&](const OnPiece& on_piece, const Until& until) -> MaybeAnswer {
    while (!until()) {
      on_piece("x");
      std::this_thread::sleep_for(5ms);
    }
    return std::optional<std::string>();
  });
  // Limits far past the test's time-out: only giving up ends this run.
  std::atomic<int> asked{0};
  auto out = slot->run(1h, 1h, kAsk, 10, [&] { return ++asked > 20; }, {});
  EXPECT_EQ(out.end, SlotEnd::Done);
  EXPECT_EQ(out.result, MaybeAnswer(std::nullopt));
}

TEST_F(SlotTest, ModelTalkingPastTheLimitTimesOut) {
  // Shared with the request thread, which may outlive the test.
  auto quit = std::make_shared<std::atomic<bool>>(false);
  auto slot = slot_of([quit](const OnPiece& on_piece, const Until&) -> MaybeAnswer {
    // Never looks at the cancel flag, but keeps showing signs of life.
    while (!*quit) {
      on_piece("x");
      std::this_thread::sleep_for(5ms);
    }
    return text("late");
  });
  auto out = slot->run(200ms, 1s, kAsk, 10, [] { return false; }, {});
  *quit = true;
  EXPECT_EQ(out.end, SlotEnd::TimedOut);
  EXPECT_TRUE(slot->model());
}

TEST_F(SlotTest, SilentModelIsStoppedAndTheInProcessPathTurnedOff) {
  set_in_process([](const ServerConfig&, const StopFlag&) {
    return std::expected<std::unique_ptr<InProcessModel>, Error>(std::unexpected(Error::stopped()));
  });
  // Shared with the request thread, which may outlive the test.
  auto quit = std::make_shared<std::atomic<bool>>(false);
  auto slot = slot_of([quit](const OnPiece&, const Until&) -> MaybeAnswer {
    while (!*quit) std::this_thread::sleep_for(5ms);
    return text("late");
  });
  auto out = slot->run(100ms, 100ms, kAsk, 10, [] { return false; }, {});
  EXPECT_EQ(out.end, SlotEnd::StoppedAnswering);
  EXPECT_TRUE(model->stopped);  // the request thread still holds it
  *quit = true;
  EXPECT_EQ(slot->model().error().message(),
            "translation server: translation in this process stopped answering");
  EXPECT_EQ(std::get<FallbackCode>(loader(false)), FallbackCode::StoppedAnswering);
  EXPECT_TRUE(std::holds_alternative<Loader>(loader(true)));
  EXPECT_EQ(loaded_count(), 0u);
}

TEST_F(SlotTest, StoppedWhileARequestWaits) {
  // Shared with the request thread, which may outlive the test.
  auto quit = std::make_shared<std::atomic<bool>>(false);
  auto slot = slot_of([quit](const OnPiece&, const Until&) -> MaybeAnswer {
    while (!*quit) std::this_thread::sleep_for(5ms);
    return text("late");
  });
  set_in_process([](const ServerConfig&, const StopFlag&) {
    return std::expected<std::unique_ptr<InProcessModel>, Error>(std::unexpected(Error::stopped()));
  });
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    slot->stop();
  });
  auto out = slot->run(10s, 10s, kAsk, 10, [] { return false; }, {});
  stopper.join();
  EXPECT_EQ(out.end, SlotEnd::Done);
  EXPECT_EQ(out.result, MaybeAnswer(std::unexpected(Error::stopped())));
  EXPECT_EQ(inspect::left_count(), 1u);
  EXPECT_EQ(slot->model().error().message(),
            "translation server: translation in this process was stopped");
  // Still inside the model 3 s later: the in-process path goes off.
  EXPECT_TRUE(std::holds_alternative<Loader>(loader(false)));
  std::this_thread::sleep_for(3100ms);
  EXPECT_EQ(std::get<FallbackCode>(loader(false)), FallbackCode::StoppedAnswering);
  *quit = true;
}

TEST_F(SlotTest, ThreadThatEndsWithoutAnAnswer) {
  auto slot = slot_of([](const OnPiece&, const Until&) -> MaybeAnswer {
    throw std::runtime_error("inside the model");
  });
  auto out = slot->run(5s, 5s, kAsk, 10, {}, {});
  EXPECT_EQ(out.end, SlotEnd::Done);
  EXPECT_EQ(out.result.error().message(),
            "translation request: translation in this process ended without an answer");
}

TEST_F(SlotTest, MarkerWhileInsideAndFromTheLastRun) {
  lumra::testing::TempDir dir;
  const auto marker = dir / "in-app-translation.running";
  EXPECT_FALSE(watch_crashes(marker));
  {
    Inside a = Inside::enter();
    EXPECT_TRUE(std::filesystem::exists(marker));
    {
      Inside b = Inside::enter();
      EXPECT_TRUE(std::filesystem::exists(marker));
    }
    EXPECT_TRUE(std::filesystem::exists(marker));
  }
  EXPECT_FALSE(std::filesystem::exists(marker));

  // A crash leaves the marker: the next run turns the path off.
  { std::ofstream(marker).put('\0'); }
  inspect::reset_in_process();
  set_in_process([](const ServerConfig&, const StopFlag&) {
    return std::expected<std::unique_ptr<InProcessModel>, Error>(std::unexpected(Error::stopped()));
  });
  EXPECT_TRUE(watch_crashes(marker));
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(std::get<FallbackCode>(loader(false)), FallbackCode::CrashedLastTime);
  EXPECT_TRUE(std::holds_alternative<Loader>(loader(true)));
  turn_off(FallbackCode::StoppedAnswering);  // only the first reason counts
  EXPECT_EQ(std::get<FallbackCode>(loader(false)), FallbackCode::CrashedLastTime);
}

TEST_F(SlotTest, PlanTable) {
  const Loader l = [](const ServerConfig&, const StopFlag&) {
    return std::expected<std::unique_ptr<InProcessModel>, Error>(std::unexpected(Error::stopped()));
  };
  const ServerConfig base = ServerConfig::make("/p", "/m");
  struct Case {
    const char* what;
    std::function<void(ServerConfig&)> change;
    LoaderState state;
    std::string want;  // "in", "refused", or the fallback code ("" for none)
  };
  auto only = [](ServerConfig& c) { c.in_process_only = true; };
  auto in = [](ServerConfig& c) { c.in_process = true; };
  const Case cases[] = {
      {"only, loader", only, l, "in"},
      {"only, nothing", only, std::monostate{}, "refused"},
      {"only, off", only, FallbackCode::CrashedLastTime, "refused"},
      {"adapter",
       [](ServerConfig& c) {
         c.in_process = true;
         c.adapter = "/a";
       },
       l, ""},
      {"device",
       [](ServerConfig& c) {
         c.in_process = true;
         c.device = "Metal";
       },
       l, "gpu-chosen"},
      {"off", in, FallbackCode::StoppedAnswering, "stopped-answering"},
      {"in, loader", in, l, "in"},
      {"in, nothing", in, std::monostate{}, "not-built"},
      {"server", [](ServerConfig&) {}, l, ""},
  };
  for (const auto& c : cases) {
    ServerConfig cfg = base;
    c.change(cfg);
    Plan p = plan(cfg, c.state);
    std::string got;
    if (std::holds_alternative<PlanInProcess>(p)) got = "in";
    if (std::holds_alternative<PlanRefused>(p)) got = "refused";
    if (auto* s = std::get_if<PlanServer>(&p); s && s->fallback) got = code_text(s->fallback->code);
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST_F(SlotTest, StartInsideTheApplicationOrFallBack) {
  ServerConfig c = test::fake_config();
  c.in_process = true;
  StopFlag stop{false};
  EXPECT_FALSE(runs_here(c));
  // Nothing registered: the child, with the reason.
  auto child = LlamaServer::start_unless(c, stop);
  ASSERT_TRUE(child) << child.error().message();
  EXPECT_EQ((*child)->fallback(), Fallback::of(FallbackCode::NotBuilt));
  c.in_process_only = true;
  EXPECT_EQ(LlamaServer::start_unless(c, stop).error().message(),
            "translation server: this build cannot translate in its own process");

  std::atomic<int> fail{1};
  set_in_process([&](const ServerConfig&,
                     const StopFlag&) -> std::expected<std::unique_ptr<InProcessModel>, Error> {
    if (fail) return std::unexpected(Error::server("cannot load /m.gguf"));
    return std::make_unique<Scripted>([](const OnPiece& p, const Until&) {
      p("ok");
      return text("ok");
    });
  });
  EXPECT_EQ(LlamaServer::start_unless(c, stop).error().message(),
            "translation server: cannot load /m.gguf");
  c.in_process_only = false;
  EXPECT_TRUE(runs_here(c));
  auto fell_back = LlamaServer::start_unless(c, stop);
  ASSERT_TRUE(fell_back) << fell_back.error().message();
  EXPECT_EQ((*fell_back)->fallback()->display(),
            "cannot-load: translation in this process failed: translation server: cannot load "
            "/m.gguf");
  EXPECT_TRUE((*fell_back)->process());

  fail = 0;
  auto here = LlamaServer::start_unless(c, stop);
  ASSERT_TRUE(here) << here.error().message();
  LlamaServer& s = **here;
  EXPECT_FALSE(s.process());
  EXPECT_TRUE(s.base().empty());
  EXPECT_FALSE(s.fallback());
  EXPECT_TRUE(s.check());
  EXPECT_EQ(s.generation_speed(), 12.5f);
  EXPECT_EQ(s.exited(), std::nullopt);
  EXPECT_EQ(s.probe(), (Probe{Probe::Kind::Working, "", false}));
  EXPECT_EQ(s.chat(kAsk, 10), "ok");
  std::string streamed;
  EXPECT_EQ(s.chat_streaming(kAsk, 10, [&](std::string_view p) { streamed += p; }), "ok");
  EXPECT_EQ(streamed, "ok");
  EXPECT_TRUE(s.warm());
  EXPECT_EQ(loaded_count(), 1u);
  EXPECT_TRUE(runs_here(ServerConfig::make("/other", "/other")));
  s.stopper().stop();
  EXPECT_EQ(s.check().error().message(),
            "translation server: translation in this process was stopped");
  EXPECT_EQ(loaded_count(), 0u);
}

TEST_F(SlotTest, InProcessTimeOutsAreTimeouts) {
  // Shared with the request thread, which may outlive the test.
  auto quit = std::make_shared<std::atomic<bool>>(false);
  set_in_process([&](const ServerConfig&,
                     const StopFlag&) -> std::expected<std::unique_ptr<InProcessModel>, Error> {
    return std::make_unique<Scripted>([quit](const OnPiece& p, const Until&) -> MaybeAnswer {
      while (!*quit) {
        p("x");
        std::this_thread::sleep_for(5ms);
      }
      return text("late");
    });
  });
  ServerConfig c = ServerConfig::make("/p", "/m");
  c.in_process = true;
  c.first_answer_time = 1500ms;
  StopFlag stop{false};
  auto s = LlamaServer::start_unless(c, stop);
  ASSERT_TRUE(s);
  auto r = (*s)->chat(kAsk, 10);
  *quit = true;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "translation request: timeout: no answer in this process within 1 s");
  EXPECT_TRUE(r.error().is_timeout());
}

}  // namespace
}  // namespace lumra::llama

namespace lumra::llama {
namespace {

// A restart through the hub stops the old in-process model before loading anew.
TEST_F(SlotTest, HubRestartStopsTheOldSlot) {
  std::vector<std::shared_ptr<std::atomic<bool>>> made;
  set_in_process([&](const ServerConfig&,
                     const StopFlag&) -> std::expected<std::unique_ptr<InProcessModel>, Error> {
    auto m = std::make_unique<Scripted>([](const OnPiece&, const Until&) { return text("ok"); });
    m->told = std::make_shared<std::atomic<bool>>(false);
    made.push_back(m->told);
    return m;
  });
  ServerConfig c = ServerConfig::make("/p", "/m");
  c.in_process = true;
  c.context = 1111;
  StopFlag stop{false};
  auto a = SharedServer::join(c, false, stop);
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->chat(kAsk, 4), "ok");
  auto b = a->restarter().restart(stop);
  ASSERT_TRUE(b);
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(b->generation(), 2u);
  EXPECT_TRUE(*made[0]);
  EXPECT_FALSE(*made[1]);
  EXPECT_EQ(a->check().error().message(),
            "translation server: translation in this process was stopped");
  EXPECT_EQ(b->chat(kAsk, 4), "ok");
  EXPECT_EQ(loaded_count(), 1u);
}

}  // namespace
}  // namespace lumra::llama

namespace lumra::llama {
namespace {

// A start that throws leaves the hub usable for the next caller.
TEST_F(SlotTest, HubAfterAStartThatThrew) {
  std::atomic<int> calls{0};
  set_in_process([&](const ServerConfig&,
                     const StopFlag&) -> std::expected<std::unique_ptr<InProcessModel>, Error> {
    if (calls++ == 0) throw std::runtime_error("inside the loader");
    return std::make_unique<Scripted>([](const OnPiece&, const Until&) { return text("ok"); });
  });
  ServerConfig c = ServerConfig::make("/p", "/m");
  c.in_process = true;
  c.context = 1112;
  StopFlag stop{false};
  EXPECT_THROW((void)SharedServer::join(c, false, stop), std::runtime_error);
  EXPECT_FALSE(SharedServer::running(c));
  auto again = SharedServer::join(c, false, stop);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->chat(kAsk, 4), "ok");
}

}  // namespace
}  // namespace lumra::llama
